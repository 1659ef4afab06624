#include <QApplication>
#include <QTextStream>

#include "app/IntegrityCli.h"
#include "app/ToolCli.h"
#include "ui/AppMain.h"

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // The command line (--integrity-test, --list-devices) opens no window and needs no display.
    // So do the device tools (--identify, --monitor, --send).
    if (sonvedra::WantsToolCommand(arguments)) {
        QCoreApplication app(argc, argv);
        QTextStream out(stdout), err(stderr);
        return sonvedra::RunToolCommand(QCoreApplication::arguments(), out, err);
    }
    if (sonvedra::WantsCommandLine(arguments)) {
        QCoreApplication app(argc, argv);
        QTextStream out(stdout), err(stderr);
        return sonvedra::RunCommandLine(QCoreApplication::arguments(), out, err);
    }
    QApplication app(argc, argv);
    // The whole run, ports first and last, lives in RunSonvedra.
    return sonvedra::RunSonvedra(app);
}
