// A paced window: a burst of changes draws at most once per interval, and the last change is
// always drawn.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/RepaintPacer.h"

using namespace sonvedra;

namespace {

// Counts its paintings and remembers the text it last drew.
class CountingLabel : public QLabel {
public:
    using QLabel::QLabel;
    int paints = 0;
    QString drawn;

protected:
    void paintEvent(QPaintEvent* e) override {
        ++paints;
        drawn = text();
        QLabel::paintEvent(e);
    }
};

void HandleEventsFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(RepaintPacer, ABurstIsDrawnAtMostOncePerIntervalAndItsLastStateIsDrawn) {
    struct Case {
        const char* name;
        bool paced;
    };
    int paints[2] = {0, 0};
    for (const Case c : {Case{"unpaced", false}, Case{"paced", true}}) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* label = new CountingLabel(QStringLiteral("0"), &window);
        (new QVBoxLayout(&window))->addWidget(label);
        constexpr int Interval = 40;
        if (c.paced) new TRepaintPacer(&window, Interval);
        window.show();
        HandleEventsFor(2 * Interval);
        label->paints = 0;

        QElapsedTimer clock;
        clock.start();
        for (int i = 1; i <= 100; ++i) {
            label->setText(QString::number(i));
            HandleEventsFor(2); // as a sending loop does between messages
        }
        HandleEventsFor(2 * Interval);
        const qint64 spent = clock.elapsed();
        EXPECT_EQ(label->drawn.toStdString(), "100");
        paints[c.paced] = label->paints;
        if (c.paced) {
            EXPECT_LE(label->paints, spent / Interval + 2);
        }

        // After a quiet spell a change is drawn at once; one right after it is held back,
        // and drawn once the interval is over even though nothing else happens.
        label->setText(QStringLiteral("a"));
        QCoreApplication::processEvents();
        EXPECT_EQ(label->drawn.toStdString(), "a");
        label->setText(QStringLiteral("b"));
        QCoreApplication::processEvents();
        HandleEventsFor(2 * Interval);
        EXPECT_EQ(label->drawn.toStdString(), "b");
    }
    EXPECT_GT(paints[0], 2 * paints[1]) << "without pacing, changes are drawn as they come";
}

} // namespace
