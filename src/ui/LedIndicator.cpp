#include "ui/LedIndicator.h"

#include <QMouseEvent>
#include <QPainter>

namespace sonvedra {

TLedIndicator::TLedIndicator(QWidget* parent) : QWidget(parent) {
    // Everything is painted, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A lamp keeps the size it is given; layouts do not stretch it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(13, 13);
    FitBuffer();
}

template <typename T> void TLedIndicator::Set(T& field, const T& value) {
    if (field == value) return;
    field = value;
    if (isVisible()) repaint();
}

void TLedIndicator::SetBGColor(const QColor& value) { Set(FBGColor, value); }
void TLedIndicator::SetBorderColor(const QColor& value) { Set(FBorderColor, value); }
void TLedIndicator::SetLedOnColor(const QColor& value) { Set(FLedOnColor, value); }
void TLedIndicator::SetLedOffColor(const QColor& value) { Set(FLedOffColor, value); }
void TLedIndicator::SetBorder(TBorderType value) { Set(FBorder, value); }
void TLedIndicator::SetBorderMargin(int32_t value) { Set(FBorderMargin, value); }
void TLedIndicator::SetLedOn(bool value) { Set(FLedOn, value); }

void TLedIndicator::FitBuffer() {
    if (FBmpBuffer.size() == size()) return;
    FBmpBuffer = QImage(size(), QImage::Format_RGB32);
    FBmpBuffer.fill(Qt::white);
}

void TLedIndicator::DrawBuffer() {
    if (FBmpBuffer.isNull()) return;
    const int w = FBmpBuffer.width(), h = FBmpBuffer.height();
    QPainter p(&FBmpBuffer);
    // Colours are plain RGB: whatever alpha a caller gives is not blended.
    const auto opaque = [](const QColor& c) { return QColor::fromRgb(c.rgb()); };
    const auto rectangle = [&p](int x1, int y1, int x2, int y2, const QColor& outline,
                                const QColor& fill) {
        if (x2 <= x1 || y2 <= y1) return;
        p.fillRect(QRect(x1, y1, x2 - x1, y2 - y1), outline);
        if (x2 - x1 > 2 && y2 - y1 > 2)
            p.fillRect(QRect(x1 + 1, y1 + 1, x2 - x1 - 2, y2 - y1 - 2), fill);
    };

    const QColor bg = opaque(FBGColor);
    rectangle(0, 0, w, h, FBorder == btSingle ? opaque(FBorderColor) : bg, bg);

    const QColor lamp = opaque(FLedOn ? FLedOnColor : FLedOffColor);
    const int m = FBorderMargin;
    rectangle(m, m, w - m, h - m, lamp, lamp);

    if (FBorder == btRaised || FBorder == btLowered) {
        const QColor white(255, 255, 255), grey(128, 128, 128);
        const QColor first = FBorder == btRaised ? white : grey;
        const QColor second = FBorder == btRaised ? grey : white;
        // One path of lines, each including its start and excluding its end point.
        p.fillRect(QRect(0, 1, 1, h - 1), first);      // (0,H-1) up to (0,0)
        p.fillRect(QRect(0, 0, w - 1, 1), first);      // (0,0) on to (W-1,0)
        p.fillRect(QRect(w - 1, 0, 1, h - 1), second); // (W-1,0) down to (W-1,H-1)
        p.fillRect(QRect(1, h - 1, w - 1, 1), second); // (W-1,H-1) back to (0,H-1)
    }
}

void TLedIndicator::paintEvent(QPaintEvent*) {
    FitBuffer();
    DrawBuffer();
    QPainter(this).drawImage(0, 0, FBmpBuffer);
}

void TLedIndicator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FitBuffer();
}

void TLedIndicator::mousePressEvent(QMouseEvent* event) {
    FPressed = event->button() == Qt::LeftButton;
    event->accept();
}

void TLedIndicator::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = FPressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    FPressed = false;
    event->accept();
    if (click) emit clicked();
}

} // namespace sonvedra
