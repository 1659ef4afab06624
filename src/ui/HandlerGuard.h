#pragma once
// Event handlers run from Qt's event loop, which must never see an exception. Every handler
// of the windows runs its body through Guarded(): a failure ends the handler at that point
// and is dropped (no dialog, no log line; only the "sonvedra.dropped" logging category sees
// it); the window and everything else go on.
#include "app/DroppedErrors.h"

namespace sonvedra {

// Runs `body`; returns false when it failed.
template <class F>
bool Guarded(F&& body, const char* file = __builtin_FILE(), int line = __builtin_LINE()) noexcept {
    return DropErrors(std::forward<F>(body), file, line);
}

} // namespace sonvedra
