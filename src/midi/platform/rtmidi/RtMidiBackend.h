#pragma once
#include <memory>
#include <vector>

#include "midi/platform/MidiBackend.h"

namespace sonvedra::platform {

// One backend per MIDI API that RtMidi offers and that is running now: the ALSA sequencer
// (CoreMIDI and Windows MM would come the same way, but no build has made them; JACK has a
// backend of its own); an absent service gives no backend and prints nothing.
std::vector<std::unique_ptr<MidiBackend>> CreateRtMidiBackends();

} // namespace sonvedra::platform
