/*
 * Writes the exception being handled, with the place that dropped it, to a logging category whose
 * debug level is off by default.
 */
#include "app/DroppedErrors.h"

#include <exception>

namespace sonvedra {

Q_LOGGING_CATEGORY(lcDropped, "sonvedra.dropped", QtInfoMsg)

void LogDroppedError(TDropSite where) noexcept {
    try {
        if (!lcDropped().isDebugEnabled()) return;
        QString what = QStringLiteral("unknown failure");
        try {
            // Rethrows the current exception to learn its type; with none being handled, this
            // would end the program.
            throw;
        } catch (const std::exception& e) {
            what = QString::fromLocal8Bit(e.what());
        } catch (...) {
        }
        qCDebug(lcDropped).noquote() << QStringLiteral("%1:%2: %3")
                                            .arg(QString::fromUtf8(where.File))
                                            .arg(where.Line)
                                            .arg(what);
    } catch (...) {
        // Logging must never be the failure that escapes.
    }
}

} // namespace sonvedra
