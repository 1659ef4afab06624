// The receive monitor under a flood: short messages sent at a steady rate into the loopback
// device, received on MIDI In 1 by the whole main window (log on, time stamps on, log full to
// its limit). Figures: the highest rate held for the whole run without any event lost, and
// the cost of one received event from queue to log line (drain, line, counters, repaint).
//
//   bench_monitor_flood [seconds per rate, default 10]
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/AppState.h"
#include "app/uComm.h"
#include "midi/MidiCons.h"
#include "midi/MidiIn.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/LoopbackBackend.h"
#include "ui/LedIndicator.h"
#include "ui/LogMemo.h"
#include "ui/frmMain.h"

using namespace sonvedra;
using namespace sonvedra::platform;
using Clock = std::chrono::steady_clock;

namespace {

void IgnoreCallback(void*, uint32_t, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

int LoopbackOutput(MidiService& service) {
    for (uint32_t i = 0; i < service.midiOutGetNumDevs(); ++i) {
        MIDIOUTCAPS caps;
        if (service.midiOutGetDevCaps(i, &caps) == MMSYSERR_NOERROR &&
            caps.szPname == LoopbackDeviceName)
            return int(i);
    }
    return -1;
}

// Sends `total` note messages at `rate` per second from a thread of its own, in slices of
// one millisecond, sleeping to each slice's deadline.
class Feeder {
public:
    // `finished` runs on the feeder's thread once everything is sent.
    Feeder(HMIDIOUT out, int rate, int total, std::function<void()> finished = {})
        : out_(out), rate_(rate), total_(total), finished_(std::move(finished)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Feeder() { thread_.join(); }
    bool Failed() const { return failed_.load(); }

private:
    void Run() {
        const auto start = Clock::now();
        int sent = 0;
        for (int slice = 1; sent < total_; ++slice) {
            const int due = std::min<int>(total_, int(int64_t(rate_) * slice / 1000));
            for (; sent < due; ++sent) {
                const uint8_t note = uint8_t(0x24 + sent % 48);
                const uint32_t word = PackShortMessage(sent % 2 ? MIDI_NOTEOFF : MIDI_NOTEON, note, 0x40);
                if (Service().midiOutShortMsg(out_, word) != MMSYSERR_NOERROR) failed_ = true;
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(slice));
        }
        if (finished_) finished_();
    }

    HMIDIOUT out_;
    int rate_, total_;
    std::function<void()> finished_;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

class Bench {
public:
    explicit Bench(const QString& folder) {
        std::vector<std::unique_ptr<MidiBackend>> backends;
        backends.push_back(CreateLoopbackBackend());
        InstallService(std::make_unique<DeviceService>(std::move(backends)));
        CreatePorts();
        window_ = std::make_unique<TfmMain>(folder + QStringLiteral("/bench"));
        // The window's output gives way to the feeder, which owns the loopback output.
        CloseMidiOut(1);
        const int device = LoopbackOutput(Service());
        if (device < 0 || Service().midiOutOpen(&out_, uint32_t(device), IgnoreCallback, 0,
                                                CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
            out_ = nullptr;
        window_->findChild<QCheckBox*>(QStringLiteral("cbDTflag"))->setChecked(true);
    }
    ~Bench() {
        if (out_) Service().midiOutClose(out_);
        window_->close();
        window_.reset();
        FreePorts();
    }
    bool Ready() const { return out_ && MidiInPorts[1] && MidiInPorts[1]->State() == MidiInputState::misOpen; }

    void Prepare(int limit) {
        window_->findChild<QSpinBox*>(QStringLiteral("seLogMaxEvents"))->setValue(limit);
        window_->MemoLog->clear();
        for (int i = 0; i < limit; ++i) // a full log: every new line also drops the oldest
            window_->Log_AddLine(QStringLiteral("[MIDI-In1] - 90 3C 40 (Note On)"));
        Reset();
    }

    // True when every message sent at `rate` for `seconds` was received and logged.
    bool Holds(int rate, int seconds) {
        Reset();
        const int total = rate * seconds;
        {
            // The window runs its own event loop meanwhile, woken by what it receives.
            QEventLoop loop;
            Feeder feeder(out_, rate, total, [&loop] {
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            });
            loop.exec();
            if (feeder.Failed()) return false;
        }
        Quiesce();
        return MidiIn1Count == total && !Overflowed();
    }

    // Microseconds per event to drain `count` queued events into the log and show them.
    double EventCost(int count) {
        Reset();
        { Feeder feeder(out_, 1'000'000, count); } // as fast as the road allows
        // The events reach the port's queue while the UI does not run.
        TMidiInput& port = *MidiInPorts[1];
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (port.MessageCount() < count && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QElapsedTimer clock;
        clock.start();
        window_->MidiIn1MidiInput(port);
        window_->MemoLog->repaint();
        const double us = double(clock.nsecsElapsed()) / 1000.0 / count;

        QCoreApplication::processEvents();
        return MidiIn1Count == count ? us : -1.0;
    }

private:
    bool Overflowed() const {
        return window_->findChild<TLedIndicator*>(QStringLiteral("LedMidiErr"))->LedOn();
    }
    // Until nothing has arrived for 300 ms: what a run left on its way is not counted in
    // the next.
    void Quiesce() {
        for (;;) {
            const int32_t before = MidiIn1Count;
            QEventLoop loop;
            QTimer::singleShot(300, &loop, &QEventLoop::quit);
            loop.exec();
            if (MidiIn1Count == before) return;
        }
    }
    void Reset() {
        Quiesce();
        window_->findChild<QPushButton*>(QStringLiteral("btnMidiReset"))->click();
    }

    std::unique_ptr<TfmMain> window_;
    HMIDIOUT out_ = nullptr;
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
