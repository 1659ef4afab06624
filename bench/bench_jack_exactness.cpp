// How exact the program is as an instrument on JACK, each figure beside the reference tool's,
// measured in the same run on a private jackd (dummy driver, 48 kHz, 256 frames a period) by
// a libjack client of this process that dates every event by its frame.
//
//   bench_jack_exactness clock [seconds, default 30] [idle|busy]
//     the MIDI clock at 480 BPM (250 frames a tick), wired as the main window wires it,
//     beside `jack_midi_clock -b 480 -B` with the transport rolling. "busy": the UI thread is
//     blocked 20 ms in every 100 ms and drains a flood of 1,000 messages/s into MIDI In 1,
//     formatting a log line for each.
//   bench_jack_exactness latency [round trips, default 1000]
//     round trips through a JACK cable as the latency window times them (the service's
//     stamps), beside `jack_midi_latency_test -s <n>` on the same cable.
//   bench_jack_exactness bulk
//     the bulk sender's run: 1000 Control Changes at 1 ms, then 100 Notes at 20 ms.
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchDevices.h"
#include "BenchJack.h"
#include "app/AppState.h"
#include "app/BulkRun.h"
#include "app/ClockTempo.h"
#include "app/HighPrecisionTimer.h"
#include "app/LatencyStats.h"
#include "app/LogLines.h"
#include "app/Waits.h"
#include "app/uComm.h"
#include "app/uRes.h"
#include "midi/MidiCons.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/platform/MidiService.h"
#include "support/JackCable.h"

using namespace sonvedra;
using namespace sonvedra::platform;
using Clock = std::chrono::steady_clock;

// The server the figures were measured on.
const char* ServerText() {
    return bench::PrivateJackd::OnPipeWire() ? "PipeWire Dummy-Driver" : "jackd dummy";
}

namespace {

// Frames per second and frames per cycle. Rate turns every frame count below into milliseconds, so
// it has to match the server's rate, and Period is handed to the private server in main.
constexpr int Rate = 48000, Period = 256;

// The client "stamp": input ports "a" and "b" whose events it dates by their frames, and an
// output port "flood" that plays Note On/Off at a set rate.
class Stamper {
public:
    // Room for 1,048,576 events a port. The clock at 480 BPM gives 192 ticks a second, which would
    // take about 5,461 s to fill it, beyond the 3,600 s limit set in main.
    static constexpr std::size_t Capacity = 1 << 20;
    // One recorded input. Entry i of frames and entry i of status describe the same event, and
    // only entries below count may be read. The vectors get their full size at construction, so
    // the process callback never allocates.
    struct Port {
        jack_port_t* port = nullptr;
        std::vector<uint32_t> frames = std::vector<uint32_t>(Capacity);
        std::vector<uint8_t> status = std::vector<uint8_t>(Capacity);
        std::atomic<std::size_t> count{0};
        bool on = false; // process thread: recording
    };

