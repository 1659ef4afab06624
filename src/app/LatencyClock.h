#pragma once
// The two instants of a latency measurement, in microseconds of the steady clock. The MIDI
// service dates both where the bytes leave and arrive; the UI thread's clock stands in only
// where a service gives no date.
#include <cstdint>
#include <optional>

namespace sonvedra {

// The UI thread's stand-in for a departure: read right after the send call returns.
int64_t LatencySendTimeUs() noexcept;
// When the last short message sent on output `port` left, as the service dated it; nothing
// while it waits to go out, or when the port is not open or the service cannot tell.
std::optional<int64_t> LatencyDepartureUs(uint8_t port);
// When a message came back: its arrival as the service dated it (`arrivalUs`, 0 when the
// service did not), else now, as the event is taken from the input port.
int64_t LatencyReceiveTimeUs(int64_t arrivalUs = 0) noexcept;

} // namespace sonvedra
