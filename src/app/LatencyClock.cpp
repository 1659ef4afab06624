/*
 * Reads the steady clock for the sending side and for an arrival without a date, and asks an
 * output port for its last departure.
 */
#include "app/LatencyClock.h"

#include "app/uComm.h"
#include "midi/MidiOut.h"

namespace sonvedra {

namespace {} // namespace

int64_t LatencySendTimeUs() noexcept { return SteadyNowUs(); }

std::optional<int64_t> LatencyDepartureUs(uint8_t port) {
    const TMidiOutput* out = MidiOutPorts[port];
    if (!out) return std::nullopt;
    return out->LastDepartureUs();
}

int64_t LatencyReceiveTimeUs(int64_t arrivalUs) noexcept {
    return arrivalUs != 0 ? arrivalUs : SteadyNowUs();
}

} // namespace sonvedra
