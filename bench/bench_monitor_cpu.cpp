// Processor use of the receive monitor: note messages fed at a steady rate into MIDI In 1
// (loopback device) with the whole main window shown and the log on, full to its limit of
// 400 lines. Figure: processor time of the whole process (every thread, the feeder's
// included) per second of feeding, as a fraction of one core, at 1,000 and 10,000 msg/s,
// with the events lost. Runs on whatever platform Qt is given (offscreen by default; under
// `xvfb-run -a` with QT_QPA_PLATFORM=xcb on an X display).
//
//   bench_monitor_cpu [seconds per rate, default 10]
#include <QApplication>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "MonitorBench.h"

using namespace sonvedra;
using namespace sonvedra::bench;

namespace {

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Figure {
    double cores = 0;
    int64_t lost = 0;
    bool overflowed = false;
};

Figure Measure(MonitorBench& bench, int rate, int seconds) {
    bench.Reset();
    bench.Feed(rate, rate); // one second to settle: caches, the log at its limit
    bench.Reset();
    const int total = rate * seconds;
    const double cpu0 = ProcessSeconds();
    const auto wall0 = Clock::now();
    const bool fed = bench.Feed(rate, total);
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double cpu = ProcessSeconds() - cpu0;
    bench.Quiesce();
    Figure f;
    f.cores = cpu / wall;
    f.lost = fed ? int64_t(total) - MidiIn1Count : -1;
    f.overflowed = bench.Overflowed();
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QTemporaryDir folder;
    MonitorBench bench(folder.path());
    if (!bench.Ready()) {
        std::fprintf(stderr, "loopback device not available\n");
        return 1;
    }
    bench.Window().show();
    bench.Prepare(400);

    for (int rate : {1000, 10000}) {
        const Figure f = Measure(bench, rate, seconds);
        std::printf("monitor processor use %.3f of a core at %d msg/s, %lld lost%s (MIDI In 1 "
                    "via loopback, whole main window shown on %s, log on, no time stamps, "
                    "limit 400 full; %d s, whole process)\n",
                    f.cores, rate, static_cast<long long>(f.lost),
                    f.overflowed ? ", overflow" : "",
                    qPrintable(QGuiApplication::platformName()), seconds);
        std::fflush(stdout);
    }
    return 0;
}
