#include <QApplication>

#include "ui/frmMain.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    sonvedra::TfmMain window;
    window.show();
    return app.exec();
}
