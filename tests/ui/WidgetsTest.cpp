/*
 * Tests the small controls one at a time, outside the main window, by setting values or sending
 * hand-made key, mouse and focus events and then checking values, texts, signals and drawn pixels.
 * Grab renders a control into an image without showing it, so the pixel tests need no window on
 * screen. Only the test that counts repaints has to show its control and wait for it. Tables of
 * cases usually get a fresh control per case, whereas tables of steps act on one control and
 * depend on their order.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <vector>

#include "ui/AffixEdit.h"
#include "ui/ClickFilter.h"
#include "ui/GradientLabel.h"
#include "ui/LedIndicator.h"
#include "ui/SpinEdits.h"

using namespace sonvedra;

namespace {

// The conversion makes each pixel opaque, as qRgb() does, so the two can be compared directly.
QImage Grab(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Shows a top-level widget and waits (bounded) until it is on screen.
bool ShowAndWait(QWidget& w) {
    w.show();
    // Gives up after 1000 rounds of 10 ms, about ten seconds. The window handle is tested first
    // because it is null until the native window exists.
    for (int i = 0; i < 1000 && !(w.windowHandle() && w.windowHandle()->isExposed()); ++i) {
        // A nested event loop is needed rather than a plain sleep, since exposure is reported
        // through events.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Handles what is still queued from showing the widget, so that a caller who counts events
    // afterwards starts from a quiet state.
    QCoreApplication::processEvents();
    return w.windowHandle() && w.windowHandle()->isExposed();
}

// Types `keys` over the whole current text, as a user who selected everything first.
void TypeOver(QWidget& target, QLineEdit& edit, const QString& keys) {
    // The selection belongs to the inner line edit, while the keys go to the target, as with a
    // spin box that has the focus. The first key accepted replaces everything; a refused key
    // leaves the selection in place for the next one.
    edit.selectAll();
    for (QChar c : keys) {
        // Backspace and Return are sent as key codes without text. For a letter the code is that
        // of the upper-case form, as Qt numbers its keys, and the text keeps the case that was
        // typed.
        const int key = c == u'\b'   ? int(Qt::Key_Backspace)
                        : c == u'\r' ? int(Qt::Key_Return)
                                     : int(c.toUpper().unicode());
        const QString text = (c == u'\b' || c == u'\r') ? QString() : QString(c);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(&target, &press);
        QCoreApplication::sendEvent(&target, &release);
    }
}

class PaintCounter : public QObject {
public:
    int count = 0;
    // Returns false so that the watched widget still receives the event and paints itself.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count;
        return false;
    }
};

const QRgb Black = qRgb(0, 0, 0), White = qRgb(255, 255, 255), Grey = qRgb(128, 128, 128);
const QRgb Silver = qRgb(192, 192, 192), Lime = qRgb(0, 255, 0), Green = qRgb(0, 128, 0);
const QRgb DarkGreen = qRgb(0, 64, 0);

} // namespace

TEST(LedIndicator, DrawsBackgroundLampAndBorderPixelForPixel) {
    struct Probe {
        int x, y;
        QRgb colour;
    };
    struct Case {
        const char* what;
        int w, h;
        // When set, the other settings below are not applied, so the row checks the control's own
        // defaults, its 13x13 size included.
        bool defaults; // as created, nothing set
        // Raised means white at the top and left, grey at the right and bottom; lowered swaps the
        // two. In both, the top right corner takes the colour of the right edge and the bottom
        // left corner that of the left edge.
        TBorderType border;
        // The lamp runs from margin to size - 1 - margin: 3 to 9 for 13 pixels with margin 3, and
        // 4 to 17 for 22 with margin 4. With margin 7 in 13 pixels that would be 7 to 5, so there
        // is no lamp.
        int margin;
        bool on;
        std::vector<Probe> probes;
    };
    // clang-format off
    const Case cases[] = {
        {"defaults: 13x13 raised, margin 3, unlit", 13, 13, true, btRaised, 3, false,
         {{0, 0, White}, {6, 0, White}, {11, 0, White}, {0, 6, White}, {0, 12, White},
          {12, 0, Grey}, {12, 6, Grey}, {12, 12, Grey}, {6, 12, Grey}, {1, 12, Grey},
          {1, 1, Silver}, {2, 2, Silver}, {11, 11, Silver}, {10, 10, Silver},
          {3, 3, Green}, {9, 9, Green}, {3, 9, Green}, {6, 6, Green}}},
        {"main window's LED, unlit", 22, 22, false, btSingle, 4, false,
         {{0, 0, Black}, {21, 0, Black}, {0, 21, Black}, {21, 21, Black}, {10, 0, Black},
          {1, 1, Silver}, {3, 3, Silver}, {18, 18, Silver}, {20, 20, Silver}, {3, 10, Silver},
          {4, 4, DarkGreen}, {17, 17, DarkGreen}, {4, 17, DarkGreen}, {10, 10, DarkGreen}}},
        {"main window's LED, lit", 22, 22, false, btSingle, 4, true,
         {{0, 0, Black}, {4, 4, Lime}, {17, 4, Lime}, {17, 17, Lime}, {18, 17, Silver},
          {17, 18, Silver}}},
        {"lowered", 13, 13, false, btLowered, 3, true,
         {{0, 0, Grey}, {0, 12, Grey}, {6, 0, Grey}, {12, 0, White}, {12, 12, White},
          {6, 12, White}, {1, 1, Silver}, {3, 3, Lime}}},
        {"no border: background everywhere, outline included", 13, 13, false, btNone, 3, false,
         {{0, 0, Silver}, {12, 12, Silver}, {6, 0, Silver}, {2, 2, Silver}, {3, 3, Green},
          {10, 10, Silver}}},
        {"margin 0: the lamp covers everything", 13, 13, false, btNone, 0, true,
         {{0, 0, Lime}, {12, 12, Lime}, {12, 0, Lime}, {6, 6, Lime}}},
        {"margin 0 raised: the edge is drawn over the lamp", 13, 13, false, btRaised, 0, true,
         {{0, 0, White}, {12, 12, Grey}, {1, 1, Lime}, {11, 11, Lime}}},
        {"margin past the middle: no lamp", 13, 13, false, btSingle, 7, true,
         {{0, 0, Black}, {6, 6, Silver}, {7, 7, Silver}, {1, 1, Silver}}},
        {"wide and flat", 30, 10, false, btSingle, 2, true,
         {{0, 0, Black}, {29, 9, Black}, {2, 2, Lime}, {27, 7, Lime}, {28, 2, Silver},
          {2, 8, Silver}, {1, 5, Silver}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        TLedIndicator led;
        if (!c.defaults) {
            led.resize(c.w, c.h);
            // The width picks the unlit colour: only the 22-pixel rows use the dark green.
            led.SetLedOffColor(c.w == 22 ? QColor(0, 64, 0) : QColor(0, 128, 0));
            led.SetBorder(c.border);
            led.SetBorderMargin(c.margin);
            led.SetLedOn(c.on);
        }
        const QImage img = Grab(led);
        // Stops the test on a wrong size, because the probes would otherwise read outside the
        // image.
        ASSERT_EQ(img.size(), QSize(c.w, c.h)) << c.what;
        for (const Probe& p : c.probes)
            EXPECT_EQ(QColor(img.pixel(p.x, p.y)), QColor(p.colour))
                << c.what << " at (" << p.x << ", " << p.y << ")";
    }
}

TEST(LedIndicator, ResizingDrawsAtTheNewSize) {
    TLedIndicator led;
    led.SetBorder(btSingle);
    led.SetLedOn(true);
    // This grab makes the control paint at its first size, so anything it kept from that painting
    // would show up after the resize.
    ASSERT_EQ(Grab(led).size(), QSize(13, 13));
    led.resize(40, 30);
    const QImage img = Grab(led);
    ASSERT_EQ(img.size(), QSize(40, 30));
    // Border and margin keep their width: the last column is 39, the lamp ends at 39 - 3 = 36, and
    // 37 is background again.
    EXPECT_EQ(img.pixel(39, 29), Black);
    EXPECT_EQ(img.pixel(36, 26), Lime);
    EXPECT_EQ(img.pixel(37, 27), Silver);
}

TEST(LedIndicator, ASetterRedrawsAtOnceAndOnlyWhenTheValueChanges) {
    TLedIndicator led;
    // Qt sends no paint events to a hidden widget, so without this each count would be 0.
    ASSERT_TRUE(ShowAndWait(led));
    PaintCounter paints;
    // Installed only once the widget is on screen, so the paints caused by showing it are not
    // counted.
    led.installEventFilter(&paints);
    struct Step {
        const char* what;
        std::function<void()> set;
        int paints;
    };
    // The steps build on each other and on the defaults: silver background and raised border are
    // already set, so setting them again must not paint.
    const Step steps[] = {
        {"LedOn true", [&] { led.SetLedOn(true); }, 1},
        {"LedOn true again", [&] { led.SetLedOn(true); }, 0},
        {"LedOn false", [&] { led.SetLedOn(false); }, 1},
        {"same BGColor", [&] { led.SetBGColor(QColor(192, 192, 192)); }, 0},
        {"new BGColor", [&] { led.SetBGColor(Qt::red); }, 1},
        {"same Border", [&] { led.SetBorder(btRaised); }, 0},
        {"new BorderMargin", [&] { led.SetBorderMargin(2); }, 1},
        {"new LedOffColor", [&] { led.SetLedOffColor(Qt::blue); }, 1},
    };
    for (const Step& s : steps) {
        paints.count = 0;
        s.set();
        // A setter that merely scheduled an update would still count 0 here, since the paint would
        // come with later event processing.
        EXPECT_EQ(paints.count, s.paints) << s.what; // synchronous: no event processing
    }
    // The lamp was switched off in the third step, so its centre shows the last unlit colour,
    // blue.
    EXPECT_EQ(Grab(led).pixel(6, 6), qRgb(0, 0, 255));
}

TEST(LedIndicator, AClickIsALeftPressAndReleaseOverTheControl) {
    struct Case {
        const char* what;
        Qt::MouseButton button;
        // The control is 13 pixels wide, so x = 30 lies outside it. Qt also delivers such a
        // release to the control that was pressed, which is why both events go to the same one.
        QPointF releaseAt;
        int clicks;
    };
    const Case cases[] = {
        {"left, released inside", Qt::LeftButton, {6, 6}, 1},
        {"left, released outside", Qt::LeftButton, {30, 6}, 0},
        {"right button", Qt::RightButton, {6, 6}, 0},
    };
    for (const Case& c : cases) {
        TLedIndicator led;
        int clicks = 0;
        QObject::connect(&led, &TLedIndicator::clicked, [&] { ++clicks; });
        // The event names the button twice: as the one that changed and as the one now held. On
        // the release nothing is held any more.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(6, 6), QPointF(6, 6), c.button,
                          c.button, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, c.releaseAt, c.releaseAt, c.button,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&led, &press);
        QCoreApplication::sendEvent(&led, &release);
        EXPECT_EQ(clicks, c.clicks) << c.what;
    }
}

// A label made clickable (the link bars, the tempo label): clicks as the platform counts them,
// where the second press of a double-click comes as a double-click, not as another click.
TEST(ClickableLabel, CountsClicksAsThePlatformDoes) {
    // A double-click arrives as Press, Release, DblClick, Release, and only the first pair counts.
    // The third press of a triple-click is an ordinary Press again, which makes two.
    enum Step { Press, DblClick, Release, ReleaseOutside, RightPress, RightRelease };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int clicks;
    };
    const Case cases[] = {
        {"a click", {Press, Release}, 1},
        {"a double-click", {Press, Release, DblClick, Release}, 1},
        {"a triple-click", {Press, Release, DblClick, Release, Press, Release}, 2},
        {"two clicks", {Press, Release, Press, Release}, 2},
        {"released outside", {Press, ReleaseOutside}, 0},
        {"right button", {RightPress, RightRelease}, 0},
    };
    for (const Case& c : cases) {
        QLabel label(QStringLiteral("|"));
        label.resize(10, 20);
        int clicks = 0;
        OnClick(&label, [&] { ++clicks; });
        for (const Step step : c.steps) {
            const bool right = step == RightPress || step == RightRelease;
            const Qt::MouseButton button = right ? Qt::RightButton : Qt::LeftButton;
            // The label is 10 by 20 pixels, so (30, 5) is outside and (5, 5) inside.
            const QPointF at = step == ReleaseOutside ? QPointF(30, 5) : QPointF(5, 5);
            const QEvent::Type type = step == Press || step == RightPress ? QEvent::MouseButtonPress
                                      : step == DblClick ? QEvent::MouseButtonDblClick
                                                         : QEvent::MouseButtonRelease;
            const Qt::MouseButtons held =
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
            QMouseEvent e(type, at, label.mapToGlobal(at), button, held, Qt::NoModifier);
            QCoreApplication::sendEvent(&label, &e);
        }
        EXPECT_EQ(clicks, c.clicks) << c.what;
    }
}

TEST(GradientLabel, FillsFromColorAtTheLeftToColorToAtTheRight) {
    TGradientLabel label;
    label.resize(73, 22);
    label.SetColors(QColor(255, 0, 0), QColor(0, 0, 255));
    QImage img = Grab(label);
    EXPECT_EQ(img.pixel(0, 11), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(72, 11), qRgb(0, 0, 255));
    // With 73 columns, 36 is exactly halfway between 0 and 72. The ideal value there is 127.5, and
    // the tolerance allows for rounding in the drawing.
    const QColor middle(img.pixel(36, 11));
    EXPECT_NEAR(middle.red(), 128, 8);
    EXPECT_NEAR(middle.blue(), 128, 8);
    EXPECT_EQ(img.pixel(36, 0), img.pixel(36, 21)); // horizontal: the same down a column

    // Changes one end only: the left edge must stay red although the gradient is drawn anew.
    label.SetColorTo(QColor(0, 255, 0));
    img = Grab(label);
    EXPECT_EQ(img.pixel(0, 11), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(72, 11), qRgb(0, 255, 0));
}

TEST(HexSpinEdit, ShowsTwoUpperCaseDigitsAfter0xAndStaysInRange) {
    struct Case {
        // A value set by the program is brought to the nearest limit, not refused: 300 becomes 255
        // and -5 becomes 0.
        int set;
        int value;
        const char* text;
    };
    const Case cases[] = {
        {0x3C, 0x3C, "0x3C"}, {0, 0, "0x00"},     {0x90, 0x90, "0x90"},
        {255, 255, "0xFF"},   {300, 255, "0xFF"}, {-5, 0, "0x00"},
    };
    for (const Case& c : cases) {
        THexSpinEdit box;
        box.setValue(c.set);
        EXPECT_EQ(box.value(), c.value) << c.set;
        EXPECT_EQ(box.text(), c.text) << c.set;
    }
}

TEST(HexSpinEdit, ReadsTypedHexadecimalWithOrWithoutPrefixInEitherCase) {
    struct Case {
        const char* typed;
        // Also decides how many digits can be typed and are shown: two up to 0xFF, three above it.
        int maximum;
        int value;
    };
    // In "1ff" the 1 and the first f fill both places, which leaves 0x1F. In "g7" the g is refused
    // and the 7 still replaces the selected text. In "0x" the 0 has already been read as 0 when
    // the x leaves nothing to read. "FF" under a maximum of 0x7F is brought down to it.
    const Case cases[] = {
        {"3c", 255, 0x3C},  {"0x3c", 255, 0x3C},   {"0X3C", 255, 0x3C},
        {"Ff", 255, 0xFF},  {"7", 255, 0x07},      {"1ff", 255, 0x1F}, // a third digit is refused
        {"zz", 255, 0x40},  {"g7", 255, 0x07}, // refused keys change nothing
        {"\b", 255, 0x40},  {"0x", 255, 0x00}, // nothing to read: the last value read
        {"FF", 0x7F, 0x7F}, {"100", 0xFFF, 0x100},
    };
    for (const Case& c : cases) {
        THexSpinEdit box;
        box.setMaximum(c.maximum);
        // Differs from the other values in the table, so a result of 0x40 shows that the typing
        // changed nothing.
        box.setValue(0x40);
        auto* edit = box.findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        TypeOver(box, *edit, QString::fromLatin1(c.typed));
        // Makes the box settle its text as it does when editing ends; only then are the value and
        // the padded form final.
        box.interpretText(); // editing ends
        EXPECT_EQ(box.value(), c.value) << c.typed;
        const int digits = c.maximum > 0xFF ? 3 : 2;
        EXPECT_EQ(box.text(),
                  "0x" + QString::number(c.value, 16).toUpper().rightJustified(digits, u'0'))
            << c.typed;
    }
}

TEST(DecSpinEdit, KeepsTypedAndSetValuesInsideItsRange) {
    struct Case {
        const char* typed;
        int value;
    };
    // A fifth 9 would pass 10000 and is refused, while "10000" has just as many digits and is
    // accepted. "0" can be typed but becomes 1 in the end. In "-5" the sign is refused, so the 5
    // replaces the selected 400.
    const Case cases[] = {
        {"250", 250}, {"0", 1},  {"10000", 10000}, {"99999", 9999}, // the fifth 9 is refused
        {"\b", 400},  {"-5", 5},                                    // a sign cannot be typed
    };
    for (const Case& c : cases) {
        TDecSpinEdit box(1, 10000);
        box.setValue(400);
        auto* edit = box.findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        TypeOver(box, *edit, QString::fromLatin1(c.typed));
        box.interpretText();
        EXPECT_EQ(box.value(), c.value) << c.typed;
        EXPECT_EQ(box.text(), QString::number(c.value)) << c.typed;
    }
    TDecSpinEdit box(1, 10000);
    // Values set by the program do not go through the keys, so the limits are checked separately
    // for them.
    box.setValue(0);
    EXPECT_EQ(box.value(), 1);
    box.setValue(123456);
    EXPECT_EQ(box.value(), 10000);
}

namespace {

// Configured as the sysex editor of the main window.
struct SysexEdit {
    TAffixEdit edit;
    int validations = 0;
    QStringList changes;
    // The handlers are connected last, so the configuration adds nothing to the counters. They
    // hold a pointer to this object, which therefore has to stay where it was created.
    SysexEdit() {
        edit.SetPrefix("F0");
        edit.SetSuffix("F7");
        edit.SetUpperCase(true);
        edit.SetValidChars("0123456789ABCDEFabcdef");
        edit.SetPlaceholder("F0 .. F7");
        edit.resize(300, 24);
        // The handler answers through its bool reference. It accepts whole bytes only, at least
        // one: "7E7F" is valid, while "7E7" and the empty text are not.
        QObject::connect(&edit, &TAffixEdit::validate, [this](const QString& t, bool& valid) {
            ++validations;
            valid = t.size() >= 2 && t.size() % 2 == 0;
        });
        QObject::connect(&edit, &TAffixEdit::textChanged,
                         [this](const QString& t) { changes << t; });
    }
    // Appends, unlike TypeOver: end(false) drops the selection and puts the cursor behind the
    // text. Keys go straight to the inner edit.
    void Type(const QString& keys) {
        edit.Edit()->selectAll();
        edit.Edit()->end(false);
        for (QChar c : keys) {
            QKeyEvent press(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(edit.Edit(), &press);
        }
    }
    // The background a user sees, in the empty part of the edit.
    QRgb Background() {
        // Takes a pixel near the right end, away from the text, which starts at the left. A text
        // that filled the 300-pixel control would spoil the reading.
        const QImage img = Grab(edit);
        const QRect r = edit.Edit()->geometry();
        return img.pixel(r.right() - 2, r.center().y());
    }
};

} // namespace

TEST(AffixEdit, ShowsPrefixAndSuffixAndTakesOnlyItsCharactersInUpperCase) {
    SysexEdit s;
    EXPECT_EQ(s.edit.findChild<QLabel*>("lblPrefix")->text(), "F0");
    EXPECT_EQ(s.edit.findChild<QLabel*>("lblSuffix")->text(), "F7");
    struct Case {
        const char* typed;
        const char* text;
    };
    // A refused character is skipped and typing goes on after it: in "a b1g2F" the space and the g
    // drop out, leaving AB12F.
    const Case cases[] = {
        {"7e", "7E"},
        {"a b1g2F", "AB12F"},
        {"xyz", ""},
        {"0xF7", "0F7"},
    };
    for (const Case& c : cases) {
        // Needed because Type appends; otherwise each case would start with the text of the one
        // before.
        s.edit.setText({});
        s.Type(QString::fromLatin1(c.typed));
        EXPECT_EQ(s.edit.text(), c.text) << c.typed;
    }
    s.edit.setText("f0f7"); // the program's text is upper-cased too
    EXPECT_EQ(s.edit.text(), "F0F7");
}

TEST(AffixEdit, APatternLimitsTheWholeText) {
    TAffixEdit edit;
    // The pattern judges the text as it would be after the key: the a is refused, the 3 completes
    // "123", and the 4 would make a fourth digit.
    edit.SetValidRegex(QRegularExpression("[0-9]{0,3}"));
    edit.Edit()->setFocus();
    for (QChar c : QStringLiteral("12a34")) {
        QKeyEvent press(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(edit.Edit(), &press);
    }
    EXPECT_EQ(edit.text(), "123");
}

TEST(AffixEdit, EveryChangeAndLosingTheFocusValidateAndTheErrorColourFollows) {
    SysexEdit s;
    // Read from the control before anything is validated, since the normal background depends on
    // the platform's palette.
    const QRgb normal = s.Background();
    EXPECT_TRUE(s.edit.IsValid()); // valid until told otherwise
    // If the normal colour equalled the error colour, the comparisons below would prove nothing.
    EXPECT_NE(normal, qRgb(0xFF, 0x80, 0x00));

    struct Step {
        const char* what;
        std::function<void()> act;
        bool valid;
    };
    // Each step works on the text left by the one before: the typed F turns 7E7 into 7E7F, and the
    // 0 makes it 7E7F0.
    const Step steps[] = {
        {"program sets 3 characters", [&] { s.edit.setText("7E7"); }, false},
        {"user types a fourth", [&] { s.Type("F"); }, true},
        {"user types a fifth", [&] { s.Type("0"); }, false},
        {"program empties it", [&] { s.edit.setText({}); }, false},
        {"program sets 2", [&] { s.edit.setText("00"); }, true},
    };
    for (const Step& st : steps) {
        const int before = s.validations;
        st.act();
        // Exactly one validation per change, whether it comes from the program or from a key;
        // asking twice would fail as well.
        EXPECT_EQ(s.validations, before + 1) << st.what;
        EXPECT_EQ(s.edit.IsValid(), st.valid) << st.what;
        EXPECT_EQ(s.Background(), st.valid ? normal : qRgb(0xFF, 0x80, 0x00)) << st.what;
    }
    EXPECT_EQ(s.changes, QStringList({"7E7", "7E7F", "7E7F0", "", "00"}));

    // A handler that changes its mind is asked again when the focus leaves.
    const int before = s.validations;
    // Setting the colour must not validate by itself, as only one validation is allowed between
    // here and the check below.
    s.edit.SetErrorColor(QColor(255, 0, 0));
    // Qt calls handlers in the order they were connected and both write the same bool, so this
    // refusal overrides the first handler's approval of "00". The text stays as it is, so only the
    // loss of focus can bring the refusal out.
    QObject::connect(&s.edit, &TAffixEdit::validate, [](const QString&, bool& v) { v = false; });
    // The event is sent by hand, so the test needs neither a visible window nor the real keyboard
    // focus.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(s.edit.Edit(), &out);
    EXPECT_EQ(s.validations, before + 1);
    EXPECT_FALSE(s.edit.IsValid());
    EXPECT_EQ(s.Background(), qRgb(255, 0, 0));
}

TEST(AffixEdit, PlaceholderInItalicsOnlyWhileEmptyInTheControlsFont) {
    SysexEdit s;
    // The font is set on the outer control and has to reach the inner edit without wiping out the
    // italics that the empty text calls for.
    s.edit.setFont(QFont("Courier New", 8));
    EXPECT_EQ(s.edit.Edit()->placeholderText(), "F0 .. F7");
    EXPECT_TRUE(s.edit.Edit()->font().italic());
    EXPECT_EQ(s.edit.Edit()->font().family(), "Courier New");
    // The switch between italic and upright must change the style alone, so the family is checked
    // again afterwards.
    s.edit.setText("12");
    EXPECT_FALSE(s.edit.Edit()->font().italic());
    EXPECT_EQ(s.edit.Edit()->font().family(), "Courier New");
    s.edit.setText({});
    EXPECT_TRUE(s.edit.Edit()->font().italic());
}

TEST(AffixEdit, EnterIsPassedOn) {
    SysexEdit s;
    int entered = 0;
    QObject::connect(&s.edit, &TAffixEdit::returnPressed, [&] { ++entered; });
    // The key goes to the inner edit and must come out as one signal of the outer control. The
    // text is still empty, so Enter is passed on without any input.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QCoreApplication::sendEvent(s.edit.Edit(), &enter);
    EXPECT_EQ(entered, 1);
}
