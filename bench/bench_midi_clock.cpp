// The MIDI clock at 480 BPM (192 Hz), wired as the main window wires it: the high-precision
// timer hands each tick over SendAhead early and its F8 goes through SendMidiMessage to output
// port 1, open on the loopback device, due at its place on the grid; the service's sender
// holds it until then, as for every backend but JACK. Each byte is time-stamped where it
// leaves the program (the backend's send, wrapped here). Figures against the ideal
// grid of the timer: mean period error (least-squares slope of the bytes' times), RMS jitter
// (deviation from the grid, its mean offset removed), worst lateness behind the grid, and
// processor time of the whole process over the run.
//
//   bench_midi_clock [seconds, default 30]
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "app/AppState.h"
#include "app/ClockTempo.h"
#include "app/HighPrecisionTimer.h"
#include "app/uComm.h"
#include "app/uRes.h"
#include "midi/MidiOut.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/loopback/LoopbackBackend.h"

using namespace sonvedra;
using namespace sonvedra::platform;
using Clock = std::chrono::steady_clock;

namespace {

// Time stamps of the clock bytes, in a table made beforehand.
struct Stamps {
    explicit Stamps(std::size_t capacity) : at(capacity) {}
    void Add(Clock::time_point t) {
        const std::size_t i = count.fetch_add(1, std::memory_order_relaxed);
        if (i < at.size()) at[i] = t;
    }
    std::size_t Size() const { return std::min(count.load(), at.size()); }
    std::vector<Clock::time_point> at;
    std::atomic<std::size_t> count{0};
};

class StampingOutput : public BackendOutput {
public:
    StampingOutput(std::unique_ptr<BackendOutput> inner, Stamps& stamps)
        : inner_(std::move(inner)), stamps_(stamps) {}
    MMRESULT Send(const uint8_t* data, std::size_t count) override {
        if (count == 1 && data[0] == RtTimingClock[0]) stamps_.Add(Clock::now());
        return inner_->Send(data, count);
    }
    MMRESULT Drain() override { return inner_->Drain(); }
    void CancelSend() noexcept override { inner_->CancelSend(); }
    bool Gone() override { return inner_->Gone(); }

private:
    std::unique_ptr<BackendOutput> inner_;
    Stamps& stamps_;
};

// The loopback device, its outputs time-stamping the clock bytes.
class StampingBackend : public MidiBackend {
public:
    StampingBackend(std::unique_ptr<MidiBackend> inner, Stamps& stamps)
        : inner_(std::move(inner)), stamps_(stamps) {}
    std::string ApiName() const override { return inner_->ApiName(); }
    std::vector<BackendPort> Inputs() override { return inner_->Inputs(); }
    std::vector<BackendPort> Outputs() override { return inner_->Outputs(); }
    MMRESULT OpenInput(const std::string& key, MidiInputSink& sink,
                       std::unique_ptr<BackendInput>& out) override {
        return inner_->OpenInput(key, sink, out);
    }
    MMRESULT OpenOutput(const std::string& key, std::unique_ptr<BackendOutput>& out) override {
        std::unique_ptr<BackendOutput> opened;
        const MMRESULT result = inner_->OpenOutput(key, opened);
        if (result == MMSYSERR_NOERROR)
            out = std::make_unique<StampingOutput>(std::move(opened), stamps_);
        return result;
    }

private:
    std::unique_ptr<MidiBackend> inner_;
    Stamps& stamps_;
};

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    if (!(seconds > 0 && seconds <= 24 * 3600)) {
        std::fprintf(stderr, "usage: bench_midi_clock [seconds, default 30]\n");
        return 2;
    }
    constexpr int Bpm = 480;
    const double hz = ClockFrequencyHz(Bpm);

    Stamps stamps(std::size_t(seconds * hz * 1.5) + 1024);
    std::vector<std::unique_ptr<MidiBackend>> backends;
    backends.push_back(std::make_unique<StampingBackend>(CreateLoopbackBackend(), stamps));
    InstallService(std::make_unique<DeviceService>(std::move(backends)));
    CreatePorts();
    MidiOutPorts[1]->SetProductName(LoopbackDeviceName);
    OpenMidiOut(1);
    if (MidiOutPorts[1]->State() != MidiOutputState::mosOpen) {
        std::fprintf(stderr, "loopback output did not open\n");
        return 1;
    }

    Clock::time_point gridStart;
    uint64_t restarts = 0, failures = 0;
    THighPrecisionTimer timer;
    timer.SetFrequency(hz);
    timer.SetLead(SendAhead);
    timer.SetOnTimer([&](const THighPrecisionTick& tick) {
        if (tick.N == 1) {
            gridStart = tick.Start;
            ++restarts;
        }
        try {
            SendMidiMessage(1, RtTimingClock.data(), 1, false, tick.Due);
        } catch (...) {
            ++failures;
        }
    });

    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point wallBefore = Clock::now();
    timer.SetEnabled(true);
    QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &app, &QCoreApplication::quit);
    app.exec();
    timer.SetEnabled(false);
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();

    const std::size_t n = stamps.Size();
    if (n < 2 || restarts != 1 || failures) {
        std::fprintf(stderr, "run unusable: %zu bytes, %llu grids, %llu failed sends\n", n,
                     (unsigned long long)restarts, (unsigned long long)failures);
        return 1;
    }
    // Byte i (from 0) belongs to tick i + 1, due (i + 1) periods after the grid's start.
    const auto period = std::chrono::duration<double>(1.0 / hz);
    std::vector<double> lateMs(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto due =
            gridStart + std::chrono::duration_cast<Clock::duration>(period * double(i + 1));
        lateMs[i] = Ms(stamps.at[i] - due);
    }
    // The mean period is the slope of a least-squares line through the bytes' times, so that
    // one late first or last byte does not weigh more than any other.
    double sumI = 0, sumT = 0, sumII = 0, sumIT = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = std::chrono::duration<double>(stamps.at[i] - stamps.at[0]).count();
        sumI += double(i);
        sumT += t;
        sumII += double(i) * double(i);
        sumIT += double(i) * t;
    }
    const double meanPeriod = (double(n) * sumIT - sumI * sumT) / (double(n) * sumII - sumI * sumI);
    const double periodErrorPct = (meanPeriod - period.count()) / period.count() * 100.0;
    double meanLate = 0; // a steady offset is latency, not jitter
    for (double l : lateMs)
        meanLate += l;
    meanLate /= double(n);
    double sq = 0;
    for (double l : lateMs)
        sq += (l - meanLate) * (l - meanLate);
    const double rmsJitter = std::sqrt(sq / double(n));
    std::vector<double> sorted = lateMs;
    std::sort(sorted.begin(), sorted.end());
    const auto pct = [&](double p) { return sorted[std::size_t(p * double(n - 1))]; };
    const double worstLate = sorted.back();
    const double expected = std::floor(wall * hz);
    double load[1] = {0};
    getloadavg(load, 1);

    std::printf(
        "midi clock %d BPM (%.0f Hz, %.0f s, %zu ticks of %.0f due): mean period error "
        "%+.4f %%, RMS jitter %.3f ms, worst lateness %.3f ms (lateness p50 %.3f ms, p99 %.3f "
        "ms), processor %.2f %% of one core (loopback output, stamped at the backend "
        "send, load %.2f)\n",
        Bpm, hz, wall, n, expected, periodErrorPct, rmsJitter, worstLate, pct(0.50), pct(0.99),
        cpu / wall * 100.0, load[0]);

    FreePorts();
    return 0;
}
