/*
 * Cycles the MIDI clock through a fixed table of tempos: one step checks the tag against the
 * table, derives its frequency and caption, and looks up the tag that follows.
 */
#include "app/ClockTempo.h"

#include <algorithm>
#include <cstdio>

namespace sonvedra {

bool IsClockBpmStep(int bpm) noexcept {
    return std::find(ClockBpmStep.begin(), ClockBpmStep.end(), bpm) != ClockBpmStep.end();
}

double ClockFrequencyHz(int bpm) noexcept { return bpm * double(ClockTicksPerBeat) / 60.0; }

int NextClockBpm(int bpm) noexcept {
    const auto it = std::find(ClockBpmStep.begin(), ClockBpmStep.end(), bpm);
    // Tested first, because std::next on end() would be undefined.
    if (it == ClockBpmStep.end()) return bpm;
    return std::next(it) == ClockBpmStep.end() ? ClockBpmStep.front() : *std::next(it);
}

QString ClockBpmCaption(int bpm) {
    char text[32];
    std::snprintf(text, sizeof text, "%3.d BPM", bpm);
    return QString::fromLatin1(text);
}

TClockTempoStep StepClockTempo(int tag) {
    TClockTempoStep step;
    step.Applied = IsClockBpmStep(tag);
    // The zero is a filler, meaningful only through Applied.
    step.FrequencyHz = step.Applied ? ClockFrequencyHz(tag) : 0.0;
    step.NextTag = NextClockBpm(tag);
    step.Caption = ClockBpmCaption(tag);
    return step;
}

} // namespace sonvedra
