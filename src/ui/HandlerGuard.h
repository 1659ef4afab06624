#pragma once
// Event handlers run from Qt's event loop, which must never see an exception. Every handler
// of the windows runs its body through Guarded(): a failure ends the handler at that point
// and is dropped silently (no dialog, no log line); the window and everything else go on.
#include <utility>

namespace sonvedra {

// Runs `body`; returns false when it failed.
template <class F>
bool Guarded(F&& body) noexcept {
    try {
        std::forward<F>(body)();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace sonvedra
