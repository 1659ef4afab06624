#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "app/ClockTempoMeter.h"

using namespace sonvedra;

namespace {

// Time of tick `n` of a clock that started at `startUs` with `bpm`.
int64_t TickTime(int64_t startUs, double bpm, int n) {
    return startUs + std::llround(n * 60e6 / (bpm * TClockTempoMeter::TicksPerBeat));
}

} // namespace

TEST(ClockTempoMeter, ShowsASteadyTempo) {
    struct Case {
        double bpm;
        bool millisecondStamps;
        const char* text;
    };
    // Millisecond stamps put up to 1 ms of error on a beat's span: 0.24 BPM at 120 BPM.
    const Case cases[] = {
        {120.0, false, "120.0 BPM"}, {120.0, true, "120.0 BPM"},  {30.0, false, "30.0 BPM"},
        {480.0, false, "480.0 BPM"}, {133.3, false, "133.3 BPM"},
    };
    for (const Case& c : cases) {
        TClockTempoMeter meter;
        for (int n = 0; n < 100; ++n) {
            int64_t t = TickTime(5'000'000, c.bpm, n);
            if (c.millisecondStamps) t = t / 1000 * 1000;
            meter.Tick(t);
        }
        ASSERT_TRUE(meter.Bpm().has_value()) << c.bpm;
        EXPECT_NEAR(*meter.Bpm(), c.bpm, 0.5) << c.bpm;
        EXPECT_EQ(meter.Text().toStdString(), c.text);
    }
}

TEST(ClockTempoMeter, AveragesJitterOverTheLastBeat) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> jitterUs(-1000, 1000);
    TClockTempoMeter meter;
    int64_t last = 0;
    for (int n = 0; n < 200; ++n) {
        last = TickTime(0, 120.0, n) + jitterUs(random);
        meter.Tick(last);
        if (n >= TClockTempoMeter::AveragedIntervals) {
            ASSERT_TRUE(meter.Bpm().has_value()) << n;
            EXPECT_NEAR(*meter.Bpm(), 120.0, 0.5) << n;
        }
    }

    // Only the last 24 intervals count: a beat after a change the old tempo is gone.
    for (int n = 1; n <= TClockTempoMeter::AveragedIntervals; ++n)
        meter.Tick(TickTime(last, 90.0, n));
    ASSERT_TRUE(meter.Bpm().has_value());
    EXPECT_NEAR(*meter.Bpm(), 90.0, 0.01);
}

