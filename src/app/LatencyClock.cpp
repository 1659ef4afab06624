#include "app/LatencyClock.h"

#include <chrono>

#include "app/uComm.h"
#include "midi/MidiOut.h"

namespace sonvedra {

namespace {

int64_t MonotonicUs() noexcept {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

int64_t LatencySendTimeUs() noexcept { return MonotonicUs(); }

std::optional<int64_t> LatencyDepartureUs(uint8_t port) {
    const TMidiOutput* out = MidiOutPorts[port];
    if (!out) return std::nullopt;
    return out->LastDepartureUs();
}

int64_t LatencyReceiveTimeUs(int64_t arrivalUs) noexcept {
    return arrivalUs != 0 ? arrivalUs : MonotonicUs();
}

} // namespace sonvedra
