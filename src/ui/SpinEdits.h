#pragma once
// Spin edits that keep their value inside their range whatever is typed: text that is out of
// range or incomplete when editing ends is corrected to the nearest value of the range
// (an empty text gives back the previous value).
#include <QSpinBox>

namespace sonvedra {

// Hexadecimal: shown as "0x" and upper-case digits, at least two ("0x00", "0x3C", "0xFF").
// Typing accepts digits with or without the prefix, in either case ("3c", "0x3c", "0X3C");
// more digits than the maximum needs are refused. Range 0..255 unless set otherwise; meant
// for ranges of non-negative values.
class THexSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit THexSpinEdit(QWidget* parent = nullptr);

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

private:
    int Digits() const; // digits shown and accepted
};

// Decimal, with a range given at creation (or by setRange).
class TDecSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    // 0..2147483647.
    explicit TDecSpinEdit(QWidget* parent = nullptr);
    TDecSpinEdit(int minimum, int maximum, QWidget* parent = nullptr);

protected:
    void fixup(QString& input) const override;
};

} // namespace sonvedra
