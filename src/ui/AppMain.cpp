#include "ui/AppMain.h"

#include <QApplication>

#include "app/uComm.h"
#include "ui/frmMain.h"

namespace sonvedra {

int RunSonvedra(QApplication& app, const QString& executablePath) {
    // The ports belong to the registry for the whole run: made before the main window (their
    // hidden windows need the application object), torn down after the event loop. The first
    // port made picks the MIDI service (platform::Service()).
    CreatePorts();
    int result = 0;
    {
        TfmMain fmMain(executablePath); // shows itself, runs the start-up, opens the ports
        // The bulk sender window is made here, hidden, once the main window exists.
        if (!fmMain.Closed()) result = app.exec();
    }
    FreePorts();
    return result;
}

} // namespace sonvedra
