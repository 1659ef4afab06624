#pragma once
#include <QString>

namespace sonvedra {
// Version values of the build, for the About box and the window title.
QString AppVersion();
QString AppCopyright();
QString AppComments();
} // namespace sonvedra
