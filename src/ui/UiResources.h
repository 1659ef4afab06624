#pragma once
// The pictures compiled into the ui library, under ":/icons/".
#include <QIcon>

namespace sonvedra {

// Registers the pictures; a static library's resources are not linked in unless asked for.
// Cheap and safe to call any number of times; the accessors below call it themselves.
void InitUiResources();

// The application's icon in every size drawn (16, 32, 48, 64).
QIcon AppIcon();

// Pictures of the transport buttons, 16 x 16: "play", "rec", "stop", "pause".
QIcon TransportIcon(const char* name);

} // namespace sonvedra
