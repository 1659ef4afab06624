// Processor use of the receive monitor: note messages fed at a steady rate into MIDI In 1
// (loopback device) with the whole main window shown and the log on, full to its limit of
// 400 lines. Figure: processor time of the program's threads (the UI thread and the MIDI
// service's, the loopback's delivery thread standing for a driver's) per second of feeding,
// as a fraction of one core, at 1,000 and 10,000 msg/s, with the events lost. The feeder's
// own thread plays the sending device and is left out; the UI thread's share and its
// wake-ups per second are shown beside. Runs on whatever platform Qt is given (offscreen by
// default; under `xvfb-run -a` with QT_QPA_PLATFORM=xcb on an X display).
// Over JACK, reference monitors listen to the same feeder's port in the same run and their
// processor use over the same span is shown beside: a bare `jack_midi_dump` (its output
// thrown away), and on an X display the GTK peer monitor `gmidimonitor --jack`.
//
//   bench_monitor_cpu [seconds per rate, default 10] [loopback | jack] [rate ...]
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <optional>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BenchJack.h"
#include "MonitorBench.h"
#include "ThreadTimes.h"
#include "midi/platform/jack/JackMidiBackend.h"

using namespace sonvedra;
using namespace sonvedra::bench;

namespace {

void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Other monitors of the feeder's port, each a process of its own, with the processor share it
// took over the last measured span.
class References {
public:
    ~References() {
        for (Tool& t : tools_) {
            if (t.process->state() == QProcess::NotRunning) continue;
            t.process->terminate();
            if (!t.process->waitForFinished(5000)) t.process->kill();
        }
    }

    // Starts those that are installed (gmidimonitor only on an X display) and connects them
    // to `source`; false when one that started could not be connected.
    bool Start(const QString& source, bool display) {
        Add("jack_midi_dump", {"reference-dump"}, "reference-dump:input", "jack_midi_dump");
        if (display) Add("gmidimonitor", {"--jack"}, "MIDI monitor:midi_in", "gmidimonitor --jack");
        for (Tool& t : tools_) {
            if (!t.process) continue;
            if (!t.process->waitForStarted(5000) || !Connect(source, t.port)) {
                std::fprintf(stderr, "%s did not start or could not be connected\n",
                             qPrintable(t.label));
                return false;
            }
        }
        return true;
    }
    void Begin() {
        for (Tool& t : tools_)
            if (t.process) t.before = ProcessSeconds(t.process->processId());
    }
    void End(double wall) {
        for (Tool& t : tools_) {
            if (!t.process) continue;
            const double after = ProcessSeconds(t.process->processId());
            t.share = after >= 0 && t.before >= 0 ? (after - t.before) / wall : -1;
        }
    }
    // "; in the same run, on the same port: jack_midi_dump 0.014 of a core, ..."
    std::string Text() const {
        std::string text;
        for (const Tool& t : tools_) {
            char figure[160];
            if (!t.process)
                std::snprintf(figure, sizeof figure, "%s not installed", qPrintable(t.label));
            else if (t.share < 0)
                std::snprintf(figure, sizeof figure, "%s ended before the span did",
                              qPrintable(t.label));
            else
                std::snprintf(figure, sizeof figure, "%s %.3f of a core", qPrintable(t.label),
                              t.share);
            text += (text.empty() ? "; in the same run, on the same port: " : ", ");
            text += figure;
        }
        return text;
    }

private:
    struct Tool {
        QString label, port;
        std::unique_ptr<QProcess> process; // null: not installed
        double before = 0, share = -1;
    };

    void Add(const QString& program, const QStringList& args, const QString& port,
             const QString& label) {
        Tool& t = tools_.emplace_back();
        t.label = label;
        t.port = port;
        if (QStandardPaths::findExecutable(program).isEmpty()) return;
        t.process = std::make_unique<QProcess>();
        t.process->setStandardOutputFile(QProcess::nullDevice());
        t.process->setStandardErrorFile(QProcess::nullDevice());
        t.process->start(program, args);
    }

