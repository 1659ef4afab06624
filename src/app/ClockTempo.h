#pragma once
// Tempo of the MIDI clock: the sixteen steps, the timer frequency of a tempo and the step a
// click on the tempo label makes. The label's tag holds the tempo its next click applies.
//
// Wiring, in the window:
//   start-up        -> tag ClockStartTag, caption ClockBpmCaption(ClockStartTag), timer
//                      frequency ClockFrequencyHz(ClockStartTag)
//   tempo click     -> running = timer.Enabled(); timer.SetEnabled(false);
//                      const TClockTempoStep s = StepClockTempo(tag);
//                      if (s.Applied) { timer.SetFrequency(s.FrequencyHz); tag = s.NextTag; }
//                      caption = s.Caption; if (running) timer.SetEnabled(true);
//   clock tick      -> SendMidiMessage(1, RtTimingClock.data(), 1, false)
#include <QString>
#include <array>

namespace sonvedra {

// Beats per minute, 30 to 480 in steps of 30; after 480 comes 30.
inline constexpr std::array<int, 16> ClockBpmStep{30,  60,  90,  120, 150, 180, 210, 240,
                                                  270, 300, 330, 360, 390, 420, 450, 480};
inline constexpr int ClockTicksPerBeat = 24;
inline constexpr int ClockStartTag = 120;

bool IsClockBpmStep(int bpm) noexcept;
// bpm × 24 / 60: 12 Hz at 30, 48 Hz at 120, 192 Hz at 480.
double ClockFrequencyHz(int bpm) noexcept;
// The step after `bpm` (30 after 480); `bpm` itself when it is not a step.
int NextClockBpm(int bpm) noexcept;
// "%3.d BPM": " 30 BPM", "120 BPM".
QString ClockBpmCaption(int bpm);

struct TClockTempoStep {
    bool Applied = false;   // the tag was a step: set the frequency and the next tag
    double FrequencyHz = 0; // the timer frequency of the tag's tempo (when Applied)
    int NextTag = 0;        // what the next click applies (the tag itself when not Applied)
    QString Caption;        // the label's new caption, always that of the tag
};
// One click on the tempo label whose tag is `tag`.
TClockTempoStep StepClockTempo(int tag);

} // namespace sonvedra
