/*
 * Feeds hand-made round trips, in microseconds, to the latency statistics and compares the results
 * with figures worked out by hand. One helper builds the statistics from a list of round trips and
 * a number of losses, and the tests then read them back as figures in milliseconds, as labelled
 * report rows, as clipboard text and as histogram bars. A floor decides which round trips are
 * possible; those below it stay counted as returned but enter neither the figures nor the bars.
 * The report test changes the process-wide default locale and has to put it back.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <algorithm>
#include <numeric>
#include <optional>

#include "app/LatencyStats.h"

using namespace sonvedra;

namespace {

// Losses are added on top of the round trips, so the sent count is the sum of both: four round
// trips and losses = 2 give 6 sent.
TLatencyStats StatsOf(const std::vector<int64_t>& roundTripsUs, uint32_t losses = 0) {
    TLatencyStats stats;
    for (const int64_t r : roundTripsUs)
        stats.AddRoundTrip(r);
    for (uint32_t i = 0; i < losses; ++i)
        stats.AddLoss();
    return stats;
}

// Both ends are included, hence the + 1: Range(1, 100) holds 100 values and Range(0, 9999) holds
// 10000.
std::vector<int64_t> Range(int64_t from, int64_t to) {
    std::vector<int64_t> v(std::size_t(to - from + 1));
    std::iota(v.begin(), v.end(), from);
    return v;
}

} // namespace

TEST(LatencyPercentile, InterpolatesBetweenTheClosestRanks) {
    struct Case {
        // Has to be in ascending order, as the percentile is read by rank.
        std::vector<int64_t> sorted;
        double p;
        double value; // by hand: h = (n - 1) p / 100
    };
    // The whole part of h picks a value and the fraction moves towards the next one: p 99 of the
    // four values gives h = 2.97, so 30 + 0.97 * 10 = 39.7. A p outside 0 to 100 acts as the
    // nearer end, and an empty list gives 0.
    const Case cases[] = {
        {{10, 20, 30, 40}, 0, 10},
        {{10, 20, 30, 40}, 25, 17.5}, // h = 0.75
        {{10, 20, 30, 40}, 50, 25},
        {{10, 20, 30, 40}, 99, 39.7}, // h = 2.97
        {{10, 20, 30, 40}, 100, 40},
        {Range(1, 100), 50, 50.5}, // h = 49.5
        {Range(1, 100), 90, 90.1},
        {Range(1, 100), 99, 99.01}, // h = 89.1, 98.01
        {{10, 20, 30}, 50, 20},
        {{7}, 50, 7},
        {{7}, 99, 7},
        {{5, 5, 5}, 99, 5},
        {{}, 50, 0},
        {{10, 20, 30, 40}, -5, 10},
        {{10, 20, 30, 40}, 150, 40},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Percentile(c.sorted, c.p), c.value, 1e-9)
            << "p" << c.p << " of " << c.sorted.size();
}

TEST(LatencyStats, SummarisesTheReturnedMessages) {
    // The round trips are out of order, so the median and the percentile come out right only if
    // the statistics sort them.
    const TLatencyStats stats = StatsOf({4000, 1000, 3000, 2000}, 2);
    EXPECT_EQ(stats.Sent(), 6u);
    EXPECT_EQ(stats.Returned(), 4u);
    EXPECT_EQ(stats.Lost(), 2u);
    const std::optional<TLatencyFigures> f = stats.Figures();
    ASSERT_TRUE(f.has_value());
    EXPECT_DOUBLE_EQ(f->MinMs, 1.0);
    EXPECT_DOUBLE_EQ(f->MedianMs, 2.5);
    EXPECT_DOUBLE_EQ(f->MeanMs, 2.5);
    // h = 3 * 0.99 = 2.97, so the result lies 0.97 of the way from 3 ms to 4 ms.
    EXPECT_NEAR(f->P99Ms, 3.97, 1e-9);
    EXPECT_DOUBLE_EQ(f->MaxMs, 4.0);
    // The sum is divided by n; dividing by n - 1 would give about 1.291 instead.
    EXPECT_NEAR(f->StdDevMs, 1.1180340, 1e-6); // sqrt((1.5² + 0.5² + 0.5² + 1.5²) / 4)

    EXPECT_EQ(StatsOf({700}).Figures()->StdDevMs, 0.0) << "one round trip: no spread";
    EXPECT_EQ(StatsOf({4000, 1000}).Impossible(), 0u);

    // With losses alone there is nothing to average, so the figures are absent rather than zero.
    EXPECT_FALSE(StatsOf({}, 3).Figures().has_value());
}

TEST(LatencyStats, ImpossibleRoundTripsAreCountedAndKeptOutOfTheFigures) {
    // A reply dated before its message left, or sooner than the transport can bring one
    // back (on JACK a cycle later at the least), is a fault of the dating.
    const struct {
        const char* what;
        std::vector<int64_t> roundTrips;
        // A round trip equal to the floor still counts as possible; 2667 against a floor of 2667
        // is kept.
        int64_t floorUs;
        uint32_t impossible;
        std::optional<double> minMs;
        const char* minimumRow;
    } cases[] = {
        {"dated before it left", {-50, 700}, 0, 1, 0.7, "0.700 ms"},
        {"shorter than a period", {0, 2600, 5333, 5400}, 2667, 2, 5.333, "5.333 ms"},
        {"a period exactly", {2667, 5333}, 2667, 0, 2.667, "2.667 ms"},
        {"nothing possible", {-10, 100}, 2667, 2, std::nullopt, "—"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TLatencyStats stats = StatsOf(c.roundTrips);
        // The floor is set after the round trips were added, so it must also apply to those
        // already recorded.
        stats.SetFloorUs(c.floorUs);
        EXPECT_EQ(stats.Impossible(), c.impossible);
        EXPECT_EQ(stats.Returned(), c.roundTrips.size()) << "each one came back all the same";
        const std::optional<TLatencyFigures> f = stats.Figures();
        ASSERT_EQ(f.has_value(), c.minMs.has_value());
        if (f) {
            EXPECT_DOUBLE_EQ(f->MinMs, *c.minMs);
        }
        const auto rows = stats.ReportRows();
        // Sent, returned and lost fill rows 0 to 2. The row for impossible round trips appears
        // only when there are some, and then pushes the minimum from row 3 to row 4.
        EXPECT_EQ(rows[3].first,
                  c.impossible ? QStringLiteral("Impossibles") : QStringLiteral("Minimum"));
        // Looked up by its label because its index depends on that optional row.
        const auto minimum = std::find_if(rows.begin(), rows.end(), [](const auto& row) {
            return row.first == QStringLiteral("Minimum");
        });
        ASSERT_NE(minimum, rows.end());
        EXPECT_EQ(minimum->second, QString::fromUtf8(c.minimumRow));
        uint32_t binned = 0;
        for (const uint32_t n : stats.Histogram().Counts)
            binned += n;
        EXPECT_EQ(binned, c.roundTrips.size() - c.impossible) << "only possible ones in bars";
        stats.Clear();
        EXPECT_EQ(stats.FloorUs(), c.floorUs) << "the floor is the transport's, not the run's";
    }
}

TEST(LatencyStats, ReportTextForTheClipboard) {
    // A default-constructed QLocale is the current default, kept here to be restored at the end.
    const QLocale before;
    QLocale::setDefault(
        QLocale(QLocale::French, QLocale::France)); // a comma locale changes nothing
    EXPECT_EQ(StatsOf({4000, 1000, 3000, 2000}, 2).ReportText(),
              QStringLiteral("Envoyés : 6\nRevenus : 4\nPerdus : 2\nMinimum : 1.000 ms\n"
                             "Médiane : 2.500 ms\nMoyenne : 2.500 ms\n99e centile : 3.970 ms\n"
                             "Maximum : 4.000 ms\nÉcart type : 1.118 ms"));
    // With no impossible round trip, row 4 is the median.
    EXPECT_EQ(StatsOf({530}).ReportRows()[4].second, QStringLiteral("0.530 ms"));
    EXPECT_EQ(StatsOf({}, 3).ReportText(),
              QStringLiteral("Envoyés : 3\nRevenus : 0\nPerdus : 3\nMinimum : —\nMédiane : —\n"
                             "Moyenne : —\n99e centile : —\nMaximum : —\nÉcart type : —"));
    // The default locale belongs to the whole process, so later tests would otherwise run under
    // the French one.
    QLocale::setDefault(before);
}

TEST(LatencyHistogram, BinsEveryRoundTripOnce) {
    std::vector<int64_t> spread = Range(0, 9999);
    struct Case {
        const char* what;
        std::vector<int64_t> roundTrips;
        int maxBins;
        // Lower edge of the first bar and width of each bar, in microseconds; both are 0 when
        // there is nothing to show.
        int64_t first, width;
        std::vector<uint32_t> counts;
    };
    // A bar includes its lower edge but not its upper one, so a value on the last edge opens a bar
    // of its own: 4000 with a width of 2000 gives the third count of "four". In "below zero" 500
    // and 1500 remain, two bars of 500 us are wanted, and 1500 lands in a third.
    const Case cases[] = {
        {"none", {}, 50, 0, 0, {}},
        {"one", {530}, 50, 530, 1, {1}},
        {"all equal", {800, 800, 800, 800, 800}, 50, 800, 1, {5}},
        // sqrt(4) = 2 bins wanted, 1500 us each: 2000 us, edges at multiples of it.
        {"four", {1000, 2000, 3000, 4000}, 50, 0, 2000, {1, 2, 1}},
        {"a hundred", Range(0, 99), 50, 0, 10, std::vector<uint32_t>(10, 10)},
        // sqrt(10000) = 100 bins, limited to 50.
        {"many", spread, 50, 0, 200, std::vector<uint32_t>(50, 200)},
        // 50 us would need three bins on its edges: the next width, 100 us.
        {"edges past the limit", {150, 150, 250, 250}, 2, 100, 100, {2, 2}},
        // A round trip below 0 is impossible and left out of the bars.
        {"below zero", {-1500, -500, 500, 1500}, 50, 500, 500, {1, 0, 1}},
    };
    for (const Case& c : cases) {
        const TLatencyStats stats = StatsOf(c.roundTrips);
        const TLatencyHistogram h = stats.Histogram(c.maxBins);
        EXPECT_EQ(h.FirstUs, c.first) << c.what;
        EXPECT_EQ(h.WidthUs, c.width) << c.what;
        EXPECT_EQ(h.Counts, c.counts) << c.what;
        EXPECT_LE(h.Counts.size(), std::size_t(c.maxBins)) << c.what;
    }
}
