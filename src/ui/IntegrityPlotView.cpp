/*
 * Turns a run's samples into two curves over one time axis but with separate vertical scales: the
 * rate against a labelled left axis, the fault count against its own maximum, written at the
 * right. SetSamples replaces the whole series and only schedules a repaint. paintEvent then
 * derives margins, scales and paths afresh from FSamples, so nothing computed needs to be kept in
 * step when the samples or the widget's size change.
 */
#include "ui/IntegrityPlotView.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace sonvedra {

namespace {

const QColor RateColour(0x30, 0x70, 0xC0);
const QColor ErrorColour(0xD0, 0x20, 0x20);

// From 10,000 up the rate is given in thousands without decimals: 9,999 gives "9999 o/s", 12,400
// gives "12 ko/s".
QString RateText(double bytesPerSecond) {
    if (bytesPerSecond >= 10'000)
        return QString::number(bytesPerSecond / 1000.0, 'f', 0) + QStringLiteral(" ko/s");
    return QString::number(bytesPerSecond, 'f', 0) + QStringLiteral(" o/s");
}

} // namespace

TIntegrityPlotView::TIntegrityPlotView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(240, 120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TIntegrityPlotView::SetSamples(std::vector<TIntegritySample> samples) {
    FSamples = std::move(samples);
    update();
}

void TIntegrityPlotView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(Qt::black);
    const QFontMetrics fm = p.fontMetrics();
    if (FSamples.empty()) {
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Aucune mesure"));
        return;
    }
    // Starting from the cable's rate keeps the dashed line inside the plot even when every sample
    // is slower.
    double top = TIntegritySettings::CableBytesPerSecond;
    uint32_t errors = 0;
    for (const TIntegritySample& s : FSamples) {
        top = std::max(top, s.BytesPerSecond);
        errors = std::max(errors, s.Errors);
    }
    // A tenth of headroom: the highest rate is drawn at about 91 % of the plot's height.
    top *= 1.1;
    const QString topText = RateText(top);
    const QString errorText = QStringLiteral("%1 erreurs").arg(errors);
    const int left = fm.horizontalAdvance(topText) + 8;
    // This margin is reserved even with no faults, when its text is not drawn.
    const int right = fm.horizontalAdvance(errorText) + 8;
    const int bottom = height() - fm.height() - 4;
    const QRect plot(left, 4, std::max(1, width() - left - right), std::max(1, bottom - 4));
    // The last sample's time is taken as the length of the run, so the samples must be in time
    // order. The lower limit avoids a division by zero when that time is 0.
    const double span = std::max(FSamples.back().Seconds, 1e-3);
    auto x = [&](double seconds) { return plot.left() + plot.width() * seconds / span; };
    auto yRate = [&](double rate) { return plot.bottom() - plot.height() * rate / top; };

    p.drawLine(plot.bottomLeft(), plot.bottomRight());
    p.drawLine(plot.bottomLeft(), plot.topLeft());
    p.drawText(QRect(0, plot.top(), left - 4, fm.height()), Qt::AlignRight, topText);
    p.drawText(QRect(0, plot.bottom() - fm.height(), left - 4, fm.height()), Qt::AlignRight,
               QStringLiteral("0"));
    const QRect axis(plot.left(), plot.bottom() + 2, plot.width(), fm.height());
    p.drawText(axis, Qt::AlignLeft, QStringLiteral("0 s"));
    p.drawText(axis, Qt::AlignRight, QString::number(span, 'f', 1) + QStringLiteral(" s"));

    // A cable's rate, for scale.
    QPen cable(Qt::gray);
    cable.setStyle(Qt::DashLine);
    p.setPen(cable);
    const double cableY = yRate(TIntegritySettings::CableBytesPerSecond);
    p.drawLine(QPointF(plot.left(), cableY), QPointF(plot.right(), cableY));

    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath rate;
    // The first sample's rate is carried back to time 0, so the curve starts at the axis.
    rate.moveTo(x(0), yRate(FSamples.front().BytesPerSecond));
    for (const TIntegritySample& s : FSamples)
        rate.lineTo(x(s.Seconds), yRate(s.BytesPerSecond));
    p.setPen(QPen(RateColour, 2));
    p.drawPath(rate);

    // With no faults there is no scale to draw on: yErrors would divide by zero.
    if (errors > 0) {
        auto yErrors = [&](uint32_t e) {
            return plot.bottom() - plot.height() * double(e) / errors;
        };
        QPainterPath faults;
        faults.moveTo(x(0), yErrors(0));
        double last = 0;
        // Two points per sample make a staircase: along at the previous count, then straight up to
        // the new one. With 0 faults at 1 s and 2 at 2 s, the line stays flat until 2 s and rises
        // there to full height.
        for (const TIntegritySample& s : FSamples) {
            faults.lineTo(x(s.Seconds), yErrors(uint32_t(last)));
            faults.lineTo(x(s.Seconds), yErrors(s.Errors));
            last = s.Errors;
        }
        p.setPen(QPen(ErrorColour, 2));
        p.drawPath(faults);
        p.drawText(QRect(plot.right() + 4, plot.top(), right - 4, fm.height()), Qt::AlignLeft,
                   errorText);
    }
}

} // namespace sonvedra
