// The receive monitor under a flood: short messages sent at a steady rate into the loopback
// device, received on MIDI In 1 by the whole main window (log on, time stamps on, log full to
// its limit). Figures: the highest rate held for the whole run without any event lost, and
// the cost of one received event from queue to log line (drain, line, counters, repaint).
//
//   bench_monitor_flood [seconds per rate, default 10]
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "MonitorBench.h"

using namespace sonvedra;
using namespace sonvedra::bench;

namespace {

class Bench : public MonitorBench {
public:
    explicit Bench(const QString& folder) : MonitorBench(folder) { SetTimeStamps(true); }

    // True when every message sent at `rate` for `seconds` was received and logged.
    bool Holds(int rate, int seconds) {
        Reset();
        const int total = rate * seconds;
        if (!Feed(rate, total)) return false;
        Quiesce();
        return MidiIn1Count == total && !Overflowed();
    }

    // Microseconds per event to drain `count` queued events into the log and show them.
    double EventCost(int count) {
        Reset();
        { Feeder feeder(Output(), 1'000'000, count); } // as fast as the road allows
        // The events reach the port's queue while the UI does not run.
        TMidiInput& port = *MidiInPorts[1];
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (port.MessageCount() < count && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QWidget* memo = Window().findChild<QPlainTextEdit*>(QStringLiteral("MemoLog"));
        QElapsedTimer clock;
        clock.start();
        Window().MidiIn1MidiInput(port);
        Window().FlushLog(); // the lines the drain left for the log's next frame
        memo->repaint();
        const double us = double(clock.nsecsElapsed()) / 1000.0 / count;

        QCoreApplication::processEvents();
        return MidiIn1Count == count ? us : -1.0;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QTemporaryDir folder;
    Bench bench(folder.path());
    if (!bench.Ready()) {
        std::fprintf(stderr, "loopback device not available\n");
        return 1;
    }

    const int limits[] = {400, 10000};
    const int rates[] = {2500, 5000, 10000, 20000, 40000, 80000};
    int held[2] = {0, 0};
    double cost[2] = {0, 0};
    for (int l = 0; l < 2; ++l) {
        bench.Prepare(limits[l]);
        cost[l] = bench.EventCost(1000);
        for (int rate : rates) {
            if (!bench.Holds(rate, seconds)) break;
            held[l] = rate;
        }
    }
    auto rate = [&](int r) {
        return r == rates[std::size(rates) - 1] ? ">= " + std::to_string(r) : std::to_string(r);
    };
    std::printf("monitor flood: highest rate held %d s without loss %s msg/s at limit %d, %s "
                "msg/s at limit %d (MIDI In 1 via loopback, log on, time stamps on, full log; "
                "rates tried 2500..80000 doubling)\n",
                seconds, rate(held[0]).c_str(), limits[0], rate(held[1]).c_str(), limits[1]);
    std::printf("monitor logged event cost %.1f us at limit %d, %.1f us at limit %d (drain of "
                "1000 queued events to the log, time stamps on, one repaint)\n",
                cost[0], limits[0], cost[1], limits[1]);
    return 0;
}
