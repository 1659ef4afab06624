#include "ui/GradientLabel.h"

#include <QLinearGradient>
#include <QPainter>

namespace sonvedra {

TGradientLabel::TGradientLabel(QWidget* parent) : QLabel(parent) {}

TGradientLabel::TGradientLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void TGradientLabel::SetColor(const QColor& value) { SetColors(value, FColorTo); }

void TGradientLabel::SetColorTo(const QColor& value) { SetColors(FColor, value); }

void TGradientLabel::SetColors(const QColor& from, const QColor& to) {
    if (from == FColor && to == FColorTo) return;
    FColor = from;
    FColorTo = to;
    update();
}

void TGradientLabel::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        // From the centre of the first pixel column to the centre of the last one, so both
        // edges show their colour exactly.
        QLinearGradient g(QPointF(0.5, 0), QPointF(qMax(0.5, width() - 0.5), 0));
        g.setColorAt(0, FColor);
        g.setColorAt(1, FColorTo);
        p.fillRect(rect(), g);
    }
    QLabel::paintEvent(event);
}

} // namespace sonvedra
