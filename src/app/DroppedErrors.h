#pragma once
// Failures that a handler drops on purpose (the window goes on as if the action had not been
// asked) are still written to the logging category "sonvedra.dropped", off by default:
//   QT_LOGGING_RULES="sonvedra.dropped.debug=true" sonvedra
#include <QLoggingCategory>
#include <utility>

namespace sonvedra {

Q_DECLARE_LOGGING_CATEGORY(lcDropped)

// Where a failure was dropped. The builtins, as default arguments, name the caller's line
// (std::source_location needs a newer clang than the fuzz build's).
struct TDropSite {
    const char* File;
    int Line;
};

// Writes the exception being handled and where it was dropped. Call inside a catch block only.
void LogDroppedError(TDropSite where) noexcept;

// Runs `body`; a failure is written to lcDropped and goes no further. False when it failed.
template <class F>
bool DropErrors(F&& body, const char* file = __builtin_FILE(),
                int line = __builtin_LINE()) noexcept {
    try {
        body();
        return true;
    } catch (...) {
        LogDroppedError({file, line});
        return false;
    }
}

} // namespace sonvedra
