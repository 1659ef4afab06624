#pragma once
// What the monitor benchmarks share: the whole main window with MIDI In 1 on the loopback
// device, and a feeder that drives the loopback output from a thread of its own at a steady
// rate (the window's own output gives way to it).
#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/AppState.h"
#include "app/uComm.h"
#include "midi/MidiCons.h"
#include "midi/MidiIn.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/System.h"
#include "midi/platform/loopback/LoopbackBackend.h"
#include "ui/LedIndicator.h"
#include "ui/LogMemo.h"
#include "ui/frmMain.h"

namespace sonvedra::bench {

using Clock = std::chrono::steady_clock;

inline void IgnoreCallback(void*, uint32_t, platform::DWORD_PTR, platform::DWORD_PTR,
                           platform::DWORD_PTR) {}

inline int LoopbackOutput(platform::MidiService& service) {
    for (uint32_t i = 0; i < service.midiOutGetNumDevs(); ++i) {
        platform::MIDIOUTCAPS caps;
        if (service.midiOutGetDevCaps(i, &caps) == platform::MMSYSERR_NOERROR &&
            caps.szPname == platform::LoopbackDeviceName)
            return int(i);
    }
    return -1;
}

// Sends `total` note messages at `rate` per second from a thread of its own, in slices of
// one millisecond, sleeping to each slice's deadline.
class Feeder {
public:
    // `finished` runs on the feeder's thread once everything is sent.
    Feeder(platform::HMIDIOUT out, int rate, int total, std::function<void()> finished = {})
        : out_(out), rate_(rate), total_(total), finished_(std::move(finished)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Feeder() { thread_.join(); }
    bool Failed() const { return failed_.load(); }

private:
    void Run() {
        platform::NameThisThread("bench-feeder");
        const auto start = Clock::now();
        int sent = 0;
        for (int slice = 1; sent < total_; ++slice) {
            const int due = std::min<int>(total_, int(int64_t(rate_) * slice / 1000));
            for (; sent < due; ++sent) {
                const uint8_t note = uint8_t(0x24 + sent % 48);
                const uint32_t word =
                    PackShortMessage(sent % 2 ? MIDI_NOTEOFF : MIDI_NOTEON, note, 0x40);
                if (platform::Service().midiOutShortMsg(out_, word) != platform::MMSYSERR_NOERROR)
                    failed_ = true;
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(slice));
        }
        if (finished_) finished_();
    }

    platform::HMIDIOUT out_;
    int rate_, total_;
    std::function<void()> finished_;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

class MonitorBench {
public:
    // Sends `total` messages at `rate` into MIDI In 1 from outside the program, and runs
    // `finished` (from any thread) once all have left; false if it could not start.
    using ExternalFeed = std::function<bool(int rate, int total, std::function<void()> finished)>;

    // Fed through the loopback device, from a thread of this process.
    explicit MonitorBench(const QString& folder) {
        using namespace platform;
        Install(CreateLoopbackBackend(), folder);
        const int device = LoopbackOutput(Service());
        if (device < 0 || Service().midiOutOpen(&out_, uint32_t(device), IgnoreCallback, 0,
                                                CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
            out_ = nullptr;
    }
    // Fed by another program through `backend`, whose first input device it sends to.
    MonitorBench(const QString& folder, std::unique_ptr<platform::MidiBackend> backend,
                 ExternalFeed feed)
        : feed_(std::move(feed)) {
        Install(std::move(backend), folder);
        CloseMidiIn(2); // both inputs start on the first device: only In 1 listens
    }
    ~MonitorBench() {
        if (out_) platform::Service().midiOutClose(out_);
        window_->close();
        window_.reset();
        FreePorts();
    }
    bool Ready() const {
        return (out_ || feed_) && MidiInPorts[1] &&
               MidiInPorts[1]->State() == MidiInputState::misOpen;
    }
    TfmMain& Window() { return *window_; }
    platform::HMIDIOUT Output() const { return out_; }

    void SetTimeStamps(bool on) {
        window_->findChild<QCheckBox*>(QStringLiteral("cbDTflag"))->setChecked(on);
    }

    // A log full to `limit`: every new line also drops the oldest.
    void Prepare(int limit) {
        window_->findChild<QSpinBox*>(QStringLiteral("seLogMaxEvents"))->setValue(limit);
        window_->findChild<QPlainTextEdit*>(QStringLiteral("MemoLog"))->clear();
        for (int i = 0; i < limit; ++i)
            window_->Log_AddLine(QStringLiteral("[MIDI-In1] - 90 3C 40 (Note On)"));
        Reset();
    }

    // Feeds `total` messages at `rate` while the window runs its own event loop, woken by
    // what it receives. False if the feeder could not send.
    bool Feed(int rate, int total) {
        QEventLoop loop;
        auto finished = [&loop] {
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        };
        if (feed_) {
            if (!feed_(rate, total, finished)) return false;
            loop.exec();
            return true;
        }
        Feeder feeder(out_, rate, total, finished);
        loop.exec();
        return !feeder.Failed();
    }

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

private:
    void Install(std::unique_ptr<platform::MidiBackend> backend, const QString& folder) {
        using namespace platform;
        std::vector<std::unique_ptr<MidiBackend>> backends;
        backends.push_back(std::move(backend));
        InstallService(std::make_unique<DeviceService>(std::move(backends)));
        CreatePorts();
        window_ = std::make_unique<TfmMain>(folder + QStringLiteral("/bench"));
        CloseMidiOut(1);
    }

    ExternalFeed feed_;
    std::unique_ptr<TfmMain> window_;
    platform::HMIDIOUT out_ = nullptr;
};

} // namespace sonvedra::bench
