/*
 * Holds the one active MIDI service behind a mutex, and a per-thread arrival time that a callback
 * reads back.
 */
#include "MidiService.h"

#include <mutex>

namespace sonvedra::platform {

namespace {
std::unique_ptr<MidiService>& Active() {
    static std::unique_ptr<MidiService> active;
    return active;
}
std::mutex& ActiveMutex() {
    static std::mutex m;
    return m;
}
// Trivial and constant-initialised: no guard, no allocation on any thread.
thread_local int64_t callbackArrivalUs = 0;
} // namespace

int64_t CallbackArrivalUs() noexcept { return callbackArrivalUs; }
void SetCallbackArrivalUs(int64_t us) noexcept { callbackArrivalUs = us; }

MidiService& Service() {
    // Held during creation too, so two first callers get one service; CreateDefaultService must
    // not call Service or InstallService.
    std::lock_guard lock(ActiveMutex());
    auto& active = Active();
    if (!active) active = CreateDefaultService();
    return *active;
}

std::unique_ptr<MidiService> InstallService(std::unique_ptr<MidiService> service) {
    std::lock_guard lock(ActiveMutex());
    auto previous = std::move(Active());
    // After a null `service`, the next Service call builds the default.
    Active() = std::move(service);
    return previous;
}

} // namespace sonvedra::platform
