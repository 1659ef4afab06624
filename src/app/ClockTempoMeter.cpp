/*
 * Turns the arrival times of clock ticks into a tempo and a jitter figure. Tick stores each time
 * in a ring and, after a gap or a step back, first drops what was held. Bpm and JitterPercent are
 * worked out again from the ring at each call, while the largest jitter is kept apart and lasts
 * until Clear. The text methods give an empty string where their figure is absent.
 */
#include "app/ClockTempoMeter.h"

#include <algorithm>
#include <cmath>

namespace sonvedra {

void TClockTempoMeter::Tick(int64_t timeUs) {
    // FCount comes first because Last() means nothing on an empty ring. Clear leaves FNext where
    // it is, which is harmless since the oldest slot is derived from FNext and FCount.
    if (FCount > 0 && (timeUs < Last() || timeUs - Last() >= ClearAfterUs)) Clear();
    FTimes[FNext] = timeUs;
    FNext = (FNext + 1) % Capacity;
    if (FCount < Capacity) ++FCount;
    // Over whole beats only: a few intervals after a start say little.
    if (const std::optional<double> jitter = JitterPercent(); jitter && FCount == Capacity)
        FMaxJitter = std::max(FMaxJitter.value_or(0.0), *jitter);
}

std::optional<double> TClockTempoMeter::JitterPercent() const {
    const int intervals = FCount - 1;
    if (intervals < 2) return std::nullopt;
    // Adding Capacity keeps the remainder from going negative: with FNext 2 and FCount 5 it is (2
    // + 25 - 5) % 25 = 22, and the ticks are read from slots 22, 23, 24, 0, 1.
    const int oldest = (FNext + Capacity - FCount) % Capacity;
    std::array<double, Capacity> spans{};
    double mean = 0;
    for (int k = 0; k < intervals; ++k) {
        spans[std::size_t(k)] =
            double(FTimes[(oldest + k + 1) % Capacity] - FTimes[(oldest + k) % Capacity]);
        mean += spans[std::size_t(k)];
    }
    mean /= intervals;
    double squares = 0;
    for (int k = 0; k < intervals; ++k)
        squares += (spans[std::size_t(k)] - mean) * (spans[std::size_t(k)] - mean);
    // Only the filled part is sorted; the zeros behind it would pull the median down.
    std::sort(spans.begin(), spans.begin() + intervals);
    const double median =
        intervals % 2 != 0
            ? spans[std::size_t(intervals / 2)]
            : (spans[std::size_t(intervals / 2 - 1)] + spans[std::size_t(intervals / 2)]) / 2;
    // Ticks bearing the same time can give a zero median, which must not become a divisor.
    if (!(median > 0)) return std::nullopt;
    return 100.0 * std::sqrt(squares / intervals) / median;
}

std::optional<double> TClockTempoMeter::MaxJitterPercent() const { return FMaxJitter; }

QString TClockTempoMeter::JitterText() const {
    const std::optional<double> jitter = JitterPercent();
    return jitter ? QString::asprintf("±%.2f %%", *jitter) : QString();
}

QString TClockTempoMeter::JitterHint() const {
    return FMaxJitter
               ? QString::asprintf("Gigue max. ±%.2f %% depuis le début de l'horloge", *FMaxJitter)
               : QString();
}

std::optional<double> TClockTempoMeter::Bpm() const {
    if (FCount < 2) return std::nullopt;
    // The period is the least-squares slope of the ticks' times against their numbers: one
    // tick delivered late (a busy thread on the way) moves it far less than it would move the
    // span from the first tick to the last.
    const int oldest = (FNext + Capacity - FCount) % Capacity;
    const int64_t base = FTimes[oldest];
    const double meanK = double(FCount - 1) / 2.0;
    double meanT = 0;
    for (int k = 0; k < FCount; ++k)
        meanT += double(FTimes[(oldest + k) % Capacity] - base);
    meanT /= FCount;
    double sxy = 0, sxx = 0;
    for (int k = 0; k < FCount; ++k) {
        const double dk = k - meanK;
        sxy += dk * (double(FTimes[(oldest + k) % Capacity] - base) - meanT);
        sxx += dk * dk;
    }
    // Two ticks or more make sxx positive. Two ticks 20833 µs apart give 10416.5 / 0.5 = 20833, so
    // about 120 BPM.
    const double usPerTick = sxy / sxx;
    if (!(usPerTick > 0)) return std::nullopt;
    return 60e6 / (usPerTick * TicksPerBeat);
}

QString TClockTempoMeter::Text() const {
    const std::optional<double> bpm = Bpm();
    return bpm ? QString::asprintf("%.1f BPM", *bpm) : QString();
}

std::optional<int64_t> TClockTempoMeter::ClearDueUs() const {
    if (FCount == 0) return std::nullopt;
    return Last() + ClearAfterUs;
}

bool TClockTempoMeter::Expire(int64_t nowUs) {
    const std::optional<int64_t> due = ClearDueUs();
    if (!due || nowUs < *due) return false;
    Clear();
    return true;
}

} // namespace sonvedra
