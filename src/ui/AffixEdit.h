#pragma once
// A one-line edit framed with a fixed prefix and suffix, e.g. "F0 [user's part] F7".
//
//   - text() / setText(): the user's part alone, without prefix and suffix.
//   - SetValidChars("0123456789ABCDEFabcdef"): the characters that may be typed (empty: any);
//     a keystroke or paste holding any other character is refused whole.
//     SetValidRegex(re) instead: the whole user's part must match `re` (a partial match is
//     let through while typing). The last of the two set counts.
//   - SetUpperCase(true): letters typed are shown in upper case (setText too).
//   - SetPlaceholder("F0 .. F7"): shown, in italics, while the user's part is empty.
//   - Validation: after every change of the text (typed or set by the program) and when the
//     edit loses the focus, `validate(text, valid)` is emitted with `valid` true; whatever a
//     receiver leaves in `valid` is then applied with SetValid. Connect it directly (a queued
//     connection cannot hand the answer back).
//   - SetValid(false) shows the error colour (SetErrorColor, default RGB FF 80 00) as the
//     background; SetValid(true) the normal one. Valid at creation.
//   - textChanged(text) after every change; returnPressed() on Enter.
//   - Edit(): the inner QLineEdit, for the caret and the selection. The font of the whole
//     control is the composite's own (setFont), shared by prefix, edit and suffix.
#include <QColor>
#include <QFrame>
#include <QRegularExpression>

class QLabel;
class QLineEdit;

namespace sonvedra {

class TAffixValidator;

class TAffixEdit : public QFrame {
    Q_OBJECT
public:
    explicit TAffixEdit(QWidget* parent = nullptr);

    QString Prefix() const;
    void SetPrefix(const QString& value);
    QString Suffix() const;
    void SetSuffix(const QString& value);

    void SetValidChars(const QString& chars);
    void SetValidRegex(const QRegularExpression& re);
    void SetUpperCase(bool value);
    bool UpperCase() const { return FUpperCase; }
    QString Placeholder() const;
    void SetPlaceholder(const QString& value);
    QColor ErrorColor() const { return FErrorColor; }
    void SetErrorColor(const QColor& value);

    QString text() const;
    void setText(const QString& value);

    bool IsValid() const { return FValid; }
    void SetValid(bool value);

    QLineEdit* Edit() const { return FEdit; }

signals:
    void textChanged(const QString& text);
    void validate(const QString& text, bool& valid);
    void returnPressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void RunValidation();
    void ApplyLook(); // background colour and placeholder italics

    QLabel* FPrefix;
    QLineEdit* FEdit;
    QLabel* FSuffix;
    TAffixValidator* FValidator;
    QColor FErrorColor{0xFF, 0x80, 0x00};
    bool FUpperCase = false;
    bool FValid = true;
};

} // namespace sonvedra
