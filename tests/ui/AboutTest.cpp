/*
 * Builds the about box in-process and checks it from outside: its children are found by object
 * name, then their texts, fonts, palette colours and pixmaps are compared with fixed values or
 * with the App* functions. Each test makes its own box, so no state passes from one to the next.
 * Where time matters, a test lets Qt's event loop run, through WaitFor or the box's own exec(),
 * under a 10 s limit that turns a hang into a failure. The last test is disabled by default and
 * writes a picture instead.
 */
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>

#include "app/AppInfo.h"
#include "ui/frmAbout.h"

using namespace sonvedra;

namespace {

// Passing the markup through a document drops the tags, so a title coloured in parts compares as
// one word.
QString Plain(const QString& richText) {
    QTextDocument doc;
    doc.setHtml(richText);
    return doc.toPlainText();
}

QColor TextColour(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

// Runs the event loop until `done` holds or 10 s have passed; returns `done`.
template <typename F> bool WaitFor(F done) {
    QEventLoop loop;
    QTimer poll, limit;
    // The lambda borrows `loop` and `done` by reference; the connection ends with `poll`, a local
    // too, so it never outlives them.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(5);
    limit.setSingleShot(true);
    limit.start(10000);
    // A condition that already holds skips the loop. The last call decides the result, so one that
    // comes true just as the limit strikes still counts.
    if (!done()) loop.exec();
    return done();
}

} // namespace

TEST(AboutBox, IsAFixedCaptionedBoxWithoutSystemButtonsOnTheGradient) {
    TfmAbout box;
    EXPECT_EQ(box.windowTitle(), "A propos...");
    EXPECT_EQ(box.size(), QSize(305, 193));
    // Equal minimum and maximum sizes are what keep the user from resizing the box.
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    const Qt::WindowFlags flags = box.windowFlags();
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    // The mask is non-zero as soon as one of these hints is set, so a single check covers them
    // all.
    EXPECT_FALSE(flags & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint));
    EXPECT_EQ(box.font().family(), "Arial");
    EXPECT_EQ(box.font().pointSize(), 8);

    // grab() renders the box without showing it. The size is asserted first because the corner
    // pixels read below, the last at (304, 192), must lie inside the image.
    const QImage img = box.grab().toImage();
    ASSERT_EQ(img.size(), QSize(305, 193));
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(0, 255, 255));   // aqua
    EXPECT_EQ(QColor(img.pixel(304, 192)), QColor(0, 0, 255)); // blue

    auto* icon = box.findChild<QLabel*>("imgIcon");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->geometry(), QRect(16, 16, 32, 32));
    EXPECT_FALSE(icon->pixmap().isNull());

    auto* ok = box.findChild<QPushButton*>("btnOK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
}

TEST(AboutBox, ShowsTitleCaptionsAndTheBuildsVersionValues) {
    TfmAbout box;
    auto* title = box.findChild<QLabel*>("lblTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(Plain(title->text()), "Sonvedra");
    EXPECT_TRUE(title->text().contains("#ff0000")); // part red
    EXPECT_TRUE(title->text().contains("#000000")); // part black
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(title->font().pointSize(), 18);
    EXPECT_TRUE(title->alignment() & Qt::AlignRight);
    auto* subtitle = box.findChild<QLabel*>("lblSubtitle");
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->text(), "Testeur MIDI rapide");
    EXPECT_TRUE(subtitle->alignment() & Qt::AlignRight);

    struct Row {
        const char* captionName;
        const char* caption;
        const char* valueName;
        QString value;
    };
    const Row rows[] = {
        {"lblVersion", "Version :", "lblVersionValue", AppVersion()},
        {"lblCopyright", "Copyright :", "lblCopyrightValue", AppCopyright()},
        {"lblComments", "Commentaires :", "lblCommentsValue", AppComments()},
    };
    for (const Row& r : rows) {
        auto* caption = box.findChild<QLabel*>(r.captionName);
        auto* value = box.findChild<QLabel*>(r.valueName);
        ASSERT_NE(caption, nullptr) << r.captionName;
        ASSERT_NE(value, nullptr) << r.valueName;
        EXPECT_EQ(caption->text(), r.caption);
        EXPECT_EQ(TextColour(caption), QColor(128, 0, 0)) << r.captionName; // maroon
        // Without this, an empty label would match an empty value in the next check.
        EXPECT_FALSE(r.value.isEmpty()) << r.valueName;
        EXPECT_EQ(value->text(), r.value);
        EXPECT_EQ(TextColour(value), QColor(255, 255, 0)) << r.valueName; // yellow
    }
    for (int i = 1; i <= 3; ++i) {
        auto* bullet = box.findChild<QLabel*>(QStringLiteral("imgBullet%1").arg(i));
        ASSERT_NE(bullet, nullptr) << i;
        EXPECT_FALSE(bullet->pixmap().isNull()) << i;
    }
    auto* thanks = box.findChild<QLabel*>("lblThanks");
    ASSERT_NE(thanks, nullptr);
    EXPECT_EQ(thanks->text(), "Remerciements");
    EXPECT_EQ(TextColour(thanks), QColor(192, 192, 192)); // silver
    EXPECT_NE(box.findChild<QWidget*>("bvlSeparator"), nullptr);
}

