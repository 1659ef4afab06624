#include "ui/AppMain.h"

#include <QApplication>
#include <QSocketNotifier>

#include <memory>

#include "app/QtTranslations.h"
#include "app/uComm.h"
#include "midi/platform/System.h"
#include "ui/AppWindows.h"
#include "ui/frmMain.h"

namespace sonvedra {

namespace {

// Each quit signal becomes a close of the main window, so the settings are saved as for Quitter.
class TQuitSignals {
public:
    // From now on a signal closes `window`; one that came during the start-up closes it at once.
    void CloseOnSignal(TfmMain& window) {
        if (signals_.Handle() < 0) return;
        notifier_ = std::make_unique<QSocketNotifier>(signals_.Handle(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, &window, [this, &window] {
            signals_.Take();
            window.close();
        });
    }

private:
    platform::QuitSignals signals_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace

int RunSonvedra(QApplication& app, const QString& executablePath,
                const QString& qtTranslationsFolder) {
    TQuitSignals quitSignals;
    // Before any window: the standard dialogs and message boxes speak French as the rest.
    const TQtFrench qtFrench(qtTranslationsFolder.isEmpty() ? QtTranslationsFolder()
                                                            : qtTranslationsFolder);
    // The ports belong to the registry for the whole run: made before the main window (their
    // hidden windows need the application object), torn down after the event loop. The first
    // port made picks the MIDI service (platform::Service()).
    CreatePorts();
    int result = 0;
    {
        TfmMain fmMain(executablePath); // shows itself, runs the start-up, opens the ports
        if (!fmMain.Closed()) {
            TAppWindows windows(fmMain); // the other windows, hidden until asked for
            quitSignals.CloseOnSignal(fmMain);
            result = app.exec();
        }
    }
    FreePorts();
    return result;
}

} // namespace sonvedra
