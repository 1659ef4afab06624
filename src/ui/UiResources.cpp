/*
 * Builds icons from pictures embedded in the library; each accessor first makes sure that the
 * resources are registered.
 */
#include "ui/UiResources.h"

#include <QString>

// The resource's registration function lives in the global namespace.
static void RegisterUiResources() { Q_INIT_RESOURCE(resources); }

namespace sonvedra {

void InitUiResources() {
    // The static's initialiser runs once, on the first call; the comma expression gives the void
    // registration a value to store.
    static const bool registered = (RegisterUiResources(), true);
    (void)registered;
}

QIcon AppIcon() {
    InitUiResources();
    QIcon icon;
    for (int size : {16, 32, 48, 64})
        icon.addFile(QStringLiteral(":/icons/sonvedra-%1.png").arg(size), QSize(size, size));
    return icon;
}

QIcon TransportIcon(const char* name) {
    InitUiResources();
    return QIcon(QStringLiteral(":/icons/%1.png").arg(QLatin1StringView(name)));
}

} // namespace sonvedra
