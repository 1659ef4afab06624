#pragma once
// The tempo of an incoming MIDI clock, from the arrival times of its Timing Clock bytes (F8).
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace sonvedra {

// Fed the time stamp of each Timing Clock received on one input, in microseconds on any clock
// that only moves forward (an event's millisecond stamp times 1000 will do). Plain data;
// the window that shows the tempo owns one per input and asks it, on a timer, when to clear.
class TClockTempoMeter {
public:
    static constexpr int TicksPerBeat = 24;
    // The tempo is the mean over this many intervals (one beat), fewer just after a start.
    static constexpr int AveragedIntervals = 24;
    // No tick for this long ends the clock: the tempo is cleared and the next tick starts
    // afresh, so a restart is never averaged with the time before the gap.
    static constexpr int64_t ClearAfterUs = 1'000'000;

    // A Timing Clock arrived at `timeUs`. One that comes ClearAfterUs or more after the last,
    // or before it (a clock that went back), starts a new measurement with itself.
    void Tick(int64_t timeUs);
    // Beats per minute over the last ticks; nothing before two ticks with distinct times.
    std::optional<double> Bpm() const;
    // "120.0 BPM" (a point for the decimals, whatever the locale); empty when Bpm gives nothing.
    QString Text() const;
    // The clock's jitter, as a clock tester gives it: the standard deviation of the intervals
    // held, in percent of their median; nothing before two intervals.
    std::optional<double> JitterPercent() const;
    // The largest jitter since the clock began, over a whole beat of intervals; nothing
    // before a beat.
    std::optional<double> MaxJitterPercent() const;
    // "±0.12 %", and the hint "Gigue max. ±0.31 % depuis le début de l'horloge"; empty when
    // there is no jitter yet.
    QString JitterText() const;
    QString JitterHint() const;
    // The time at which the tempo is to be cleared (the last tick plus ClearAfterUs); nothing
    // when no tick is held.
    std::optional<int64_t> ClearDueUs() const;
    // Clears when `nowUs` has reached ClearDueUs; true when it did, the shown tempo then goes.
    bool Expire(int64_t nowUs);
    void Clear() {
        FCount = 0;
        FMaxJitter.reset();
    }

private:
    int64_t Last() const { return FTimes[(FNext + Capacity - 1) % Capacity]; }

    static constexpr int Capacity = AveragedIntervals + 1;
    std::array<int64_t, Capacity> FTimes{}; // ring of the last tick times
    int FNext = 0;                          // slot of the next tick
    int FCount = 0;                         // ticks held, at most Capacity
    std::optional<double> FMaxJitter;       // since the clock began
};

} // namespace sonvedra