    // The port appears a little after its client starts: tried for up to 10 s.
    static bool Connect(const QString& source, const QString& port) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            QProcess connect;
            connect.start("jack_connect", {source, port});
            if (connect.waitForFinished(5000) && connect.exitStatus() == QProcess::NormalExit &&
                connect.exitCode() == 0)
                return true;
            RunFor(200);
        }
        return false;
    }

    std::vector<Tool> tools_;
};

struct Figure {
    double cores = 0;     // the program's threads
    double uiCores = 0;   // the UI thread alone
    double uiWakeups = 0; // context switches of the UI thread per second
    int64_t lost = 0;
    uint64_t ringLost = 0; // events the port's ring had no room for
    uint64_t reported = 0; // losses the transport reported (xruns, events it dropped)
};

Figure Measure(MonitorBench& bench, int rate, int seconds, References& references) {
    bench.Reset();
    bench.Feed(rate, rate); // one second to settle: caches, the log at its limit
    bench.Reset();
    const int total = rate * seconds;
    const uint64_t reported0 = MidiInPorts[1]->TransportLosses();
    const uint64_t ringLost0 = MidiInPorts[1]->RingOverflows();
    references.Begin();
    const ThreadUses before = ReadThreadUses();
    const auto wall0 = Clock::now();
    const bool fed = bench.Feed(rate, total);
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    references.End(wall);
    // The feeder's thread has ended by now: it is not among these.
    const ThreadUses used = Difference(before, ReadThreadUses());
    bench.Quiesce();
    Figure f;
    for (const auto& [name, use] : used)
        f.cores += use.seconds / wall;
    if (auto ui = used.find(MainThreadName); ui != used.end()) {
        f.uiCores = ui->second.seconds / wall;
        f.uiWakeups = double(ui->second.switches) / wall;
    }
    f.lost = fed ? int64_t(total) - MidiIn1Count : -1;
    f.reported = MidiInPorts[1]->TransportLosses() - reported0;
    f.ringLost = MidiInPorts[1]->RingOverflows() - ringLost0;
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--feed") return JackFeeder::Main();
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const bool overJack = argc > 2 && std::string(argv[2]) == "jack";
    std::optional<PrivateJackd> jackd;
    if (overJack) {
        jackd.emplace("monitor");
        if (const auto code = jackd->StartFor("monitor processor use over JACK")) return *code;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;

    JackFeederProcess feeder;
    std::unique_ptr<MonitorBench> bench;
    if (overJack) {
        if (!feeder.Start()) return 1;
        bench = std::make_unique<MonitorBench>(folder.path(), platform::CreateJackBackend(),
                                               std::bind_front(&JackFeederProcess::Feed, &feeder));
    } else {
        bench = std::make_unique<MonitorBench>(folder.path());
    }
    if (!bench->Ready()) {
        std::fprintf(stderr, "MIDI In 1 could not be opened on the feeding device\n");
        return 1;
    }
    bench->Window().show();
    bench->Prepare(400);
    References references;
    if (overJack &&
        !references.Start(QStringLiteral("feeder:out"), QGuiApplication::platformName() == "xcb"))
        return 1;

    std::vector<int> rates;
    for (int i = 3; i < argc; ++i)
        rates.push_back(std::max(1, std::atoi(argv[i])));
    if (rates.empty()) rates = {1000, 10000};
    for (int rate : rates) {
        const Figure f = Measure(*bench, rate, seconds, references);
        std::printf("monitor processor use %.3f of a core at %d msg/s, %lld lost (%llu to "
                    "the ring, %llu reported by the transport) (UI thread "
                    "%.3f, %.0f wake-ups/s; MIDI In 1 via %s, whole main window shown on %s, "
                    "log on, no time stamps, limit 400 full; %d s, the program's threads%s)%s\n",
                    f.cores, rate, static_cast<long long>(f.lost),
                    static_cast<unsigned long long>(f.ringLost),
                    static_cast<unsigned long long>(f.reported), f.uiCores, f.uiWakeups,
                    overJack ? "JACK (jackd dummy 48 kHz, 128 frames; feeder in another process)"
                             : "loopback",
                    qPrintable(QGuiApplication::platformName()), seconds,
                    overJack ? "" : " without the feeder's", references.Text().c_str());
        std::fflush(stdout);
    }
    bench.reset();
    return 0;
}
