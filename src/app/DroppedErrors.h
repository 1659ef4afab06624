#pragma once
// Failures that a handler drops on purpose (the window goes on as if the action had not been
// asked) are still written to the logging category "sonvedra.dropped", off by default:
//   QT_LOGGING_RULES="sonvedra.dropped.debug=true" sonvedra
#include <QLoggingCategory>
#include <source_location>
#include <utility>

namespace sonvedra {

Q_DECLARE_LOGGING_CATEGORY(lcDropped)

// Writes the exception being handled and where it was dropped. Call inside a catch block only.
void LogDroppedError(const std::source_location& where) noexcept;

// Runs `body`; a failure is written to lcDropped and goes no further. False when it failed.
template <class F>
bool DropErrors(F&& body, const std::source_location& where = std::source_location::current()) noexcept {
    try {
        body();
        return true;
    } catch (...) {
        LogDroppedError(where);
        return false;
    }
}

} // namespace sonvedra
