#pragma once
// A periodic timer whose ticks follow a fixed grid of a monotonic clock and run on the
// owner's (UI) thread, one at a time, each waited for.
//
// A worker thread sleeps to the absolute due time of each tick (the n-th tick is due n
// periods after the start), then hands the tick to the thread the timer lives in; it hands
// over no further tick until the handler of that one has run. Ticks that fell due while the owner's
// thread was busy are delivered back to back, none dropped. Starting, or changing the frequency
// while running, starts a new grid from that moment; a stop or a change wakes a sleeping worker at
// once.
//
// Every member function is for the owner's thread only (the thread the timer was created
// in, whose event loop delivers the ticks). The hand-over is a port's notice window: no lock
// and no allocation per tick. Guarantees on that thread:
//   - after SetEnabled(false) returns, the handler does not run again until a new start;
//   - the handler may stop the timer, change its frequency or destroy it;
//   - the handler never runs inside itself: a tick that comes due while the handler runs a
//     nested event loop waits until the handler has returned;
//   - an exception out of the handler is dropped, and the timer goes on;
//   - destroying the timer stops it and joins its worker.
//
// Wiring for the MIDI clock (TimerMidiClock):
//   THighPrecisionTimer TimerMidiClock;         // a member; stopped, then SetFrequency(48)
//   TimerMidiClock.SetLead(SendAhead);
//   TimerMidiClock.SetOnTimer([this](const THighPrecisionTick& t) {
//   TimerMidiClockHighPrecisionTimer(t.Due); }); cbMidiClockClick ->
//   TimerMidiClock.SetEnabled(cbMidiClock->isChecked())
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace sonvedra {

class TNoticeWindow;

struct THighPrecisionTick {
    using Clock = std::chrono::steady_clock;
    uint64_t N = 0;          // 1 for the first tick of a grid
    Clock::time_point Start; // the grid's start
    Clock::time_point Due;   // Start + N periods
    double Seconds = 0;      // from Start to this tick's run
    double Delta = 0;        // from the previous tick's run (from Start for the first)
};

class THighPrecisionTimer {
public:
    using TOnTimer = std::function<void(const THighPrecisionTick&)>;

    THighPrecisionTimer();
    ~THighPrecisionTimer();
    THighPrecisionTimer(const THighPrecisionTimer&) = delete;
    THighPrecisionTimer& operator=(const THighPrecisionTimer&) = delete;

    bool Enabled() const noexcept { return FEnabled; }
    // Starting begins a new grid now; enabling a running timer changes nothing.
    void SetEnabled(bool enabled);

    double Frequency() const noexcept { return FFrequency; }
    // Ticks per second, 1 at creation. A value that is not a finite number above 0 is
    // ignored. While running, the new grid starts now.
    void SetFrequency(double hz);

    void SetOnTimer(TOnTimer handler) { FOnTimer = std::move(handler); }

    // How long before its due time a tick is handed to the owner's thread, 0 at creation: a
    // handler that passes the tick's Due on (a message sent for that moment) then loses nothing
    // to an owner's thread held up for less than that. With a lead, a new grid (a start, a
    // frequency change) begins at the last due time handed over when that is still ahead, so
    // that the ticks already on their way and the new ones never crowd.
    void SetLead(std::chrono::nanoseconds lead);

    // The owner took back the ticks it was handed that are due after `kept` (a stopped clock
    // withdrawn from the output): a new grid may begin from there, not after them.
    void TookBack(THighPrecisionTick::Clock::time_point kept);

private:
    using Clock = THighPrecisionTick::Clock;

    void Restart(); // a new grid from now (lock held)
    void RunWorker();
    void RunTicks();

    // Owner's thread only.
    bool FEnabled = false;
    double FFrequency = 1.0;
    TOnTimer FOnTimer;
    bool FInHandler = false;
    bool* FDestroyed = nullptr; // set by the destructor for a handler that destroys us
    Clock::time_point FLastRun;
    std::shared_ptr<THighPrecisionTimer*> FSelf; // cleared when the timer goes
    std::unique_ptr<TNoticeWindow> FNotices;     // the worker's way to the owner's thread

    // Shared with the worker, under FLock.
    std::mutex FLock;
    std::condition_variable FWake;
    bool FRunning = false;
    bool FQuit = false;
    uint64_t FGeneration = 0; // a new grid (start, frequency change) or a stop
    Clock::time_point FGridStart;
    double FGridHz = 1.0;
    Clock::duration FLead{};
    Clock::time_point FLastDue; // of the last tick run
    bool FHasPending = false;   // a tick handed over and not yet run
    bool FWaitsForRun = false;  // the worker waits for that tick to have run
    THighPrecisionTick FPending;
    uint64_t FPendingGeneration = 0;

    std::thread FWorker;
};

} // namespace sonvedra