    // The callbacks are set before jack_activate because the process callback may run as soon as
    // the client is active. If any step fails, ok_ stays false and the caller must not go on; with
    // JackNoStartServer a missing server is such a failure.
    Stamper() {
        client_ = jack_client_open("stamp", JackNoStartServer, nullptr);
        if (!client_) return;
        a_.port = jack_port_register(client_, "a", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        b_.port = jack_port_register(client_, "b", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        flood_ = jack_port_register(client_, "flood", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &Stamper::Process, this);
        jack_set_xrun_callback(client_, &Stamper::Xrun, this);
        ok_ = a_.port && b_.port && flood_ && jack_activate(client_) == 0;
    }
    // Closing the client ends its callbacks while the vectors they write to still exist, since
    // members are destroyed only after this body.
    ~Stamper() {
        if (client_) jack_client_close(client_);
    }
    bool Ok() const { return ok_; }
    jack_client_t* Client() const { return client_; }
    Port& A() { return a_; }
    Port& B() { return b_; }
    // Counted from activation on, whether or not recording is on, so the settling time is
    // included.
    uint64_t Xruns() const { return xruns_.load(); }
    // Takes effect at the next process cycle. Switching on again appends to what is already there,
    // as the counts are never set back to zero.
    void Record(bool on) { recording_.store(on, std::memory_order_release); }
    // Zero stops the flood. A rate has to lie between 1 and 48,000, because the step between notes
    // is the whole-number quotient Rate / rate: 1,000 a second gives a note every 48 frames.
    void Flood(int perSecond) { floodRate_.store(perSecond, std::memory_order_release); }

private:
    static int Xrun(void* arg) {
        static_cast<Stamper*>(arg)->xruns_.fetch_add(1);
        return 0;
    }
    // Runs on JACK's process thread once a cycle: it first dates what arrived on both inputs, then
    // writes the flood's notes for the same cycle. It shares only atomics and preallocated arrays
    // with the other threads, so it takes no lock.
    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Stamper*>(arg);
        // The frame at which this cycle begins. Events carry offsets from it, so an event at
        // offset 40 in a cycle starting at 96,000 is dated 96,040.
        const jack_nframes_t start = jack_last_frame_time(self->client_);
        const bool recording = self->recording_.load(std::memory_order_acquire);
        for (Port* p : {&self->a_, &self->b_}) {
            void* buffer = jack_port_get_buffer(p->port, frames);
            if (!recording) continue;
            // A relaxed load is enough, as this thread is the only one that writes the count.
            std::size_t n = p->count.load(std::memory_order_relaxed);
            const uint32_t events = jack_midi_get_event_count(buffer);
            // Once a port is full, further events are dropped and the earlier ones stay as they
            // are.
            for (uint32_t i = 0; i < events && n < Capacity; ++i) {
                jack_midi_event_t e;
                if (jack_midi_event_get(&e, buffer, i) != 0 || e.size == 0) continue;
                p->frames[n] = start + e.time;
                p->status[n] = e.buffer[0];
                ++n;
            }
            // Published with release after the entries are written, so a reader that loads the
            // count with acquire sees complete entries below it.
            p->count.store(n, std::memory_order_release);
        }
        void* out = jack_port_get_buffer(self->flood_, frames);
        // Needed in every cycle, flood or not: a JACK MIDI output buffer has to be cleared before
        // it is written, and it could otherwise still hold older events.
        jack_midi_clear_buffer(out);
        if (const int rate = self->floodRate_.load(std::memory_order_acquire); rate > 0) {
            // floodNext_ is an absolute frame carried from cycle to cycle, which keeps the spacing
            // even across cycle borders. At 48 frames a note, a 256-frame cycle gets five or six
            // notes.
            for (; self->floodNext_ < uint64_t(start) + frames;
                 self->floodNext_ += uint64_t(Rate / rate)) {
                // At the first flood, or after a pause, the next note's frame lies in the past. It
                // is moved up to this cycle's start, so no backlog is sent and the offset written
                // below stays within 0 to frames - 1.
                if (self->floodNext_ < start) self->floodNext_ = start;
                // Note On and Note Off statuses alternate, and the note number walks from 36 to 83
                // and round again.
                const uint8_t note[3] = {uint8_t(self->floodCount_ % 2 ? 0x80 : 0x90),
                                         uint8_t(0x24 + self->floodCount_ % 48), 0x40};
                ++self->floodCount_;
                jack_midi_event_write(out, jack_nframes_t(self->floodNext_ - start), note, 3);
            }
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* flood_ = nullptr;
    Port a_, b_;
    bool ok_ = false;
    std::atomic<bool> recording_{false};
    std::atomic<int> floodRate_{0};
    std::atomic<uint64_t> xruns_{0};
    uint64_t floodNext_ = 0, floodCount_ = 0; // process thread
};

// Processor time of all threads of this process together, so it includes the stamp client's
// callback but not the reference tool, which is a separate process. Only differences between two
// readings are of use.
double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// At 48 kHz, 48 frames make 1 ms and a 256-frame period 5.333 ms. Fractions are accepted, because
// means and deviations are converted too.
double FrameMs(double frames) { return frames * 1000.0 / Rate; }

// The figures of a train of ticks dated in frames, against its nominal period.
struct TickFigures {
    std::size_t ticks = 0;
    double withinFrame = 0; // share of intervals within one frame of the period, %
    double p99Ms = 0;       // 99th percentile of |interval - period|
    // One late tick shows in both: ticks at frames 0, 250, 520 and 750 give a longest gap of 270
    // frames and a shortest of 230.
    double minGapMs = 0, maxGapMs = 0;
    double stdMs = 0;       // of the intervals
    double worstGridMs = 0; // largest distance from the least-squares grid
    double periodError = 0; // mean period (least-squares slope) against the nominal, %
};

// Picks the events with the given status, drops the first `skip` of them and works in frames until
// the results are converted at the end. The period is in frames as well. Gives nothing when too
// few ticks were recorded.
std::optional<TickFigures> Figures(const Stamper::Port& port, uint8_t status, double period,
                                   std::size_t skip) {
    std::vector<double> f;
    const std::size_t n = port.count.load(std::memory_order_acquire);
    uint32_t first = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (port.status[i] != status) continue;
        if (f.empty()) first = port.frames[i];
        // The unsigned difference read as signed stays right when the 32-bit frame counter wraps:
        // from 0xFFFFFFF0 to 0x10 is 32 frames. This holds up to 2^31 frames from the first tick,
        // over 12 hours at 48 kHz.
        f.push_back(double(int32_t(port.frames[i] - first)));
    }
    // At least four ticks are left after the skip, hence three intervals, so none of the divisions
    // below has a zero divisor.
    if (f.size() <= skip + 3) return std::nullopt;
    f.erase(f.begin(), f.begin() + long(skip));
    TickFigures r;
    r.ticks = f.size();
    std::vector<double> distance;
    double sum = 0, minGap = 1e18, maxGap = -1e18;
    std::size_t within = 0;
    for (std::size_t k = 1; k < f.size(); ++k) {
        const double gap = f[k] - f[k - 1];
        sum += gap;
        minGap = std::min(minGap, gap);
        maxGap = std::max(maxGap, gap);
        distance.push_back(std::abs(gap - period));
        // For a period of 250 frames, intervals of 249, 250 and 251 count. JACK dates events in
        // whole frames, so a rounding of one frame is not held against the sender.
        if (std::abs(gap - period) <= 1.0) ++within;
    }
    const double intervals = double(f.size() - 1);
    const double mean = sum / intervals;
    double sq = 0;
    for (std::size_t k = 1; k < f.size(); ++k)
        sq += (f[k] - f[k - 1] - mean) * (f[k] - f[k - 1] - mean);
    std::sort(distance.begin(), distance.end());
    double sk = 0, sf = 0, skk = 0, skf = 0;
    const double m = double(f.size());
    for (std::size_t k = 0; k < f.size(); ++k) {
        sk += double(k);
        sf += f[k];
        skk += double(k) * double(k);
        skf += double(k) * f[k];
    }
    // Fits a straight line through tick number and frame. Ticks at 0, 250, 501 and 750 give (4 *
    // 3502 - 6 * 1501) / (4 * 14 - 36) = 250.1 frames a tick and an offset of 0.1; the third tick
    // is then the worst, 0.7 frames off. Unlike the intervals, this distance also shows errors
    // that build up slowly.
    const double slope = (m * skf - sk * sf) / (m * skk - sk * sk);
    const double offset = (sf - slope * sk) / m;
    double worst = 0;
    for (std::size_t k = 0; k < f.size(); ++k)
        worst = std::max(worst, std::abs(f[k] - (offset + slope * double(k))));
    r.withinFrame = 100.0 * double(within) / intervals;
    // The distances must be sorted by now. The index is rounded down: with 1,000 of them, 0.99 *
    // 999 = 989.01 picks entry 989.
    r.p99Ms = FrameMs(distance[std::size_t(0.99 * double(distance.size() - 1))]);
    r.minGapMs = FrameMs(minGap);
    r.maxGapMs = FrameMs(maxGap);
    r.stdMs = FrameMs(std::sqrt(sq / intervals));
    r.worstGridMs = FrameMs(worst);
    r.periodError = (slope - period) / period * 100.0;
    return r;
}

// Ends without a newline, so that RunClock can join the figures of both clocks into one line.
void Print(const char* who, const std::optional<TickFigures>& f) {
    if (!f) {
        std::printf("%s: no ticks heard", who);
        return;
    }
    std::printf("%s: %.1f %% within a frame, p99 %.3f ms, gaps %.3f-%.3f ms, std %.3f ms, "
                "worst %.3f ms off the grid, period error %+.4f %% (%zu ticks)",
                who, f->withinFrame, f->p99Ms, f->minGapMs, f->maxGapMs, f->stdMs, f->worstGridMs,
                f->periodError, f->ticks);
}

// Both clocks run at once into the same stamp client, the program's on port "a" and the reference
// on "b", so they meet the same server cycles and the same load. Single-shot timers step the run
// through settling, recording and stopping while app.exec() keeps the event loop going; the
// figures are worked out afterwards.
int RunClock(QCoreApplication& app, double seconds, bool busy) {
    Stamper stamp;
    if (!stamp.Ok()) return std::fprintf(stderr, "stamp client failed\n"), 1;
    InstallService(CreateDefaultService());
    PortSettleMs = 0;
    CreatePorts();
    if (!bench::OpenMidiOut1On("stamp:a", "stamp client")) return 1;

    // Filled only in a busy run. The input's handler below refers to it and to `drained` on this
    // stack frame, so the ports have to be freed before the function returns.
    std::optional<QStringList> log;
    int64_t drained = 0;
    if (busy) {
        const int device = bench::FindDevice(
            Service(), true, [](const std::string& name) { return name == "stamp:flood"; });
        // A negative number means that no input device has the name "stamp:flood". The stamp
        // client is therefore created before the devices are searched.
        if (device < 0) return std::fprintf(stderr, "no flood input\n"), 1;
        MidiInPorts[1]->SetDeviceID(uint32_t(device));
        log.emplace();
        MidiInPorts[1]->SetOnMidiInput([&](TMidiIO*) {
            TMidiInput& in = *MidiInPorts[1];
            // Takes everything that is waiting in one go, since messages pile up while the blocker
            // holds the thread. The break on an empty event keeps the loop from spinning if the
            // count does not fall.
            while (in.MessageCount() > 0) {
                const auto event = in.GetMidiEvent();
                if (!event) break;
                log->append(TimeStampPrefix(QTime::currentTime()) +
                            LogLine(TReceivedLine{1, event.get()}));
                // Caps the log at 10,000 lines, so that a long run neither grows without end nor
                // changes the cost of a line much.
                if (log->size() > 10000) log->removeFirst();
                ++drained;
            }
        });
        OpenMidiIn(1);
    }

    // The reference, on "stamp:b", the transport rolling.
    QProcess reference;
    // Without the tool the run still goes ahead and reports the program's own clock alone.
    const bool haveReference = !QStandardPaths::findExecutable("jack_midi_clock").isEmpty();
    if (haveReference) {
        reference.setStandardOutputFile(QProcess::nullDevice());
        reference.setStandardErrorFile(QProcess::nullDevice());
        reference.start("jack_midi_clock", {"-b", "480", "-B", "-T", "-P", "stamp:b"});
        reference.waitForStarted(5000);
        jack_transport_start(stamp.Client());
    }

    // The clock as the main window wires it.
    THighPrecisionTimer timer;
    timer.SetFrequency(ClockFrequencyHz(480));
    timer.SetLead(SendAhead);
    // The callback passes on the tick's due time with the byte, so the send is told when the tick
    // belongs and not merely when the callback happened to run.
    timer.SetOnTimer([](const THighPrecisionTick& tick) {
        // No exception may leave the timer's callback. A send that throws costs one tick, which
        // then shows in the figures as a long gap.
        try {
            SendMidiMessage(1, RtTimingClock.data(), 1, false, tick.Due);
        } catch (...) {
        }
    });
    // Started only in a busy run. Its handler sleeps on the thread that runs the event loop, which
    // is what blocks it for 20 ms.
    QTimer blocker;
    QObject::connect(&blocker, &QTimer::timeout,
                     [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });

    // A second to settle (the frame line, the reference's connection), then the run.
    QTimer::singleShot(1000, &app, [&] {
        // Recording goes on before the clock does, so the clock's first ticks are not missed.
        stamp.Record(true);
        timer.SetEnabled(true);
        if (busy) {
            stamp.Flood(1000);
            blocker.start(100);
        }
    });
    QTimer::singleShot(int(1000 + seconds * 1000), &app, [&] {
        timer.SetEnabled(false);
        blocker.stop();
        stamp.Flood(0);
    });
    // Recording lasts 300 ms longer than the clock, so ticks still on their way are dated too.
    QTimer::singleShot(int(1000 + seconds * 1000 + 300), &app, [&] {
        stamp.Record(false);
        app.quit();
    });
    const double cpu0 = CpuSeconds();
    app.exec();
    const double cpu = CpuSeconds() - cpu0;
    if (haveReference) {
        jack_transport_stop(stamp.Client());
        reference.terminate();
        reference.waitForFinished(3000);
    }

    // 24 clock ticks make a quarter note: 48,000 * 60 / (480 * 24) = 250 frames.
    const double period = Rate * 60.0 / (480 * 24);
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("clock 480 BPM %.0f s, UI thread %s: ", seconds,
                busy ? "blocked 20 ms in 100 ms, 1000 msg/s logged" : "idle");
    // 0xF8 is the MIDI timing clock byte. The first two ticks are left out as start-up.
    Print("Sonvedra", Figures(stamp.A(), 0xF8, period, 2));
    std::printf("; ");
    if (haveReference)
        Print("jack_midi_clock -b 480 -B", Figures(stamp.B(), 0xF8, period, 2));
    else
        std::printf("jack_midi_clock not installed");
    // The event loop lasts the run plus 1 s of settling and 0.3 s at the end, hence the 1.3: after
    // a 30 s run, 3.13 s of processor time is 10 % of a core. The text made by asprintf is a
    // temporary that lives until printf has returned.
    std::printf("; %llu xruns, %.1f %% of a core over the run%s, load %.2f (%s 48 kHz "
                "256 frames)\n",
                (unsigned long long)stamp.Xruns(), cpu / (seconds + 1.3) * 100.0,
                busy ? QString::asprintf(", %lld flood messages logged", (long long)drained)
                           .toUtf8()
                           .constData()
                     : "",
                load[0], ServerText());
    FreePorts();
    return 0;
}

// Mean and standard deviation (divided by n) of the bulk run's spacings.
struct Spread {
    double mean = 0, std = 0;
};

// An empty list gives zeros instead of a division by zero. Spacings of 1 and 3 ms give a mean of 2
// and a deviation of 1.
Spread Summarise(const std::vector<double>& ms) {
    Spread s;
    if (ms.empty()) return s;
    for (double v : ms)
        s.mean += v;
    s.mean /= double(ms.size());
    for (double v : ms)
        s.std += (v - s.mean) * (v - s.mean);
    s.std = std::sqrt(s.std / double(ms.size()));
    return s;
}

// Sends into the cable's input port and listens at its output port, one message at a time. The
// program is measured first and the reference after it, so the two never load the cable together.
int RunLatency(int samples) {
    testing::JackCable cable("exactcable");
    if (!cable.Error().empty()) return std::fprintf(stderr, "cable failed\n"), 1;
    std::unique_ptr<MidiService> service = CreateDefaultService();
    const auto find = [&](const std::string& port, bool input) {
        return bench::FindDevice(*service, input,
                                 [&](const std::string& name) { return name == port; });
    };
    bench::RoundTrip trip(*service);
    if (!trip.Open(find(cable.OutName(), true), find(cable.InName(), false)))
        return std::fprintf(stderr, "cannot open the cable's ports\n"), 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the frame line settles

    TLatencyStats stats;
    for (int i = 0; i < samples; ++i) {
        // An empty result is a message that did not come back. It is counted as lost and stays out
        // of the times.
        if (const auto us = trip.Time(i))
            stats.AddRoundTrip(*us);
        else
            stats.AddLoss();
    }
    // The round trip works through a reference to the service, so it is closed before the service
    // is destroyed. Both are finished with before the reference tool takes over the same ports.
    trip.Close();
    service.reset();
    const TLatencyFigures s = stats.Figures().value_or(TLatencyFigures{}); // zeros: none came back

    // The reference on the same cable.
    QString referenceText = QStringLiteral("jack_midi_latency_test not installed");
    if (!QStandardPaths::findExecutable("jack_midi_latency_test").isEmpty()) {
        QProcess tool;
        tool.start("jack_midi_latency_test",
                   {"-s", QString::number(samples), QString::fromStdString(cable.InName()),
                    QString::fromStdString(cable.OutName())});
        // Blocks for up to two minutes. If the tool has not finished by then, whatever it has
        // printed so far is used.
        tool.waitForFinished(120000);
        const QString text = QString::fromLocal8Bit(tool.readAllStandardOutput());
        const auto grab = [&](const char* label) {
            // Finds the first number followed by "ms" after the label, on the label's own line:
            // "Lowest latency: 5.31 ms" gives 5.31. A label that is not found shows as "?" in the
            // report.
            const QRegularExpression re(QString::fromLatin1(label) +
                                        QStringLiteral(R"([^\n]*?([0-9.]+)\s*ms)"));
            const auto m = re.match(text);
            return m.hasMatch() ? m.captured(1) : QStringLiteral("?");
        };
        referenceText =
            QStringLiteral("jack_midi_latency_test -s %1: lowest %2 ms, average %3 "
                           "ms, highest %4 ms, average jitter %5 ms, peak jitter %6 ms")
                .arg(samples)
                .arg(grab("Lowest latency:"), grab("Average latency:"), grab("Highest latency:"),
                     grab("Average MIDI jitter:"), grab("Peak MIDI jitter:"));
        if (text.isEmpty()) referenceText = QStringLiteral("jack_midi_latency_test gave nothing");
    }
    std::printf("latency through a JACK cable, %d round trips: Sonvedra min %.3f ms, median %.3f "
                "ms, mean %.3f ms, p99 %.3f ms, max %.3f ms, std %.3f ms, %d impossible, %d lost "
                "(period %.3f ms); %s (%s 48 kHz 256 frames)\n",
                samples, s.MinMs, s.MedianMs, s.MeanMs, s.P99Ms, s.MaxMs, s.StdDevMs,
                int(stats.Impossible()), int(stats.Lost()), FrameMs(Period),
                referenceText.toUtf8().constData(), ServerText());
    return 0;
}

// The bulk run without its window.
class Host final : public TBulkHost {
public:
    // The settings are plain fields that RunBulk changes between its two runs. What the run would
    // show is thrown away below, so the processor figures hold no display work.
    TBulkRow channel{1, 1, false}, second{0, 0, false}, third{0, 0, false};
    TBulkEventType type = TBulkEventType::ControlChange;
    uint32_t delay = 1;
    TBulkRow ChannelRow() override { return channel; }
    TBulkRow SecondByteRow() override { return second; }
    TBulkRow ThirdByteRow() override { return third; }
    TBulkEventType EventType() override { return type; }
    uint32_t LoopDelayMs() override { return delay; }
    // The run has to end by itself, because nothing in RunBulk stops it.
    bool LoopInfinite() override { return false; }
    void AddLine(const QString&) override {}
    void ShowButtons(TBulkButtons) override {}
    void ShowState(const QString&) override {}
};

// Plays two runs into one recording and splits it afterwards by the number of events heard at the
// end of the first. This relies on Start() coming back only when its run is over, since the
// settings are changed and the count is read right after it.
int RunBulk(QCoreApplication&) {
    Stamper stamp;
    if (!stamp.Ok()) return std::fprintf(stderr, "stamp client failed\n"), 1;
    InstallService(CreateDefaultService());
    PortSettleMs = 0;
    CreatePorts();
    if (!bench::OpenMidiOut1On("stamp:a", "stamp client")) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    stamp.Record(true);
    Host host;
    TBulkRun run(host);

    // 1000 Control Changes at 1 ms: second byte 0..7, third 0..124.
    host.second = {0, 7, true};
    // Eight second bytes times 125 third bytes make the 1,000 messages.
    host.third = {0, 124, true};
    host.delay = 1;
    double cpu0 = CpuSeconds();
    auto wall0 = Clock::now();
    run.Start();
    WaitMs(100); // the last ones go out
    // Share of one core over the run and the 100 ms wait after it, both of which lie between the
    // two readings.
    const double ccCpu =
        (CpuSeconds() - cpu0) / std::chrono::duration<double>(Clock::now() - wall0).count();
    // Marks where the Control Changes end in the recording. Read before the wait was over, it
    // would leave late ones to be taken for notes.
    const std::size_t ccCount = stamp.A().count.load();

    // 100 Notes at 20 ms.
    host.type = TBulkEventType::Note;
    host.second = {60, 60, false};
    // The velocities run from 1 to 100, one note each. Zero is avoided because a Note On with
    // velocity 0 means Note Off in MIDI.
    host.third = {1, 100, true};
    host.delay = 20;
    cpu0 = CpuSeconds();
    wall0 = Clock::now();
    run.Start();
    WaitMs(100);
    const double noteCpu =
        (CpuSeconds() - cpu0) / std::chrono::duration<double>(Clock::now() - wall0).count();
    stamp.Record(false);

    const Stamper::Port& p = stamp.A();
    const std::size_t n = p.count.load();
    std::vector<double> cc, onOff, offOn;
    for (std::size_t i = 1; i < ccCount; ++i)
        cc.push_back(FrameMs(double(int32_t(p.frames[i] - p.frames[i - 1]))));
    // Starts one past the first note event, so that the pause between the two runs is not taken
    // for a spacing. With 1,000 Control Changes the first gap is from event 1,000 to event 1,001.
    for (std::size_t i = ccCount + 1; i < n; ++i) {
        // A gap is filed by the event that ends it: a Note Off closes the time a note sounded,
        // anything else the pause before the next note.
        const double gap = FrameMs(double(int32_t(p.frames[i] - p.frames[i - 1])));
        ((p.status[i] & 0xF0) == 0x80 ? onOff : offOn).push_back(gap);
    }
    const Spread a = Summarise(cc), b = Summarise(onOff), c = Summarise(offOn);
    // The number of On-Off gaps serves as the number of notes: 100 notes are 200 events with 100
    // On-Off gaps and 99 Off-On gaps. The deviation is also given in frames, 0.01 ms being 0.48 of
    // a frame.
    std::printf("bulk sender: %zu Control Changes at 1 ms: mean spacing %.4f ms, std %.4f ms "
                "(%.2f frames), %.1f %% of a core; %zu Notes at 20 ms: On-Off mean %.3f ms std "
                "%.4f ms, Off-On mean %.3f ms std %.4f ms, %.1f %% of a core; %llu xruns "
                "(heard at a JACK peer, %s 48 kHz 256 frames)\n",
                ccCount, a.mean, a.std, a.std * Rate / 1000.0, ccCpu * 100.0, onOff.size(), b.mean,
                b.std, c.mean, c.std, noteCpu * 100.0, (unsigned long long)stamp.Xruns(),
                ServerText());
    FreePorts();
    return 0;
}

} // namespace

// The mode is checked before the server is started, so a wrong call ends at once with code 2. A
// server that cannot be used ends the program with the code StartFor gives.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "clock" && mode != "latency" && mode != "bulk") {
        std::fprintf(stderr, "usage: bench_jack_exactness clock [seconds] [idle|busy] | latency "
                             "[round trips] | bulk\n");
        return 2;
    }
    bench::PrivateJackd jackd("exact", Period); // before any thread exists
    if (const auto code = jackd.StartFor(mode)) return *code;
    QCoreApplication app(argc, argv);
    if (mode == "clock") {
        const double seconds = argc > 2 ? std::atof(argv[2]) : 30.0;
        const bool busy = argc > 3 && std::strcmp(argv[3], "busy") == 0;
        // Written as a negated range so that "nan" is refused as well, since each comparison with
        // it is false. Text that is no number reads as 0 and is refused too.
        if (!(seconds > 0 && seconds < 3600)) return 2;
        return RunClock(app, seconds, busy);
    }
    // Fewer than 10 round trips are raised to 10, and so is text that is no number, which reads as
    // 0.
    if (mode == "latency") return RunLatency(argc > 2 ? std::max(10, std::atoi(argv[2])) : 1000);
    return RunBulk(app);
}
