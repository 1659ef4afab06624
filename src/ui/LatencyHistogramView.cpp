/*
 * Scales a ready-made histogram to the widget: the tallest bin fills the plot's height and the
 * bins share its width equally. SetHistogram stores the new counts and schedules a repaint;
 * paintEvent works out the whole layout from FHistogram each time, so a resize needs no extra
 * handling.
 */
#include "ui/LatencyHistogramView.h"

#include <QPainter>
#include <algorithm>

namespace sonvedra {

namespace {

// Three decimals keep the full microsecond: 1250 gives "1.250 ms".
QString EdgeText(int64_t us) {
    return QString::number(double(us) / 1000.0, 'f', 3) + QStringLiteral(" ms");
}

} // namespace

TLatencyHistogramView::TLatencyHistogramView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(200, 100);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TLatencyHistogramView::SetHistogram(TLatencyHistogram histogram) {
    FHistogram = std::move(histogram);
    update();
}

void TLatencyHistogramView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(Qt::black);
    const QFontMetrics fm = p.fontMetrics();
    if (FHistogram.Counts.empty()) {
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Aucune mesure"));
        return;
    }
    const uint32_t tallest = *std::max_element(FHistogram.Counts.begin(), FHistogram.Counts.end());
    const QString top = QString::number(tallest);
    const int left = fm.horizontalAdvance(top) + 8;
    const int bottom = height() - fm.height() - 4;
    const QRect plot(left, 4, std::max(1, width() - left - 6), std::max(1, bottom - 4));

    p.drawLine(plot.bottomLeft(), plot.bottomRight());
    p.drawLine(plot.bottomLeft(), plot.topLeft());
    p.drawText(QRect(0, plot.top(), left - 4, fm.height()), Qt::AlignRight, top);
    p.drawText(QRect(0, plot.bottom() - fm.height(), left - 4, fm.height()), Qt::AlignRight,
               QStringLiteral("0"));

    const int n = int(FHistogram.Counts.size());
    // The width stays fractional so that the bars together span the plot: 8 bins on 100 pixels get
    // 12.5 each, where whole pixels would leave 4 unused.
    const double barWidth = double(plot.width()) / n;
    for (int i = 0; i < n; ++i) {
        // When all counts are zero the bars get height 0 instead of dividing by zero.
        const double h =
            tallest ? double(plot.height()) * FHistogram.Counts[std::size_t(i)] / tallest : 0;
        // One pixel is left free on either side, so a 12.5 pixel slot holds a 10.5 pixel bar; with
        // very many bins a bar still keeps one pixel of width.
        const QRectF bar(plot.left() + i * barWidth + 1, plot.bottom() - h,
                         std::max(1.0, barWidth - 2), h);
        p.fillRect(bar, QColor(0x30, 0x70, 0xC0));
    }
    // The right-hand label is the end of the last bin, not its start: 10 bins of 50 us from 500 us
    // end at 1000 us.
    const int64_t last = FHistogram.FirstUs + int64_t(n) * FHistogram.WidthUs;
    const QRect axis(plot.left(), plot.bottom() + 2, plot.width(), fm.height());
    p.drawText(axis, Qt::AlignLeft, EdgeText(FHistogram.FirstUs));
    p.drawText(axis, Qt::AlignRight, EdgeText(last));
}

} // namespace sonvedra
