#pragma once
#include <memory>

#include "midi/platform/MidiBackend.h"

namespace sonvedra::platform {

// The program's name on the ALSA sequencer.
inline constexpr const char* kAlsaClientName = "Sonvedra";

// The ALSA sequencer backend, on libasound: one client for the whole program with one port of
// ours per open device ("MIDI In 1", "MIDI Out 1"...), subscribed to the chosen port. Ports
// that come and go are heard from the System Announce port. Null, with nothing printed, when
// the system has no sequencer.
std::unique_ptr<MidiBackend> CreateAlsaBackend(const char* clientName = kAlsaClientName);

} // namespace sonvedra::platform
