#pragma once
// A label on a horizontal colour gradient, from Color at the left edge to ColorTo at the
// right edge; its hint is the tool tip. The text is drawn as by QLabel, over the gradient.
#include <QColor>
#include <QLabel>

namespace sonvedra {

class TGradientLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(QColor ColorTo READ ColorTo WRITE SetColorTo)

public:
    // White to silver until told otherwise.
    explicit TGradientLabel(QWidget* parent = nullptr);
    explicit TGradientLabel(const QString& text, QWidget* parent = nullptr);

    QColor Color() const { return FColor; }
    void SetColor(const QColor& value);
    QColor ColorTo() const { return FColorTo; }
    void SetColorTo(const QColor& value);
    // Both ends at once (one repaint).
    void SetColors(const QColor& from, const QColor& to);

    QString Hint() const { return toolTip(); }
    void SetHint(const QString& value) { setToolTip(value); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor FColor{255, 255, 255};
    QColor FColorTo{192, 192, 192};
};

} // namespace sonvedra
