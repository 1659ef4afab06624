// Time from the process's start to the main window on screen (its first paint), and to the end
// of the start-up (devices listed, settings read, ports open), with the program's own
// services. The process's start is the kernel's, so loading the libraries counts too.
// Run under Qt's offscreen platform or an X display (xvfb-run).
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/uComm.h"
#include "ui/frmMain.h"

namespace {

// Seconds since boot now, and when this process started (field 22 of /proc/self/stat).
double BootSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
double ProcessStartBootSeconds() {
    std::ifstream stat("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2)); // the name may hold spaces
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
    }
    return double(std::stoull(field)) / double(sysconf(_SC_CLK_TCK));
}

// Notes the first paint of any main window.
class FirstPaint : public QObject {
public:
    double at = -1;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (at < 0 && event->type() == QEvent::Paint && qobject_cast<sonvedra::TfmMain*>(watched))
            at = BootSeconds();
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    FirstPaint firstPaint;
    app.installEventFilter(&firstPaint);
    QTemporaryDir settings; // a fresh settings file: the defaults, nothing to reopen
    sonvedra::CreatePorts();
    double done = 0;
    {
        sonvedra::TfmMain window(settings.filePath(QStringLiteral("sonvedra")));
        done = BootSeconds();
        window.close();
    }
    sonvedra::FreePorts();
    const double start = ProcessStartBootSeconds();
    if (firstPaint.at < 0) {
        std::fprintf(stderr, "the main window was never painted\n");
        return 1;
    }
    std::printf("start-up: window shown %.0f ms after the process started, start-up done (ports "
                "open, %u ms settle each) at %.0f ms (platform %s)\n",
                (firstPaint.at - start) * 1000, sonvedra::PortSettleMs, (done - start) * 1000,
                qPrintable(QGuiApplication::platformName()));
    return 0;
}