TEST(ClockTempoMeter, GivesNothingBeforeTwoDistinctTicks) {
    TClockTempoMeter meter;
    EXPECT_FALSE(meter.Bpm().has_value());
    EXPECT_TRUE(meter.Text().isEmpty());
    EXPECT_FALSE(meter.ClearDueUs().has_value());
    meter.Tick(1000);
    EXPECT_FALSE(meter.Bpm().has_value());
    meter.Tick(1000); // same stamp: no interval to measure yet
    EXPECT_FALSE(meter.Bpm().has_value());
    EXPECT_TRUE(meter.Text().isEmpty());
    meter.Tick(1000 + 41'667);
    ASSERT_TRUE(meter.Bpm().has_value());
    EXPECT_NEAR(*meter.Bpm(), 120.0, 0.01); // intervals of 0 and 41667 us: 20833.5 us a tick
}

TEST(ClockTempoMeter, ClearsOneSecondAfterTheLastTick) {
    TClockTempoMeter meter;
    for (int n = 0; n < 30; ++n)
        meter.Tick(TickTime(0, 120.0, n));
    const int64_t last = TickTime(0, 120.0, 29);
    ASSERT_EQ(meter.ClearDueUs(), last + TClockTempoMeter::ClearAfterUs);
    EXPECT_FALSE(meter.Expire(last + TClockTempoMeter::ClearAfterUs - 1));
    EXPECT_EQ(meter.Text().toStdString(), "120.0 BPM");
    EXPECT_TRUE(meter.Expire(last + TClockTempoMeter::ClearAfterUs));
    EXPECT_FALSE(meter.Bpm().has_value());
    EXPECT_FALSE(meter.ClearDueUs().has_value());
    EXPECT_FALSE(meter.Expire(last + 5 * TClockTempoMeter::ClearAfterUs));
}

TEST(ClockTempoMeter, ARestartIsNotAveragedWithTheTimeBefore) {
    struct Case {
        const char* what;
        int64_t gapUs; // from the last tick before to the first tick after
    };
    const Case cases[] = {
        {"gap of exactly one second", TClockTempoMeter::ClearAfterUs},
        {"gap of a minute", 60 * TClockTempoMeter::ClearAfterUs},
        {"clock went back", -3'000'000},
    };
    for (const Case& c : cases) {
        TClockTempoMeter meter; // no Expire call: the window's timer may come late
        for (int n = 0; n < 30; ++n)
            meter.Tick(TickTime(10'000'000, 120.0, n));
        const int64_t restart = TickTime(10'000'000, 120.0, 29) + c.gapUs;
        meter.Tick(restart);
        EXPECT_FALSE(meter.Bpm().has_value()) << c.what;
        meter.Tick(TickTime(restart, 60.0, 1));
        ASSERT_TRUE(meter.Bpm().has_value()) << c.what;
        EXPECT_NEAR(*meter.Bpm(), 60.0, 0.01) << c.what;
    }
}

// A clock whose ticks alternate `d` early and on time: its intervals alternate p - d and
// p + d around their median p, with a standard deviation of d.
TEST(ClockTempoMeter, JitterIsTheIntervalsSpreadAgainstTheirMedian) {
    struct Case {
        double bpm;
        int64_t jitterUs;
        const char* text;
    };
    const Case cases[] = {
        {120.0, 0, "±0.00 %"},   // 20833 us
        {120.0, 25, "±0.12 %"},  // 25 / 20833
        {480.0, 52, "±1.00 %"},  // 52 / 5208
        {30.0, 1000, "±1.20 %"}, // 1000 / 83333
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TClockTempoMeter meter;
        EXPECT_FALSE(meter.JitterPercent().has_value());
        for (int n = 0; n < 60; ++n)
            meter.Tick(TickTime(0, c.bpm, n) - (n % 2 != 0 ? c.jitterUs : 0));
        ASSERT_TRUE(meter.JitterPercent().has_value());
        const double period = 60e6 / (c.bpm * TClockTempoMeter::TicksPerBeat);
        EXPECT_NEAR(*meter.JitterPercent(), 100.0 * double(c.jitterUs) / period, 0.005);
        EXPECT_EQ(meter.JitterText().toStdString(), c.text);
        EXPECT_NEAR(meter.Bpm().value_or(0), c.bpm, 0.5);
    }
}

// The hint keeps the largest jitter since the clock began; a new clock starts afresh.
TEST(ClockTempoMeter, TheLargestJitterStaysUntilTheClockEnds) {
    TClockTempoMeter meter;
    int n = 0;
    for (; n < 60; ++n) // at 125 BPM (20 ms a tick) 1 % of jitter, then none
        meter.Tick(TickTime(0, 125.0, n) - (n % 2 != 0 ? 200 : 0));
    for (; n < 120; ++n)
        meter.Tick(TickTime(0, 125.0, n));
    EXPECT_EQ(meter.JitterText().toStdString(), "±0.00 %");
    EXPECT_EQ(meter.JitterHint().toStdString(), "Gigue max. ±1.00 % depuis le début de l'horloge");
    meter.Tick(TickTime(0, 125.0, n) + TClockTempoMeter::ClearAfterUs * 2); // a new clock
    EXPECT_FALSE(meter.MaxJitterPercent().has_value());
    EXPECT_TRUE(meter.JitterHint().isEmpty());
}
