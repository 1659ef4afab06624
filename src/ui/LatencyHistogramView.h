#pragma once
// Bars of the round trips of a latency run, painted: one bar per bin, the bin edges of the
// first and last bar and the tallest count written along the axes.
#include <QWidget>

#include "app/LatencyStats.h"

namespace sonvedra {

class TLatencyHistogramView : public QWidget {
    Q_OBJECT
public:
    explicit TLatencyHistogramView(QWidget* parent = nullptr);

    void SetHistogram(TLatencyHistogram histogram);
    const TLatencyHistogram& Histogram() const { return FHistogram; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TLatencyHistogram FHistogram;
};

} // namespace sonvedra
