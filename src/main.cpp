#include <QApplication>

#include "ui/AppMain.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The whole run, ports first and last, lives in RunSonvedra.
    return sonvedra::RunSonvedra(app);
}
