#include "ui/CreditsTicker.h"

#include <QPainter>

namespace sonvedra {

TCreditsTicker::TCreditsTicker(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0, 0, 255));
    pal.setColor(QPalette::WindowText, QColor(0, 255, 255));
    setPalette(pal);
    FTimer.setInterval(StepMs);
    connect(&FTimer, &QTimer::timeout, this, &TCreditsTicker::Step);
}

void TCreditsTicker::SetText(const QString& text) {
    FText = text;
    FOffset = width(); // the text starts at the left edge, readable at once
    update();
}

void TCreditsTicker::Start() { FTimer.start(); }

void TCreditsTicker::Stop() { FTimer.stop(); }

void TCreditsTicker::Step() {
    // Once the text has left on the left, it comes in again from the right.
    const int travel = width() + fontMetrics().horizontalAdvance(FText);
    FOffset = FOffset + StepPixels >= travel ? 0 : FOffset + StepPixels;
    update();
}

void TCreditsTicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    const QRect r = rect();
    p.drawText(QRect(r.width() - FOffset, r.top(),
                     r.width() + fontMetrics().horizontalAdvance(FText), r.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, FText);
}

} // namespace sonvedra
