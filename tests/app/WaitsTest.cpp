// The waits of the user-interface thread: how long they last, the events they handle, the
// close that ends them.
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include "FakeMainView.h" // PumpUntil
#include "app/Waits.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

// Two of the tests raise AppClosing, which outlives a single test. The state is reset on both
// sides because a flag left raised would make later waits return at once.
class WaitTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAppState(); }
    void TearDown() override { ResetAppState(); }
};

TEST_F(WaitTest, DelayLastsLongerThanAskedAndKeepsHandlingEvents) {
    bool handled = false;
    QMetaObject::invokeMethod(
        qApp, [&] { handled = true; }, Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    DelayMs(30, true);
    // elapsed() drops the fraction of a millisecond, so the strict comparison needs at least 31
    // whole milliseconds.
    EXPECT_GT(clock.elapsed(), 30);
    EXPECT_TRUE(handled);

    handled = false;
    QMetaObject::invokeMethod(
        qApp, [&] { handled = true; }, Qt::QueuedConnection);
    clock.restart();
    DelayMs(5, false);
    EXPECT_GT(clock.elapsed(), 5);
    EXPECT_FALSE(handled) << "without pumping, nothing is handled";
    // The queued lambda writes to `handled` by reference, so it must be delivered before this
    // local goes out of scope.
    QCoreApplication::processEvents();
}

TEST_F(WaitTest, DelayIsNotCutShortByTheClose) {
    // Fires about 5 ms into the 40 ms delay, which can only happen because the delay handles
    // events.
    QTimer::singleShot(5, [] { AppClosing.Raise(); });
    QElapsedTimer clock;
    clock.start();
    DelayMs(40, true);
    EXPECT_TRUE(AppClosing);
    EXPECT_GT(clock.elapsed(), 40);
}

TEST_F(WaitTest, WaitLastsAtLeastTheTimeAndHandlesEvents) {
    int handled = 0;
    QTimer::singleShot(5, [&] { ++handled; });
    QElapsedTimer clock;
    clock.start();
    WaitMs(25);
    EXPECT_GE(clock.elapsed(), 25);
    EXPECT_EQ(handled, 1);
}

TEST_F(WaitTest, ZeroWaitHandlesTheWaitingEventsOnce) {
    bool handled = false;
    QMetaObject::invokeMethod(
        qApp, [&] { handled = true; }, Qt::QueuedConnection);
    WaitMs(0);
    EXPECT_TRUE(handled);
}

TEST_F(WaitTest, CloseEndsARunningWaitAndEveryLaterOne) {
    // A close requested from inside the wait, as a nested handler would.
    QTimer::singleShot(10, [] { AppClosing.Raise(); });
    QElapsedTimer clock;
    clock.start();
    // Ten minutes are asked and five allowed, so only the close can explain an early return, even
    // on a slow machine.
    WaitMs(600000);
    EXPECT_TRUE(AppClosing);
    EXPECT_LT(clock.elapsed(), 300000) << "the wait did not end with the close";

    bool handled = false;
    QMetaObject::invokeMethod(
        qApp, [&] { handled = true; }, Qt::QueuedConnection);
    WaitMs(600000);
    WaitMs(0);
    EXPECT_FALSE(handled) << "a wait after the close returns at once";
    QCoreApplication::processEvents();
}

TEST_F(WaitTest, NestedWaitsEachLastTheirTime) {
    QElapsedTimer inner;
    bool innerDone = false;
    // The inner wait runs on top of the outer one's stack: started about 1 ms in, it holds the
    // outer return until about 31 ms, though only 10 were asked. PumpUntil covers a timer that
    // fires only after the outer wait is over.
    QTimer::singleShot(1, [&] {
        inner.start();
        WaitMs(30);
        innerDone = inner.elapsed() >= 30;
    });
    QElapsedTimer outer;
    outer.start();
    WaitMs(10);
    EXPECT_GE(outer.elapsed(), 10);
    EXPECT_TRUE(PumpUntil([&] { return innerDone; }));
}

} // namespace
