/*
 * Stores raw round trips and works out everything else on demand. Figures and Histogram both start
 * from PossibleRoundTrips, so an impossible value affects neither, while the returned and sent
 * counts still include it. ReportRows turns the figures into labelled text, and ReportText joins
 * those same rows, which keeps the window and the clipboard in step.
 */
#include "app/LatencyStats.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace sonvedra {

namespace {

double Ms(double us) { return us / 1000.0; }

// The bin of `value` at `width`, edges on multiples of the width (below 0 too).
int64_t BinOf(int64_t value, int64_t width) {
    // Plain division rounds toward zero, which would put -1 and 1 in the same bin. This rounds
    // down instead: at width 5, -1 and -5 give bin -1, and -6 gives bin -2.
    return value >= 0 ? value / width : -((-value + width - 1) / width);
}

// The bins from `lo` to `hi` at `width`.
int64_t BinCount(int64_t lo, int64_t hi, int64_t width) {
    return BinOf(hi, width) - BinOf(lo, width) + 1;
}

} // namespace

double Percentile(const std::vector<int64_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    if (!(p >= 0)) p = 0; // NaN too
    // For 10, 20, 40, 80 and p = 50, h is 3 * 50 / 100 = 1.5, so the result is 20 plus half the
    // step to 40, which is 30.
    const double h = double(sorted.size() - 1) * std::min(p, 100.0) / 100.0;
    const auto below = std::size_t(h);
    // Reached at p = 100 or with a single value, where there is no next value to interpolate
    // towards.
    if (below + 1 >= sorted.size()) return double(sorted.back());
    return double(sorted[below]) + (h - double(below)) * double(sorted[below + 1] - sorted[below]);
}

void TLatencyStats::Clear() {
    FRoundTrips.clear();
    FLost = 0;
}

void TLatencyStats::AddRoundTrip(int64_t roundTripUs) { FRoundTrips.push_back(roundTripUs); }

uint32_t TLatencyStats::Impossible() const {
    // The floor is tested here and not when a trip is added, so a later SetFloorUs reclassifies
    // the trips already stored.
    return uint32_t(std::count_if(FRoundTrips.begin(), FRoundTrips.end(),
                                  [this](int64_t r) { return !Possible(r); }));
}

std::vector<int64_t> TLatencyStats::PossibleRoundTrips() const {
    std::vector<int64_t> possible;
    possible.reserve(FRoundTrips.size());
    for (const int64_t r : FRoundTrips)
        if (Possible(r)) possible.push_back(r);
    return possible;
}

std::optional<TLatencyFigures> TLatencyStats::Figures() const {
    std::vector<int64_t> sorted = PossibleRoundTrips();
    if (sorted.empty()) return std::nullopt;
    // Percentile needs ascending order, and the minimum and maximum are read from the two ends.
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (const int64_t r : sorted)
        sum += double(r);
    const double mean = sum / double(sorted.size());
    double squares = 0;
    for (const int64_t r : sorted)
        squares += (double(r) - mean) * (double(r) - mean);

    TLatencyFigures f;
    f.MinMs = Ms(double(sorted.front()));
    f.MedianMs = Ms(Percentile(sorted, 50));
    f.MeanMs = Ms(mean);
    f.P99Ms = Ms(Percentile(sorted, 99));
    f.MaxMs = Ms(double(sorted.back()));
    f.StdDevMs = Ms(std::sqrt(squares / double(sorted.size())));
    return f;
}

TLatencyHistogram TLatencyStats::Histogram(int maxBins) const {
    TLatencyHistogram h;
    const std::vector<int64_t> trips = PossibleRoundTrips();
    if (trips.empty()) return h;
    maxBins = std::max(maxBins, 1);
    const auto [minIt, maxIt] = std::minmax_element(trips.begin(), trips.end());
    const int64_t lo = *minIt, hi = *maxIt;
    const double target =
        std::clamp(std::ceil(std::sqrt(double(trips.size()))), 1.0, double(maxBins));
    const double wanted = double(hi - lo) / target;

    // 1, 2, 5, 10, 20, 50 ... us: the first that is wide enough and keeps within maxBins
    // (edges on multiples can add a bin). Widths grow tenfold every three steps, so this ends
    // well within int64_t for any span of round trips a run can hold.
    int64_t width = 1;
    // With 16 trips from 508 to 542, the target is 4 bins and the wanted width 8.5, so the width
    // goes 1, 2, 5, 10. At 10 the bins run from 50 to 54, which is five: with maxBins 4 the loop
    // goes on to 20, where bins 25 to 27 fit.
    for (int step = 0; double(width) < wanted || BinCount(lo, hi, width) > maxBins; ++step)
        width = (step % 3 == 1) ? width / 2 * 5 : width * 2;

    h.WidthUs = width;
    h.FirstUs = BinOf(lo, width) * width;
    h.Counts.assign(std::size_t(BinCount(lo, hi, width)), 0);
    for (const int64_t r : trips)
        ++h.Counts[std::size_t(BinOf(r, width) - BinOf(lo, width))];
    return h;
}

std::vector<std::pair<QString, QString>> TLatencyStats::ReportRows() const {
    const std::optional<TLatencyFigures> f = Figures();
    // asprintf formats as in the C locale, which keeps the decimal point.
    auto ms = [&f](double TLatencyFigures::*field) {
        return f ? QString::asprintf("%.3f ms", (*f).*field) : QStringLiteral("—");
    };
    std::vector<std::pair<QString, QString>> rows{
        {QStringLiteral("Envoyés"), QString::number(Sent())},
        {QStringLiteral("Revenus"), QString::number(Returned())},
        {QStringLiteral("Perdus"), QString::number(Lost())},
    };
    if (const uint32_t impossible = Impossible())
        rows.emplace_back(QStringLiteral("Impossibles"), QString::number(impossible));
    // These can all be dashes although "Revenus" is above 0, when each returned trip was
    // impossible.
    const std::pair<QString, QString> figures[] = {
        {QStringLiteral("Minimum"), ms(&TLatencyFigures::MinMs)},
        {QStringLiteral("Médiane"), ms(&TLatencyFigures::MedianMs)},
        {QStringLiteral("Moyenne"), ms(&TLatencyFigures::MeanMs)},
        {QStringLiteral("99e centile"), ms(&TLatencyFigures::P99Ms)},
        {QStringLiteral("Maximum"), ms(&TLatencyFigures::MaxMs)},
        {QStringLiteral("Écart type"), ms(&TLatencyFigures::StdDevMs)},
    };
    rows.insert(rows.end(), std::begin(figures), std::end(figures));
    return rows;
}

QString TLatencyStats::ReportText() const {
    QStringList lines;
    for (const auto& [label, value] : ReportRows())
        lines << label + QStringLiteral(" : ") + value;
    return lines.join(QLatin1Char('\n'));
}

} // namespace sonvedra
