/*
 * Builds one field out of two labels around a frameless QLineEdit. Typing first passes
 * TAffixValidator, which may change or refuse it. A changed text then runs the textChanged
 * handler, which refreshes the look, passes the signal on and asks the receivers for a verdict in
 * RunValidation. The verdict ends in SetValid, which recolours the field only when it differs from
 * the last one. The validator and that verdict are independent: one limits what can be typed, the
 * other sets the background.
 */
#include "ui/AffixEdit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

namespace sonvedra {

// Upper-cases what is typed (character by character, so the length and the caret stay) and
// refuses characters outside the accepted set or text the pattern cannot match.
class TAffixValidator : public QValidator {
public:
    using QValidator::QValidator;

    bool upper = false;
    QString chars;         // empty: any
    QRegularExpression re; // used when valid
    bool useRegex = false;

    State validate(QString& input, int& pos) const override {
        Q_UNUSED(pos);
        // Runs before the checks, so they see capitals: with `upper` set and "ABCDEF" accepted, a
        // typed "a" becomes "A" and passes.
        if (upper)
            for (QChar& c : input)
                c = c.toUpper();
        if (useRegex) {
            // For [0-9A-F]{4}, "1A" matches in part and is Intermediate, "1A2B" is Acceptable, and
            // "1G" is Invalid, so the edit refuses it.
            const auto m = re.match(input, 0, QRegularExpression::PartialPreferCompleteMatch);
            if (m.hasMatch() && m.capturedLength() == input.size()) return Acceptable;
            return m.hasPartialMatch() ? Intermediate : Invalid;
        }
        if (!chars.isEmpty())
            for (QChar c : input)
                if (!chars.contains(c)) return Invalid;
        return Acceptable;
    }
};

TAffixEdit::TAffixEdit(QWidget* parent)
    : QFrame(parent), FPrefix(new QLabel(this)), FEdit(new QLineEdit(this)),
      FSuffix(new QLabel(this)), FValidator(new TAffixValidator(this)) {
    // Looks like one edit: a sunken frame on the edit's background, the labels inside it.
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Focus given to the composite goes to the inner edit.
    setFocusProxy(FEdit);

    FPrefix->setObjectName(QStringLiteral("lblPrefix"));
    FSuffix->setObjectName(QStringLiteral("lblSuffix"));
    FEdit->setObjectName(QStringLiteral("edText"));
    FEdit->setFrame(false);
    FEdit->setValidator(FValidator);
    FEdit->installEventFilter(this);
    for (QLabel* l : {FPrefix, FSuffix})
        l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    FPrefix->setContentsMargins(0, 0, 2, 0);
    FSuffix->setContentsMargins(2, 0, 0, 0);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(frameWidth() + 2, frameWidth(), frameWidth() + 2, frameWidth());
    row->setSpacing(0);
    row->addWidget(FPrefix);
    row->addWidget(FEdit, 1);
    row->addWidget(FSuffix);

    // Receivers of textChanged run before the validation, so IsValid() still gives them the
    // verdict on the previous text.
    connect(FEdit, &QLineEdit::textChanged, this, [this](const QString& t) {
        ApplyLook();
        emit textChanged(t);
        RunValidation();
    });
    // QLineEdit holds this signal back while its validator does not find the text Acceptable, so
    // Enter on a partial regex match stays silent.
    connect(FEdit, &QLineEdit::returnPressed, this, &TAffixEdit::returnPressed);
    ApplyLook();
}

QString TAffixEdit::Prefix() const { return FPrefix->text(); }
void TAffixEdit::SetPrefix(const QString& value) { FPrefix->setText(value); }
QString TAffixEdit::Suffix() const { return FSuffix->text(); }
void TAffixEdit::SetSuffix(const QString& value) { FSuffix->setText(value); }

void TAffixEdit::SetValidChars(const QString& chars) {
    FValidator->chars = chars;
    FValidator->useRegex = false;
    emit FValidator->changed();
}

void TAffixEdit::SetValidRegex(const QRegularExpression& re) {
    // Anchored as a group: "F0|F7" must match the whole text in either branch, so "XF0" is
    // refused.
    FValidator->re =
        QRegularExpression(QRegularExpression::anchoredPattern(re.pattern()), re.patternOptions());
    FValidator->useRegex = true;
    emit FValidator->changed();
}

void TAffixEdit::SetUpperCase(bool value) {
    FUpperCase = value;
    FValidator->upper = value;
    // Converts the text already there; FUpperCase must be set first because setText reads it.
    // Switching off leaves the capitals.
    if (value) setText(text());
}

QString TAffixEdit::Placeholder() const { return FEdit->placeholderText(); }

void TAffixEdit::SetPlaceholder(const QString& value) {
    FEdit->setPlaceholderText(value);
    ApplyLook();
}

void TAffixEdit::SetErrorColor(const QColor& value) {
    FErrorColor = value;
    ApplyLook();
}

QString TAffixEdit::text() const { return FEdit->text(); }

void TAffixEdit::setText(const QString& value) {
    QString t = value;
    if (FUpperCase)
        for (QChar& c : t)
            c = c.toUpper();
    // QLineEdit signals only a real change: setting the same text again runs no validation.
    FEdit->setText(t);
}

void TAffixEdit::SetValid(bool value) {
    if (FValid == value) return;
    FValid = value;
    ApplyLook();
}

void TAffixEdit::RunValidation() {
    // Without a receiver the answer stays true, so an error shown through SetValid(false) is
    // cleared by the next text change or loss of focus.
    bool valid = true;
    emit validate(FEdit->text(), valid);
    SetValid(valid);
}

void TAffixEdit::ApplyLook() {
    // The error colour replaces the background of the active and inactive looks only: a
    // disabled edit keeps the style's disabled look.
    QPalette pal = palette();
    // Taken from the default palette, since the widget's own may already hold the error colour.
    const QColor base = QPalette().color(QPalette::Active, QPalette::Base);
    for (auto group : {QPalette::Active, QPalette::Inactive})
        pal.setColor(group, QPalette::Base, FValid ? base : FErrorColor);
    setPalette(pal);

    // Starts from the composite's font, so italics never carry over from the last call and the
    // labels stay upright.
    QFont f = font();
    f.setItalic(FEdit->text().isEmpty() && !FEdit->placeholderText().isEmpty());
    FEdit->setFont(f);
}

bool TAffixEdit::eventFilter(QObject* watched, QEvent* event) {
    // Only watches: the event still reaches the edit.
    if (watched == FEdit && event->type() == QEvent::FocusOut) RunValidation();
    return QFrame::eventFilter(watched, event);
}

void TAffixEdit::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The edit has a font set explicitly, so it must be derived again from the composite's new
    // one. ApplyLook changes only the edit's font, so this does not loop.
    if (event->type() == QEvent::FontChange) ApplyLook();
}

} // namespace sonvedra
