#pragma once
#include <memory>
#include <vector>

#include "MidiBackend.h"

namespace sonvedra::platform {

// One backend per MIDI API that RtMidi offers and that is running now (on Linux the ALSA
// sequencer, and JACK when a server is up); an absent service gives no backend and prints
// nothing. Never starts a JACK server.
std::vector<std::unique_ptr<MidiBackend>> CreateRtMidiBackends();

} // namespace sonvedra::platform
