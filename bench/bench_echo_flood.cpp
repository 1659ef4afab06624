// The echo under a flood: numbered Note On messages played at a steady rate into MIDI In 1 over
// a private JACK server, "Envoyer données MIDI IN vers MIDI OUT" ticked, MIDI Out connected to
// a counting client. The whole main window is shown, its log on. Figures: what the counter
// missed, got twice or got out of order, against what the program says it lost (the input's
// ring, the transport's reports) and the server's xruns, with the numbers skipped in gaps the
// counter saw near an xrun told apart (a server that skips a period loses its messages for
// every client alike, and says so only once), and the series as MIDI In 1 handed it to the
// window, to tell the way in from the way out; and, on the UI thread, the longest
// gap between the ticks of a 20 ms timer and the fewest ticks in any second of the flood.
// Then, the same flood again, "Quitter" asked from outside the UI thread while it runs: the
// time until the window has closed.
//
//   bench_echo_flood [seconds, default 60] [rate, default 100000] [period frames, default 256]
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchDevices.h"
#include "BenchJack.h"
#include "MonitorBench.h"
#include "midi/MidiOut.h"
#include "midi/platform/jack/JackMidiBackend.h"

using namespace sonvedra;
using namespace sonvedra::bench;

namespace {

// The full number of a numbered message: the one nearest to the next expected with these low
// bits.
int64_t FullNumber(uint32_t low, std::size_t next) {
    const uint32_t diff = (low - uint32_t(next)) & (NumberedSpan - 1);
    return int64_t(next) + (diff < NumberedSpan / 2 ? int64_t(diff) : int64_t(diff) - NumberedSpan);
}

// The series as MIDI In 1 handed it to the window (its EventTaken, on the UI thread): whether
// what the counter missed or got twice was already so on the way in.
class TakenSeries {
public:
    void Expect(std::size_t total) {
        seen_.assign(total, 0);
        next_ = distinct_ = duplicated_ = late_ = 0;
    }
    void Take(const TMyMidiEvent& event) {
        if (event.MidiMessage < 0x90 || event.MidiMessage > 0x9F) return;
        const uint8_t bytes[3] = {event.MidiMessage, event.Data1, event.Data2};
        const int64_t full = FullNumber(NumberOf(bytes), next_);
        if (full < 0 || std::size_t(full) >= seen_.size()) return;
        if (seen_[std::size_t(full)]) {
            ++duplicated_;
            return;
        }
        seen_[std::size_t(full)] = 1;
        ++distinct_;
        if (std::size_t(full) < next_)
            ++late_;
        else
            next_ = std::size_t(full) + 1;
    }
    std::size_t Missing() const { return seen_.size() - distinct_; }
    std::size_t Duplicated() const { return duplicated_; }
    std::size_t Late() const { return late_; }

private:
    std::vector<uint8_t> seen_;
    std::size_t next_ = 0, distinct_ = 0, duplicated_ = 0, late_ = 0;
};

// A JACK client "counter" with an input port "in" that checks a numbered series from its
// process callback: which numbers came, which twice, which after a later one.
class SeriesCounter {
public:
    SeriesCounter() {
        client_ = jack_client_open("counter", JackNoStartServer, nullptr);
        if (!client_) return;
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &SeriesCounter::Process, this);
        jack_set_xrun_callback(client_, &SeriesCounter::Xrun, this);
        if (port_ && jack_activate(client_) != 0) port_ = nullptr;
    }
    ~SeriesCounter() {
        if (client_) jack_client_close(client_);
    }
    bool Ready() const { return port_ != nullptr; }

    // While nothing arrives: a new series of `total` numbers, starting at 0.
    void Expect(std::size_t total) {
        seen_.assign(total, 0);
        next_ = 0;
        distinct_ = duplicated_ = late_ = stray_ = other_ = 0;
        xruns_.store(0);
        gaps_.store(0);
    }
    std::size_t Distinct() const { return distinct_.load(); }
    std::size_t Missing() const { return seen_.size() - Distinct(); }
    std::size_t Duplicated() const { return duplicated_.load(); }
    std::size_t Late() const { return late_.load(); }
    std::size_t Stray() const { return stray_.load() + other_.load(); }
    uint64_t Xruns() const { return xruns_.load(); }

