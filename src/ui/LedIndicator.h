#pragma once
// A small self-drawn lamp: a rectangle with an optional border around an inner rectangular
// lamp, lit or unlit. Drawn into an off-screen image first and put on screen in one copy, so
// a lamp switching many times a second does not flicker.
//
// Drawing, with W x H the control's size and m = BorderMargin:
//   1. background: a rectangle (0,0)-(W,H) filled with BGColor, its outermost pixels in
//      BorderColor for btSingle, else in BGColor;
//   2. lamp: the rectangle (m,m)-(W-m,H-m) in LedOnColor or LedOffColor;
//   3. btRaised / btLowered: left and top edges white (raised) or grey 128 (lowered), then
//      right and bottom edges in the other colour; the top-left, bottom-left corners take the
//      first colour, top-right and bottom-right the second.
// A rectangle (x1,y1)-(x2,y2) covers x1..x2-1 and y1..y2-1 and is empty when x2 <= x1 or
// y2 <= y1.
#include <QColor>
#include <QImage>
#include <QWidget>
#include <cstdint>

namespace sonvedra {

enum TBorderType : uint8_t { btNone, btRaised, btLowered, btSingle };

class TLedIndicator : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor BGColor READ BGColor WRITE SetBGColor)
    Q_PROPERTY(QColor BorderColor READ BorderColor WRITE SetBorderColor)
    Q_PROPERTY(QColor LedOnColor READ LedOnColor WRITE SetLedOnColor)
    Q_PROPERTY(QColor LedOffColor READ LedOffColor WRITE SetLedOffColor)
    Q_PROPERTY(int BorderMargin READ BorderMargin WRITE SetBorderMargin)
    Q_PROPERTY(bool LedOn READ LedOn WRITE SetLedOn)

public:
    // 13 x 13, silver background, black border colour, lime / green lamp, btRaised, margin 3,
    // unlit.
    explicit TLedIndicator(QWidget* parent = nullptr);

    // Each setter does nothing for an equal value; otherwise it stores the value and, when
    // the control is visible, redraws it at once (synchronously).
    QColor BGColor() const { return FBGColor; }
    void SetBGColor(const QColor& value);
    QColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(const QColor& value);
    QColor LedOnColor() const { return FLedOnColor; }
    void SetLedOnColor(const QColor& value);
    QColor LedOffColor() const { return FLedOffColor; }
    void SetLedOffColor(const QColor& value);
    TBorderType Border() const { return FBorder; }
    void SetBorder(TBorderType value);
    int32_t BorderMargin() const { return FBorderMargin; }
    void SetBorderMargin(int32_t value);
    bool LedOn() const { return FLedOn; }
    void SetLedOn(bool value);

    QSize sizeHint() const override { return {13, 13}; }

signals:
    // Left button pressed and released over the control.
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    template <typename T> void Set(T& field, const T& value);
    void FitBuffer();  // re-creates the buffer when the size has changed
    void DrawBuffer(); // steps 1 to 3 into the buffer

    QImage FBmpBuffer;
    QColor FBGColor{192, 192, 192};
    QColor FBorderColor{0, 0, 0};
    QColor FLedOnColor{0, 255, 0};
    QColor FLedOffColor{0, 128, 0};
    TBorderType FBorder = btRaised;
    int32_t FBorderMargin = 3;
    bool FLedOn = false;
    bool FPressed = false;
};

} // namespace sonvedra
