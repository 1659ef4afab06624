#include "app/AppInfo.h"

#include "Version.h"

namespace sonvedra {
QString AppVersion() { return QStringLiteral(SONVEDRA_VERSION); }
QString AppCopyright() { return QString::fromUtf8(SONVEDRA_COPYRIGHT); }
QString AppComments() { return QString::fromUtf8(SONVEDRA_COMMENTS); }
} // namespace sonvedra
