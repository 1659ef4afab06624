#include "app/DroppedErrors.h"

#include <exception>

namespace sonvedra {

Q_LOGGING_CATEGORY(lcDropped, "sonvedra.dropped", QtInfoMsg)

void LogDroppedError(const std::source_location& where) noexcept {
    try {
        if (!lcDropped().isDebugEnabled()) return;
        QString what = QStringLiteral("unknown failure");
        try {
            throw;
        } catch (const std::exception& e) {
            what = QString::fromLocal8Bit(e.what());
        } catch (...) {
        }
        qCDebug(lcDropped).noquote() << QStringLiteral("%1:%2 (%3): %4")
                                            .arg(QString::fromUtf8(where.file_name()))
                                            .arg(where.line())
                                            .arg(QString::fromUtf8(where.function_name()), what);
    } catch (...) {
        // Logging must never be the failure that escapes.
    }
}

} // namespace sonvedra
