#include "app/LatencyClock.h"

#include <chrono>

namespace sonvedra {

namespace {

int64_t MonotonicUs() noexcept {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

int64_t LatencySendTimeUs() noexcept { return MonotonicUs(); }
int64_t LatencyReceiveTimeUs() noexcept { return MonotonicUs(); }

} // namespace sonvedra
