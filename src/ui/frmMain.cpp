#include "ui/frmMain.h"

namespace sonvedra {
TfmMain::TfmMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("Sonvedra"));
    resize(800, 600);
}
} // namespace sonvedra
