#pragma once
// Fault injection for tests: the ports' next shared-block requests (control record, buffer
// headers) fail as if memory were short. Zero, and so without effect, outside tests.
#include <atomic>

namespace sonvedra {

inline std::atomic<int> SimulatedBlockFailures{0};

// True when this request must fail; uses up one simulated failure.
inline bool TakeSimulatedBlockFailure() noexcept {
    int left = SimulatedBlockFailures.load(std::memory_order_relaxed);
    while (left > 0) {
        if (SimulatedBlockFailures.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return true;
    }
    return false;
}

} // namespace sonvedra
