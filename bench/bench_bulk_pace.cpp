// The bulk sender's pace: a run of 1000 Control Change events at a delay of 1 ms through the
// bulk window (offscreen) onto the loopback output, inputs closed so that only the sending
// side is measured. Figures: the run's length against the ideal 1 s (1000 waits of 1 ms), and
// the processor time the process used meanwhile, in % of one core. Once with both windows
// shown, as the program runs, and once with the main window hidden, which leaves out the
// drawing of its log and counters at every message.
//
//   bench_bulk_pace [runs, default 5]   (prints the median run of each)
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/AppState.h"
#include "app/uComm.h"
#include "midi/MidiOut.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/loopback/LoopbackBackend.h"
#include "ui/frmMain.h"
#include "ui/frmSendBulk.h"

using namespace sonvedra;
using namespace sonvedra::platform;

namespace {

constexpr int Events = 1000; // 8 second bytes x 125 third bytes
constexpr int LoopDelayMs = 1;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Figures {
    double wallSeconds;
    double cpuSeconds;
};

class Bench {
public:
    explicit Bench(const QString& folder) {
        std::vector<std::unique_ptr<MidiBackend>> backends;
        backends.push_back(CreateLoopbackBackend());
        InstallService(std::make_unique<DeviceService>(std::move(backends)));
        CreatePorts();
        main_ = std::make_unique<TfmMain>(folder + QStringLiteral("/bench"));
        bulk_ = std::make_unique<TfmSendBulk>(*main_);
        CloseMidiIn(1);
        CloseMidiIn(2);
        bulk_->show();

        Spin("edData1Min")->setValue(0);
        Spin("edData1Max")->setValue(7);
        Spin("edData2Min")->setValue(0);
        Spin("edData2Max")->setValue(124);
        Spin("edLoopDelay")->setValue(LoopDelayMs);
    }
    ~Bench() {
        bulk_.reset();
        main_->close();
        main_.reset();
        FreePorts();
    }
    bool Ready() const {
        return MidiOutPorts[1] && MidiOutPorts[1]->State() == MidiOutputState::mosOpen;
    }

    void ShowMain(bool shown) { main_->setVisible(shown); }

    Figures Run() {
        const int32_t before = MidiOutCount;
        QCoreApplication::processEvents();
        const double cpu = CpuSeconds();
        QElapsedTimer clock;
        clock.start();
        bulk_->findChild<QPushButton*>(QStringLiteral("btnSendBulkStart"))->click();
        const Figures f{double(clock.nsecsElapsed()) / 1e9, CpuSeconds() - cpu};
        if (MidiOutCount - before != Events) return {-1, -1};
        return f;
    }

private:
    QSpinBox* Spin(const char* name) const {
        return bulk_->findChild<QSpinBox*>(QLatin1String(name));
    }

    std::unique_ptr<TfmMain> main_;
    std::unique_ptr<TfmSendBulk> bulk_;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir folder;
    Bench bench(folder.path());
    if (!bench.Ready()) {
        std::fprintf(stderr, "loopback output not available\n");
        return 1;
    }
    for (const bool mainShown : {true, false}) {
        bench.ShowMain(mainShown);
        std::vector<Figures> all;
        for (int i = 0; i < runs; ++i) {
            const Figures f = bench.Run();
            if (f.wallSeconds < 0) {
                std::fprintf(stderr, "run %d did not send %d messages\n", i, Events);
                return 1;
            }
            all.push_back(f);
        }
        std::sort(all.begin(), all.end(),
                  [](const Figures& a, const Figures& b) { return a.wallSeconds < b.wallSeconds; });
        const Figures median = all[all.size() / 2];
        const double ideal = Events * LoopDelayMs / 1000.0;
        std::printf("bulk pace %.3f s for %d events at %d ms (ideal %.3f s, +%.1f %%), processor "
                    "%.1f %% of one core (Control Change via the bulk window to the loopback "
                    "output, %s, median of %d runs, fastest %.3f s, slowest %.3f s)\n",
                    median.wallSeconds, Events, LoopDelayMs, ideal,
                    (median.wallSeconds / ideal - 1.0) * 100.0,
                    median.cpuSeconds / median.wallSeconds * 100.0,
                    mainShown ? "both windows shown" : "main window hidden", runs,
                    all.front().wallSeconds, all.back().wallSeconds);
        std::fflush(stdout);
    }
    return 0;
}
