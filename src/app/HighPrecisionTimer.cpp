#include "app/HighPrecisionTimer.h"

#include <algorithm>
#include <cmath>

#include "midi/MidiCons.h"
#include "midi/NoticeWindow.h"
#include "midi/platform/System.h"

namespace sonvedra {

namespace {

using Clock = THighPrecisionTick::Clock;

// The notice that says "a tick is due". WM_USER is never dropped, even by a full queue; the
// window hands a run of them over as one (as it does a ring's overflows), and RunTicks takes
// every tick due by then.
constexpr uint32_t TickNotice = WM_USER;
constexpr uint32_t TicksHandled = WM_MIDI_RINGOVERFLOW;

// Each due time is computed from the start, so rounding never accumulates into drift.
Clock::duration DueOffset(uint64_t n, double hz) {
    const auto ns = std::chrono::nanoseconds(std::llround(double(n) * 1e9 / hz));
    return std::chrono::duration_cast<Clock::duration>(ns);
}

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

THighPrecisionTimer::THighPrecisionTimer()
    : FSelf(std::make_shared<THighPrecisionTimer*>(this)),
      FNotices(std::make_unique<TNoticeWindow>([self = FSelf](uint32_t msg, uintptr_t, uintptr_t) {
          if (msg == TicksHandled && *self) (*self)->RunTicks();
          return intptr_t(0);
      })) {}

THighPrecisionTimer::~THighPrecisionTimer() {
    if (FDestroyed) *FDestroyed = true;
    {
        std::lock_guard lock(FLock);
        FQuit = true;
        FRunning = false;
        FHasPending = false;
        ++FGeneration;
    }
    FWake.notify_all();
    if (FWorker.joinable()) FWorker.join();
    *FSelf = nullptr;
    FNotices->DiscardPending();
    // Destroyed by its own handler: the notice window is still handling the tick further
    // out, so it goes once control is back in the event loop.
    if (FInHandler) FNotices.release()->deleteLater();
}

void THighPrecisionTimer::SetEnabled(bool enabled) {
    if (enabled == FEnabled) return;
    FEnabled = enabled;
    {
        std::lock_guard lock(FLock);
        FRunning = enabled;
        if (enabled) {
            Restart();
        } else {
            ++FGeneration;
            FHasPending = false; // a tick handed over but not yet run is void
        }
    }
    FWake.notify_all();
    if (enabled && !FWorker.joinable()) FWorker = std::thread([this] { RunWorker(); });
}

void THighPrecisionTimer::SetFrequency(double hz) {
    if (!std::isfinite(hz) || hz <= 0) return;
    FFrequency = hz;
    if (!FEnabled) return;
    {
        std::lock_guard lock(FLock);
        Restart();
    }
    FWake.notify_all();
}

void THighPrecisionTimer::SetLead(std::chrono::nanoseconds lead) {
    {
        std::lock_guard lock(FLock);
        FLead =
            std::max(std::chrono::duration_cast<Clock::duration>(lead), Clock::duration::zero());
    }
    FWake.notify_all();
}

void THighPrecisionTimer::TookBack(Clock::time_point kept) {
    std::lock_guard lock(FLock);
    FLastDue = std::min(FLastDue, kept);
}

void THighPrecisionTimer::Restart() {
    ++FGeneration;
    FHasPending = false;
    FGridStart = std::max(Clock::now(), FLastDue);
    FGridHz = FFrequency;
}

void THighPrecisionTimer::RunWorker() {
    platform::NameThisThread("sv-timer");
    std::unique_lock lock(FLock);
    while (!FQuit) {
        if (!FRunning) {
            FWake.wait(lock);
            continue;
        }
        const uint64_t generation = FGeneration;
        const Clock::time_point start = FGridStart;
        const double hz = FGridHz;
        const auto changed = [&] { return FQuit || FGeneration != generation; };
        for (uint64_t n = 1;; ++n) {
            const Clock::time_point due = start + DueOffset(n, hz);
            // Sleeps to the absolute hand-over time; a stop or a new grid wakes it.
            if (FWake.wait_until(lock, due - FLead, changed)) break;
            // A tick is not handed over before the previous one has run: late ticks follow
            // back to back once the owner's thread is free again. Only this wait asks the
            // owner for a wake-up, which spares one in the usual case of a tick run in time.
            if (FHasPending) {
                FWaitsForRun = true;
                FWake.wait(lock, [&] { return changed() || !FHasPending; });
                FWaitsForRun = false;
                if (changed()) break;
            }
            FPending = THighPrecisionTick{n, start, due, 0.0, 0.0};
            FPendingGeneration = generation;
            FHasPending = true;
            FNotices->Post(TickNotice, 0, 0);
        }
    }
}

void THighPrecisionTimer::RunTicks() {
    // A tick that arrives while the handler runs a nested event loop is left pending; the
    // loop below, further out, runs it once the handler has returned.
    if (FInHandler) return;
    bool destroyed = false;
    FInHandler = true;
    FDestroyed = &destroyed;
    for (;;) {
        THighPrecisionTick tick;
        uint64_t generation = 0;
        {
            std::lock_guard lock(FLock);
            if (!FHasPending || FPendingGeneration != FGeneration) break;
            tick = FPending;
            generation = FPendingGeneration;
        }
        const Clock::time_point now = Clock::now();
        tick.Seconds = SecondsBetween(tick.Start, now);
        tick.Delta = SecondsBetween(tick.N == 1 ? tick.Start : FLastRun, now);
        FLastRun = now;
        if (FOnTimer) {
            // A copy: the handler may replace it or destroy the timer.
            const TOnTimer handler = FOnTimer;
            try {
                handler(tick);
            } catch (...) {
                // Dropped, as every handler failure is; the clock keeps its grid.
            }
        }
        if (destroyed) return;
        bool wake = false;
        {
            std::lock_guard lock(FLock);
            // Unless the handler stopped or restarted the timer meanwhile.
            if (FHasPending && FPendingGeneration == generation && FPending.N == tick.N)
                FHasPending = false;
            FLastDue = std::max(FLastDue, tick.Due);
            wake = FWaitsForRun;
        }
        if (wake) FWake.notify_all();
    }
    FInHandler = false;
    FDestroyed = nullptr;
}

} // namespace sonvedra
