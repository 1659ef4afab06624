#include "app/ClockTempoMeter.h"

namespace sonvedra {

void TClockTempoMeter::Tick(int64_t timeUs) {
    if (FCount > 0 && (timeUs < Last() || timeUs - Last() >= ClearAfterUs)) Clear();
    FTimes[FNext] = timeUs;
    FNext = (FNext + 1) % Capacity;
    if (FCount < Capacity) ++FCount;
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
