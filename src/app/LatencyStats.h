#pragma once
// Figures of a round-trip latency measurement: the round trips of the messages that came
// back, the number lost, their summary, a histogram and the text that is copied.
#include <QString>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace sonvedra {

// The value below which `p` percent of `sorted` (ascending) lies, by linear
// interpolation between the two closest ranks: with h = (n - 1) * p / 100, the value is
// sorted[floor(h)] plus the fraction of h times the step to the next value. p = 50 gives the
// usual median (the mean of the two middle values for an even count), p = 0 the minimum,
// p = 100 the maximum. `p` is limited to 0..100; no values give 0.
double Percentile(const std::vector<int64_t>& sorted, double p);

// Summary of the returned messages, in milliseconds.
struct TLatencyFigures {
    double MinMs = 0;
    double MedianMs = 0;
    double MeanMs = 0;
    double P99Ms = 0; // Percentile(…, 99)
    double MaxMs = 0;
    double StdDevMs = 0; // of the measured round trips themselves (divided by n, not n - 1)
};

// Bars of the round trips: bin i counts the round trips r with
// FirstUs + i * WidthUs <= r < FirstUs + (i + 1) * WidthUs. Every possible round trip is in
// one bin.
struct TLatencyHistogram {
    int64_t FirstUs = 0;
    int64_t WidthUs = 0; // 0 when there are no bins
    std::vector<uint32_t> Counts;
};

class TLatencyStats {
public:
    static constexpr int DefaultMaxBins = 50;

    void Clear();
    // A message came back after `roundTripUs` microseconds, kept as measured. One below 0 (a
    // reply dated before its message left) or below the floor is impossible: a fault of the
    // dating, counted as such and kept out of the figures and the histogram.
    void AddRoundTrip(int64_t roundTripUs);
    // The shortest round trip the transport allows (JACK: one period, as a reply is read in a
    // later cycle than the one its message was written in); 0 for none. Kept by Clear.
    void SetFloorUs(int64_t floorUs) { FFloorUs = std::max<int64_t>(floorUs, 0); }
    int64_t FloorUs() const { return FFloorUs; }
    // A message did not come back in time.
    void AddLoss() { ++FLost; }

    uint32_t Sent() const { return Returned() + FLost; } // returned or lost
    uint32_t Returned() const { return uint32_t(FRoundTrips.size()); }
    uint32_t Lost() const { return FLost; }
    // Round trips below 0 or below the floor: impossible ones.
    uint32_t Impossible() const;
    bool Possible(int64_t roundTripUs) const { return roundTripUs >= FFloorUs && roundTripUs >= 0; }
    // Round trips in arrival order.
    const std::vector<int64_t>& RoundTripsUs() const { return FRoundTrips; }

    // Of the possible round trips; nothing until one came back.
    std::optional<TLatencyFigures> Figures() const;

    // About the square root of the count of bins (at least 1, at most `maxBins`), of a width
    // of 1, 2 or 5 times a power of ten microseconds, edges on multiples of the width, from
    // the shortest to the longest round trip. No bins without round trips; one bin of 1 us
    // when all round trips are equal.
    TLatencyHistogram Histogram(int maxBins = DefaultMaxBins) const;

    // The figures as a window shows and copies them, in this order: "Envoyés", "Revenus",
    // "Perdus" (counts), "Impossibles" (only when some round trip is below 0), then "Minimum",
    // "Médiane", "Moyenne", "99e centile", "Maximum", "Écart type" ("0.530 ms", three decimals
    // and a point whatever the locale; "—" until a message came back). Pairs of label and
    // value.
    std::vector<std::pair<QString, QString>> ReportRows() const;
    // ReportRows as lines "label : value" separated by "\n", for the clipboard.
    QString ReportText() const;

private:
    std::vector<int64_t> PossibleRoundTrips() const;

    std::vector<int64_t> FRoundTrips;
    uint32_t FLost = 0;
    int64_t FFloorUs = 0;
};

} // namespace sonvedra
