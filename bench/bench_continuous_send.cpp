// Continuous sending with a delay of 1000 ms before each message: processor time used by the
// whole process while the loop mostly waits, the main window running offscreen on the
// loopback device (its input 1 receives and logs what goes out). The loop runs inside the
// click on "Envoi continu" and ends when the window is closed.
//
//   bench_continuous_send [seconds, default 20]
#include <QApplication>
#include <QCheckBox>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "app/AppState.h"
#include "app/Waits.h"
#include "app/uComm.h"
#include "midi/MidiOut.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/loopback/LoopbackBackend.h"
#include "ui/frmMain.h"

using namespace sonvedra;
using namespace sonvedra::platform;

namespace {

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (seconds < 2 || seconds > 24 * 3600) {
        std::fprintf(stderr, "usage: bench_continuous_send [seconds, default 20]\n");
        return 2;
    }
    constexpr int DelayMs = 1000;

    QTemporaryDir folder;
    std::vector<std::unique_ptr<MidiBackend>> backends;
    backends.push_back(CreateLoopbackBackend());
    InstallService(std::make_unique<DeviceService>(std::move(backends)));
    CreatePorts();
    int32_t sent = 0;
    double cpu = 0, wall = 0;
    {
        TfmMain window(folder.path() + QStringLiteral("/bench"));
        if (MidiOutPorts[1]->State() != MidiOutputState::mosOpen) {
            std::fprintf(stderr, "loopback output did not open\n");
            return 1;
        }
        for (const char* name : {"edMidiSendDelayBeforeNoteOn", "edMidiSendDelayBeforeNoteOff"})
            window.findChild<QSpinBox*>(QLatin1String(name))->setValue(DelayMs);
        auto* continuous = window.findChild<QCheckBox*>(QStringLiteral("btnMidiSendContinuous"));
        QTimer::singleShot(seconds * 1000, &window, [&window] { window.close(); });

        const double cpuBefore = ProcessCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        const int32_t countBefore = MidiOutCount;
        continuous->click(); // returns once the close has ended the loop
        cpu = ProcessCpuSeconds() - cpuBefore;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        sent = MidiOutCount - countBefore;
    }
    FreePorts();

    const int expected = seconds * 1000 / DelayMs;
    if (sent < expected / 2) {
        std::fprintf(stderr, "run unusable: %d messages sent, about %d expected\n", sent, expected);
        return 1;
    }
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("continuous sending, %d ms before each message: processor %.2f %% of one core "
                "(%.0f s, %d messages, whole window offscreen, loopback output, input 1 logging "
                "them, load %.2f)\n",
                DelayMs, cpu / wall * 100.0, wall, sent, load[0]);
    return 0;
}
