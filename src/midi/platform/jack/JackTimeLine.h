#pragma once
// The JACK cycles' time: frames to moments of our clock and back, for the process thread.
#include <jack/types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace sonvedra::platform::jack {

using Clock = std::chrono::steady_clock;

inline int64_t SteadyNs(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Frames to moments of our clock and back, as one straight line whose slope is the sample
// rate, so that a grid of due times lands on a grid of frames and a round trip is measured in
// frames. The line follows the earliest moments at which the cycles begin: a cycle may start
// late (a busy machine; a server without real-time rights), never early. The cycles' own time
// line moves too: at an xrun the dummy driver starts it afresh, later by what it lost, and a
// sound card drifts. So when every cycle of a window of about 100 ms began later than the
// line, it rises by the least of those delays, at most 2000 ppm of a period per cycle (half a
// frame): a clock's ticks keep within a frame of their distance, and a round trip is never
// measured shorter than it was. It falls only by a jump, to a cycle that began more than a
// period before it (its first cycle ran late, or the frame time restarted); and jumps up by what
// remains to rise when that is more than kJumpUp, or to the cycle when kLateCycles in a row began
// later than it by more than that (a server that keeps falling behind). Process thread only.
struct FrameClock {
    static constexpr double kMaxStep = 2e-3;
    static constexpr double kJumpUp = 15e6; // ns
    static constexpr double kWindow = 0.1;  // s
    static constexpr int kLateCycles = 4;

    bool anchored = false;
    jack_nframes_t frame = 0; // the cycle's first frame
    double ns = 0;            // its moment on our clock
    double rise = 0;          // still to rise, ns
    double windowLeast = 0;   // the least delay in the window so far
    int windowCycles = 0;
    int lateCycles = 0; // in a row, later than kJumpUp
    double began = 0;   // when this cycle's callback began

    // At the start of each cycle.
    void Update(jack_nframes_t start, jack_nframes_t frames, double rate) {
        began = double(SteadyNs(Clock::now()));
        const double period = frames * 1e9 / rate;
        const double predicted =
            anchored ? ns + double(int32_t(start - frame)) * 1e9 / rate : began;
        const double late = began - predicted;
        frame = start;
        lateCycles = late > kJumpUp ? lateCycles + 1 : 0;
        if (!anchored || late < -period || lateCycles >= kLateCycles) {
            anchored = true;
            ns = began;
            rise = 0;
            windowCycles = 0;
            lateCycles = 0;
            return;
        }
        windowLeast = windowCycles == 0 ? late : std::min(windowLeast, late);
        if (++windowCycles * period >= kWindow * 1e9) {
            rise = std::max(windowLeast, 0.0);
            windowCycles = 0;
        }
        const double step = rise > kJumpUp ? rise : std::min(rise, kMaxStep * period);
        rise -= step;
        ns = predicted + step;
    }
};

// What the process callback knows about its cycle, to date each event and place each due one.
struct Cycle {
    jack_nframes_t frames;
    jack_nframes_t start; // frame time of the cycle's first frame
    double startNs;       // its moment on our clock
    double nsPerFrame;
    uint64_t xruns;
    double beganNs; // when the callback began

    // The moment of the frame `offset` frames into the cycle (it may lie a little ahead of
    // the callback's own time).
    Clock::time_point At(jack_nframes_t offset) const {
        return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
            std::chrono::nanoseconds(std::llround(startNs + offset * nsPerFrame))));
    }
    // The same for an event received: never more than two periods before the callback began.
    // Only a cycle that ran far later than the line (an overloaded server, whose time line
    // the line is still catching up with) needs it; its events then count from there.
    Clock::time_point ReceivedAt(jack_nframes_t offset) const {
        const double earliest = beganNs - 2.0 * frames * nsPerFrame;
        return Clock::time_point(
            std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(std::llround(
                std::max(startNs + offset * nsPerFrame, earliest + offset * nsPerFrame)))));
    }
    // Frames from the cycle's first frame to the moment `dueNs`: negative when it has passed.
    int64_t OffsetOf(int64_t dueNs) const {
        return std::llround((double(dueNs) - startNs) / nsPerFrame);
    }
};

} // namespace sonvedra::platform::jack
