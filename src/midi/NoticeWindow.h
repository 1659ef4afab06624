#pragma once
// The hidden window of a port: notices posted from the driver's thread are handled on the
// UI thread, one port's notices in the order they were posted.
#include <QObject>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/MidiService.h"
#include "platform/System.h"

class QSocketNotifier;
class QTimer;

namespace sonvedra {

class TNoticeWindow : public QObject {
    Q_OBJECT
public:
    // Runs on the UI thread for each notice; returns the notice's result.
    using Handler = std::function<intptr_t(uint32_t msg, uintptr_t wParam, uintptr_t lParam)>;

    // Raises std::system_error when the wake-up cannot be made.
    explicit TNoticeWindow(Handler handler, QObject* parent = nullptr);
    ~TNoticeWindow() override;

    // Wait-free, allocation-free and lock-free; from one thread at a time. Ring-full notices
    // (WM_MIDI_OVERFLOW without parameters) are handled as WM_MIDI_RINGOVERFLOW, wParam
    // saying how many: a run of them with nothing posted between becomes one notice, in its
    // place among the others. When the queue is full, ring-full and data notices, transport
    // losses and a device's end are counted or kept and handled later, and a notice carrying a
    // returned header (MM_MOM_DONE, WM_MIDI_OVERFLOW) travels linked through the header itself (its
    // lpNext, reserved and dwReserved fields, which the service no longer uses once it has
    // returned the header): nothing that must reach the UI thread is dropped.
    void Post(uint32_t msg, uintptr_t wParam, uintptr_t lParam) noexcept;

    // Wait-free, from the posting thread: what is queued is wanted now, even inside a pace
    // interval (its queue is filling faster than the pace drains it).
    void Urge() noexcept;

    // Handles notices at most once per `interval` (0, the default: as soon as they come).
    // A notice after a quiet spell is still handled at once; those that follow it within the
    // interval wait for its end and are handled together, with one wake-up of the UI thread
    // instead of one each. Urge cuts the wait short.
    void SetPace(std::chrono::microseconds interval);
    std::chrono::microseconds Pace() const { return pace_; }

    // Handles a notice at once, on the calling (UI) thread.
    intptr_t Send(uint32_t msg, uintptr_t wParam = 0, uintptr_t lParam = 0);

    // Handles the notices queued so far, not those posted while it runs (the wake-up does
    // this; tests may call it).
    void ProcessPending();

    // Forgets every queued notice (used when the owner no longer wants them). Call it only
    // once nothing posts any more (device closed): spilled headers are unlinked too, so that
    // their owner may free them afterwards.
    void DiscardPending();

    static constexpr uint32_t QueueCapacity = 8192;

private:
    struct Notice {
        uint32_t msg;
        uintptr_t wParam;
        uintptr_t lParam;
    };
    bool PopNotice(Notice& n) noexcept;
    platform::MIDIHDR* PopSpilled() noexcept;
    void Wake() noexcept;
    void WriteWake() noexcept;
    void Woken();
    void StartPaceTimer(std::chrono::steady_clock::duration wait);
    void Dispatch(uint32_t msg, uintptr_t wParam, uintptr_t lParam);

    Handler handler_;
    std::unique_ptr<Notice[]> queue_;
    // Per slot, the count of a queued WM_MIDI_RINGOVERFLOW; Taken once the UI thread has it.
    static constexpr uint32_t Taken = UINT32_MAX;
    std::unique_ptr<std::atomic<uint32_t>[]> merged_;
    uint32_t lastRingFull_ = UINT32_MAX - 1;    // poster: slot number of its last ring-full notice
    alignas(64) std::atomic<uint32_t> head_{0}; // next to read (UI thread)
    alignas(64) std::atomic<uint32_t> tail_{0}; // next to write (poster)
    alignas(64) std::atomic<uint32_t> lostData_{0};
    std::atomic<uint32_t> lostOverflow_{0}; // ring-full notices that found the queue full
    std::atomic<uintptr_t> lostTransport_{
        0};                             // losses told by WM_MIDI_OVERFLOW notices that did not fit
    std::atomic<uint32_t> lostGone_{0}; // a gone notice that did not fit
    // Headers that did not fit the queue (single consumer, wait-free producer).
    platform::MIDIHDR spillStub_{};
    std::atomic<platform::MIDIHDR*> spillTail_;
    platform::MIDIHDR* spillHead_;
    alignas(64) std::atomic<bool> wakePending_{false};
    alignas(64) std::atomic<bool> urged_{false};
    platform::WakeUp wake_;
    QSocketNotifier* notifier_ = nullptr;
    std::chrono::microseconds pace_{0};
    std::chrono::steady_clock::time_point lastRound_{};
    QTimer* paceTimer_ = nullptr; // the end of a pace interval with notices waiting
};

using HWND = TNoticeWindow*;

// The callback's only way out of the driver's thread.
inline void PostMessage(HWND window, uint32_t msg, uintptr_t wParam, uintptr_t lParam) noexcept {
    if (window) window->Post(msg, wParam, lParam);
}

} // namespace sonvedra
