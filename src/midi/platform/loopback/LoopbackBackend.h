#pragma once
#include <memory>

#include "midi/platform/MidiBackend.h"

namespace sonvedra::platform {

inline constexpr const char* LoopbackDeviceName = "Sonvedra Loopback";

// One input and one output named "Sonvedra Loopback": what is sent to the output arrives on
// the input, delivered by a thread of its own like real input.
std::unique_ptr<MidiBackend> CreateLoopbackBackend();

} // namespace sonvedra::platform
