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
    const int64_t first = FTimes[(FNext + Capacity - FCount) % Capacity];
    const int64_t span = Last() - first;
    if (span <= 0) return std::nullopt;
    const double usPerTick = double(span) / double(FCount - 1);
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