TEST(AboutBox, TheTickerScrollsThreeThankYouLinesUntilTheBoxIsAskedToClose) {
    const QStringList lines = TfmAbout::CreditLines();
    ASSERT_EQ(lines.size(), 3);
    for (const QString& l : lines)
        EXPECT_TRUE(l.startsWith("- ")) << l.toStdString();

    TfmAbout box;
    auto* ticker = box.findChild<TCreditsTicker*>("tkrCredits");
    ASSERT_NE(ticker, nullptr);
    for (const QString& l : lines)
        EXPECT_TRUE(ticker->Text().contains(l)) << l.toStdString();
    const QPalette pal = ticker->palette();
    EXPECT_EQ(pal.color(QPalette::WindowText), QColor(0, 255, 255)); // aqua
    EXPECT_EQ(pal.color(QPalette::Window), QColor(0, 0, 255));       // on blue

    EXPECT_TRUE(ticker->IsRunning()); // from creation on, shown or not
    box.show();
    // The ticker has been running since creation, so its offset may already have moved; the waits
    // measure from here, not from zero.
    const int start = ticker->Offset();
    EXPECT_TRUE(WaitFor([&] { return ticker->Offset() != start; }));
    // A second wait shows that scrolling goes on after the first move; >= allows for a poll that
    // misses the exact step.
    EXPECT_TRUE(
        WaitFor([&] { return ticker->Offset() >= start + 2 * TCreditsTicker::StepPixels; }));

    box.close();
    EXPECT_FALSE(ticker->IsRunning());
}

TEST(AboutBox, CanBeOpenedAgainAndAgainAndClosesOnOk) {
    for (int round = 0; round < 2; ++round) {
        TfmAbout box;
        auto* ok = box.findChild<QPushButton*>("btnOK");
        ASSERT_NE(ok, nullptr);
        // A zero timer fires only once events are handled, so the click arrives inside exec(),
        // which blocks until the box closes.
        QTimer::singleShot(0, ok, &QPushButton::click);
        // With the box as context, the timer dies with it at the end of the round and cannot reach
        // a later one.
        QTimer::singleShot(10000, &box, &QDialog::reject); // never hang: fails the check below
        EXPECT_EQ(box.exec(), QDialog::Accepted) << "round " << round;
        EXPECT_FALSE(box.findChild<TCreditsTicker*>("tkrCredits")->IsRunning());
        EXPECT_EQ(box.findChild<QLabel*>("lblVersionValue")->text(), AppVersion());
    }
}

// Renders the box, for the documentation (run from the source folder):
//   SONVEDRA_SCREENSHOT=docs/about.png ui_tests --gtest_also_run_disabled_tests
//   --gtest_filter='*RenderAboutScreenshot*'
TEST(AboutBox, DISABLED_RenderAboutScreenshot) {
    TfmAbout box;
    box.show();
    // Handles the events that show() left pending before the picture is taken.
    QCoreApplication::processEvents();
    const QString path = qEnvironmentVariableIsSet("SONVEDRA_SCREENSHOT")
                             ? qEnvironmentVariable("SONVEDRA_SCREENSHOT")
                             : QStringLiteral("about.png");
    EXPECT_TRUE(box.grab().save(path)) << path.toStdString();
}