    // Of the numbers skipped over (a later one came first), those in gaps seen within
    // `window` frames of a server xrun, and how many such gaps; and all the gaps.
    struct GapShare {
        std::size_t atXrun = 0, gapsAtXrun = 0, gaps = 0;
    };
    GapShare GapsNearXruns(uint64_t window) const {
        GapShare share;
        const std::size_t gaps = std::min<std::size_t>(gaps_.load(), MaxMarks);
        const std::size_t xruns = std::min<std::size_t>(xruns_.load(), MaxMarks);
        share.gaps = gaps;
        for (std::size_t g = 0; g < gaps; ++g) {
            const bool near = std::any_of(
                xrunFrames_.begin(), xrunFrames_.begin() + std::ptrdiff_t(xruns), [&](uint64_t x) {
                    return (x > gapMarks_[g].frame ? x - gapMarks_[g].frame
                                                   : gapMarks_[g].frame - x) <= window;
                });
            if (!near) continue;
            share.atXrun += gapMarks_[g].skipped;
            ++share.gapsAtXrun;
        }
        return share;
    }

private:
    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<SeriesCounter*>(arg);
        void* buffer = jack_port_get_buffer(self->port_, frames);
        const uint32_t count = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, buffer, i) != 0) continue;
            if (e.size == 3 && (e.buffer[0] & 0xF0) == 0x90)
                self->Take(NumberOf(e.buffer));
            else
                self->other_.fetch_add(1, std::memory_order_relaxed);
        }
        return 0;
    }

    static int Xrun(void* arg) {
        auto* self = static_cast<SeriesCounter*>(arg);
        const uint64_t n = self->xruns_.load();
        if (n < MaxMarks) self->xrunFrames_[n] = jack_frame_time(self->client_);
        self->xruns_.store(n + 1);
        return 0;
    }

    void Take(uint32_t low) {
        const int64_t full = FullNumber(low, next_);
        if (full < 0 || std::size_t(full) >= seen_.size()) {
            stray_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (seen_[std::size_t(full)]) {
            duplicated_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        seen_[std::size_t(full)] = 1;
        distinct_.fetch_add(1, std::memory_order_relaxed);
        if (std::size_t(full) < next_) {
            late_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (std::size_t(full) > next_) {
            const std::size_t g = gaps_.load(std::memory_order_relaxed);
            if (g < MaxMarks)
                gapMarks_[g] = {jack_last_frame_time(client_), std::size_t(full) - next_};
            gaps_.store(g + 1, std::memory_order_release);
        }
        next_ = std::size_t(full) + 1;
    }

    // Where the series jumped ahead: the cycle's first frame and the numbers skipped.
    struct GapMark {
        uint64_t frame = 0;
        std::size_t skipped = 0;
    };
    static constexpr std::size_t MaxMarks = 1 << 16; // kept from the start, never grown

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::vector<uint8_t> seen_; // written by the process thread only while a series runs
    std::size_t next_ = 0;
    std::atomic<std::size_t> distinct_{0}, duplicated_{0}, late_{0}, stray_{0}, other_{0};
    std::atomic<uint64_t> xruns_{0};
    std::atomic<std::size_t> gaps_{0};
    std::vector<GapMark> gapMarks_ = std::vector<GapMark>(MaxMarks);
    std::vector<uint64_t> xrunFrames_ = std::vector<uint64_t>(MaxMarks);
};

// Ticks of a 20 ms timer on the UI thread.
class TickWatch {
public:
    TickWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { ticks_.push_back(clock_.elapsed()); });
    }
    void Start() {
        ticks_.clear();
        ticks_.reserve(1 << 16);
        clock_.start();
        timer_.start();
    }
    void Stop() { timer_.stop(); }
    // The longest time without a tick, in ms, over `spanMs` from the start.
    qint64 LongestGap(qint64 spanMs) const {
        qint64 last = 0, gap = 0;
        for (qint64 t : ticks_) {
            gap = std::max(gap, t - last);
            last = t;
        }
        return std::max(gap, spanMs - last);
    }
    // The fewest ticks in any whole second from the start.
    int FewestPerSecond(qint64 spanMs) const {
        int fewest = 1 << 30;
        for (qint64 s = 0; (s + 1) * 1000 <= spanMs; ++s) {
            const auto n = std::count_if(ticks_.begin(), ticks_.end(), [s](qint64 t) {
                return t >= s * 1000 && t < (s + 1) * 1000;
            });
            fewest = std::min(fewest, int(n));
        }
        return fewest == 1 << 30 ? 0 : fewest;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    std::vector<qint64> ticks_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--feed") return JackFeeder::Main();
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int rate = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
    const int period = argc > 3 ? std::max(16, std::atoi(argv[3])) : 256;
    PrivateJackd jackd("echo", period);
    if (const auto code = jackd.StartFor("echo flood")) return *code;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;

    SeriesCounter counter;
    if (!counter.Ready()) {
        std::fprintf(stderr, "the counting client did not start\n");
        return 1;
    }
    JackFeederProcess feeder;
    if (!feeder.Start()) return 1;
    auto bench = std::make_unique<MonitorBench>(folder.path(), platform::CreateJackBackend(),
                                                std::bind_front(&JackFeederProcess::Feed, &feeder));
    if (!bench->Ready()) {
        std::fprintf(stderr, "MIDI In 1 could not be opened on the feeding client\n");
        return 1;
    }
    if (!OpenMidiOut1On("counter:in", "counter")) return 1;
    TfmMain& window = bench->Window();
    window.show();
    bench->Prepare(400);
    window.findChild<QCheckBox*>(QStringLiteral("cbMidiInEchoToMidiOut"))->setChecked(true);
    TakenSeries taken1;
    QObject::connect(&window, &TfmMain::EventTaken, [&taken1](int input, const TMyMidiEvent& e) {
        if (input == 1) taken1.Take(e);
    });

    // Settle, then the measured flood.
    counter.Expect(std::size_t(rate));
    bench->Feed(rate, rate);
    bench->Reset();
    const int total = rate * seconds;
    counter.Expect(std::size_t(total));
    taken1.Expect(std::size_t(total));
    const uint64_t reported0 = MidiInPorts[1]->TransportLosses();
    const uint64_t ring0 = MidiInPorts[1]->RingOverflows();
    TickWatch ticks;
    ticks.Start();
    QElapsedTimer wall;
    wall.start();
    const bool fed = bench->Feed(rate, total);
    const qint64 spanMs = wall.elapsed();
    ticks.Stop();
    bench->Quiesce();
    const uint64_t reported = MidiInPorts[1]->TransportLosses() - reported0;
    const uint64_t ringLost = MidiInPorts[1]->RingOverflows() - ring0;
    const int32_t taken = MidiIn1Count, echoed = MidiOutCount;
    // A gap the counter sees within ten periods of an xrun is put down to the server.
    const auto share = counter.GapsNearXruns(uint64_t(period) * 10);

    std::printf(
        "echo flood %d msg/s for %d s: counter missed %zu of %d (%zu of them in %zu of "
        "%zu gaps within 10 periods of a server xrun), %zu twice, %zu out of "
        "order, %zu stray; MIDI In 1 took %d (%zu missing, %zu twice, %zu out of order), "
        "echoed %d; the program reported %llu "
        "lost to the ring, %llu by the transport; server xruns %llu; UI timer (20 ms) "
        "longest gap %lld ms, fewest %d ticks in a second (jackd dummy 48 kHz, %d "
        "frames; feeder in another process; whole window on %s, log on, limit 400)%s\n",
        rate, seconds, counter.Missing(), total, share.atXrun, share.gapsAtXrun, share.gaps,
        counter.Duplicated(), counter.Late(), counter.Stray(), taken, taken1.Missing(),
        taken1.Duplicated(), taken1.Late(), echoed, static_cast<unsigned long long>(ringLost),
        static_cast<unsigned long long>(reported), static_cast<unsigned long long>(counter.Xruns()),
        static_cast<long long>(ticks.LongestGap(spanMs)), ticks.FewestPerSecond(spanMs), period,
        qPrintable(QGuiApplication::platformName()), fed ? "" : " (the feeder failed)");
    std::fflush(stdout);

    // "Quitter" while a flood runs: asked from another thread, as a click waits in the queue.
    counter.Expect(std::size_t(rate) * 10);
    std::atomic<int64_t> askedNs{0};
    std::atomic<bool> closed{false};
    std::atomic<int64_t> quitMs{-1};
    const auto nowNs = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    };
    std::thread asker([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        askedNs.store(nowNs());
        QMetaObject::invokeMethod(
            &window,
            [&] {
                window.findChild<QAction*>(QStringLiteral("ActAppClose"))->trigger();
                quitMs.store((nowNs() - askedNs.load()) / 1'000'000);
                closed.store(!window.isVisible());
            },
            Qt::QueuedConnection);
    });
    bench->Feed(rate, rate * 10);
    asker.join();
    std::printf("echo flood %d msg/s: Quitter asked 3 s into the flood, window %s %lld ms "
                "later\n",
                rate, closed.load() ? "closed" : "still open",
                static_cast<long long>(quitMs.load()));
    bench.reset();
    return 0;
}
