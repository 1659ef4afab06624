#include "ui/SpinEdits.h"

#include <algorithm>
#include <limits>

#include "midi/HexText.h"

namespace sonvedra {

namespace {

// The text of a spin edit without its prefix and suffix, trimmed.
QString Bare(const QSpinBox& box, QString text) {
    text = text.trimmed();
    if (!box.prefix().isEmpty() && text.startsWith(box.prefix(), Qt::CaseInsensitive))
        text.remove(0, box.prefix().size());
    if (!box.suffix().isEmpty() && text.endsWith(box.suffix(), Qt::CaseInsensitive))
        text.chop(box.suffix().size());
    return text.trimmed();
}

// The value an edited text stands for: unreadable (empty) text keeps the box's value, a
// number out of range becomes the nearest bound.
int Corrected(const QSpinBox& box, const QString& text, int base) {
    bool ok = false;
    const qint64 v = Bare(box, text).toLongLong(&ok, base);
    return ok ? int(std::clamp<qint64>(v, box.minimum(), box.maximum())) : box.value();
}

bool IsHexDigit(QChar c) { return HexDigitValue(c) >= 0; }

} // namespace

THexSpinEdit::THexSpinEdit(QWidget* parent) : QSpinBox(parent) {
    setDisplayIntegerBase(16);
    setPrefix(QStringLiteral("0x"));
    setRange(0, 255);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

int THexSpinEdit::Digits() const {
    const qint64 widest = qMax(qAbs(qint64(minimum())), qAbs(qint64(maximum())));
    return qMax(2, int(QString::number(widest, 16).size()));
}

QString THexSpinEdit::textFromValue(int value) const {
    const QString digits =
        QString::number(qAbs(qint64(value)), 16).toUpper().rightJustified(Digits(), u'0');
    return value < 0 ? u'-' + digits : digits;
}

int THexSpinEdit::valueFromText(const QString& text) const {
    bool ok = false;
    const int v = Bare(*this, text).toInt(&ok, 16);
    return ok ? v : value();
}

QValidator::State THexSpinEdit::validate(QString& input, int& pos) const {
    qsizetype lead = 0;
    while (lead < input.size() && input[lead].isSpace())
        ++lead;
    const auto prefixAt = [&input](qsizetype i) {
        return QStringView(input).sliced(i).startsWith(QLatin1StringView("0x"),
                                                       Qt::CaseInsensitive);
    };
    const bool hasPrefix = prefixAt(lead);
    // Qt puts the prefix before whatever is typed over a selection, so a user who types the
    // prefix himself ends up with it twice: keep one.
    if (hasPrefix && prefixAt(lead + 2)) {
        input.remove(lead + 2, 2);
        if (pos > lead + 2) pos = int(qMax(lead + 2, qsizetype(pos) - 2));
    }
    QStringView body = QStringView(input).trimmed();
    if (hasPrefix) body = body.sliced(2);
    if (!std::all_of(body.begin(), body.end(), IsHexDigit) || body.size() > Digits())
        return QValidator::Invalid;
    const bool empty = body.isEmpty();
    const qint64 v = empty ? 0 : body.toLongLong(nullptr, 16);
    input = input.toUpper(); // only hexadecimal digits, spaces and the prefix are left,
                             // so the length and the caret stay
    if (hasPrefix) input[lead + 1] = u'x';
    if (empty) return QValidator::Intermediate;
    return v >= minimum() && v <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
}

void THexSpinEdit::fixup(QString& input) const {
    input = prefix() + textFromValue(Corrected(*this, input, 16)) + suffix();
}

TDecSpinEdit::TDecSpinEdit(QWidget* parent)
    : TDecSpinEdit(0, std::numeric_limits<int>::max(), parent) {}

TDecSpinEdit::TDecSpinEdit(int minimum, int maximum, QWidget* parent) : QSpinBox(parent) {
    setRange(minimum, maximum);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

void TDecSpinEdit::fixup(QString& input) const {
    input = prefix() + textFromValue(Corrected(*this, input, 10)) + suffix();
}

} // namespace sonvedra
