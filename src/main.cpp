#include <QApplication>

#include "app/uComm.h"
#include "ui/frmMain.h"
#include "ui/frmSendBulk.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The ports belong to the registry for the whole run: made before the main window (their
    // hidden windows need the application object), torn down after the event loop. The first
    // port made picks the MIDI service (platform::Service()).
    sonvedra::CreatePorts();
    int result = 0;
    {
        sonvedra::TfmMain fmMain; // shows itself and opens the ports
        sonvedra::TfmSendBulk fmSendBulk(fmMain); // hidden until asked for
        result = app.exec();
    }
    sonvedra::FreePorts();
    return result;
}
