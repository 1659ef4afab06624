#include "ui/AppMain.h"

#include <QApplication>
#include <QSocketNotifier>

#include <memory>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "app/QtTranslations.h"
#include "app/uComm.h"
#include "ui/AppWindows.h"
#include "ui/frmMain.h"

namespace sonvedra {

namespace {

// A desktop session ends its programs with SIGTERM (SIGHUP when the terminal goes, SIGINT on
// Ctrl+C): each becomes a close of the main window, so the settings are saved as for Quitter.
// The handler only writes a byte; the UI thread reads it.
int gSignalPipe[2] = {-1, -1};

extern "C" void OnQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

class TQuitSignals {
public:
    TQuitSignals() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return;
        struct sigaction action = {};
        action.sa_handler = OnQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int i = 0; i < 3; ++i)
            ::sigaction(Signals[i], &action, &previous_[i]);
    }
    ~TQuitSignals() {
        if (gSignalPipe[0] < 0) return;
        for (int i = 0; i < 3; ++i)
            ::sigaction(Signals[i], &previous_[i], nullptr);
        ::close(gSignalPipe[0]);
        ::close(gSignalPipe[1]);
        gSignalPipe[0] = gSignalPipe[1] = -1;
    }
    TQuitSignals(const TQuitSignals&) = delete;
    TQuitSignals& operator=(const TQuitSignals&) = delete;

    // From now on a signal closes `window`; one that came during the start-up closes it at once.
    void CloseOnSignal(TfmMain& window) {
        if (gSignalPipe[0] < 0) return;
        notifier_ = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, &window, [&window] {
            char bytes[16];
            [[maybe_unused]] const ssize_t n = ::read(gSignalPipe[0], bytes, sizeof bytes);
            window.close();
        });
    }

private:
    static constexpr int Signals[3] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction previous_[3] = {};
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
