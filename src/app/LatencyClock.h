#pragma once
// The two instants of a latency measurement, in microseconds on one monotonic clock. They are
// taken here alone so that time stamps of the MIDI service can replace them later.
#include <cstdint>

namespace sonvedra {

// When a message went out: read right after the send call returns.
int64_t LatencySendTimeUs() noexcept;
// When a message came back: read as the event is taken from the input port.
int64_t LatencyReceiveTimeUs() noexcept;

} // namespace sonvedra
