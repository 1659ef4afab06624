// A received line's time stamp: the time of day of its arrival on the steady clock.
#include <gtest/gtest.h>

#include <QTime>

#include "app/LogLines.h"

using namespace sonvedra;

TEST(TimeOfDayAt, ArrivalsKeepTheirDistanceToTheMillisecond) {
    const struct {
        const char* what;
        QTime now;
        int64_t nowUs, momentUs;
        QTime expected;
    } cases[] = {
        {"3 ms before", QTime(14, 5, 9, 45), 10'000'000, 9'997'000, QTime(14, 5, 9, 42)},
        {"rounded to the nearer ms", QTime(14, 5, 9, 45), 10'000'000, 9'996'400,
         QTime(14, 5, 9, 41)},
        {"a frame ahead of the drain", QTime(14, 5, 9, 45), 10'000'000, 10'002'000,
         QTime(14, 5, 9, 47)},
        {"before midnight", QTime(0, 0, 0, 2), 10'000'000, 9'995'000, QTime(23, 59, 59, 997)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeOfDayAt(c.momentUs, c.now, c.nowUs), c.expected) << c.what;
    // Two arrivals 1.5 ms apart in one drain stay 1 or 2 ms apart, never 0.
    const QTime now(9, 0, 0, 500);
    const QTime a = TimeOfDayAt(5'000'000, now, 5'010'000);
    const QTime b = TimeOfDayAt(5'001'500, now, 5'010'000);
    EXPECT_GE(a.msecsTo(b), 1);
    EXPECT_LE(a.msecsTo(b), 2);
}
