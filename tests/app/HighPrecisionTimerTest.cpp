// The high-precision timer: ticks on the owner's thread on a fixed grid, catch-up after a
// busy owner, and stops, changes and destruction that take effect at once without deadlock.
// Bounds on time are generous: the machine running the tests may be loaded.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/HighPrecisionTimer.h"

using namespace sonvedra;
using namespace std::chrono_literals;
using Clock = THighPrecisionTick::Clock;

namespace {

// Handles events until `done` holds, sleeping between them; false after `limitMs`.
bool PumpUntil(const std::function<bool()>& done, int limitMs = 10000) {
    QDeadlineTimer deadline(limitMs);
    QTimer wake; // ends each wait below now and then to look at the deadline
    wake.start(5);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void PumpFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

Clock::duration Period(double hz) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / hz));
}

class HighPrecisionTimerTest : public ::testing::Test {
protected:
    struct Run {
        THighPrecisionTick tick;
        Clock::time_point at;
        bool onOwnerThread;
    };

    // Records every tick, then runs `then` (if any) inside the handler.
    void Record(std::function<void(const THighPrecisionTick&)> then = {}) {
        timer->SetOnTimer([this, then](const THighPrecisionTick& tick) {
            runs->push_back({tick, Clock::now(), QThread::currentThread() == qApp->thread()});
            if (then) then(tick);
        });
    }
    std::size_t Count() const { return runs->size(); }
    bool WaitForCount(std::size_t n, int limitMs = 10000) {
        return PumpUntil([&] { return runs->size() >= n; }, limitMs);
    }
    // The ticks of one grid are numbered 1, 2, 3 ... each due on time and run no earlier.
    static void ExpectGrid(const std::vector<Run>& grid, double hz) {
        for (std::size_t i = 0; i < grid.size(); ++i) {
            const THighPrecisionTick& t = grid[i].tick;
            EXPECT_EQ(t.N, i + 1);
            EXPECT_EQ(t.Start, grid.front().tick.Start);
            const double offset = std::chrono::duration<double>(t.Due - t.Start).count();
            EXPECT_NEAR(offset, double(t.N) / hz, 1e-6) << "tick " << t.N;
            EXPECT_GE(grid[i].at, t.Due) << "tick " << t.N << " ran early";
            EXPECT_TRUE(grid[i].onOwnerThread);
        }
    }

    // Shared so that a handler outliving its timer still has somewhere to write.
    std::shared_ptr<std::vector<Run>> runs = std::make_shared<std::vector<Run>>();
    std::unique_ptr<THighPrecisionTimer> timer = std::make_unique<THighPrecisionTimer>();
};

TEST_F(HighPrecisionTimerTest, TicksRunOnTheOwnerThreadOnAFixedGrid) {
    constexpr double hz = 100;
    Record();
    timer->SetFrequency(hz);
    EXPECT_FALSE(timer->Enabled());
    const Clock::time_point before = Clock::now();
    timer->SetEnabled(true);
    const Clock::time_point after = Clock::now();
    EXPECT_TRUE(timer->Enabled());
    PumpFor(500);
    timer->SetEnabled(false);
    const Clock::time_point stopped = Clock::now();

    ASSERT_FALSE(runs->empty());
    EXPECT_GE(runs->front().tick.Start, before);
    EXPECT_LE(runs->front().tick.Start, after);
    ExpectGrid(*runs, hz);
    // No more ticks than the grid holds by the stop, and not far fewer (about 50 expected).
    const auto gridPoints = (stopped - runs->front().tick.Start) / Period(hz);
    EXPECT_LE(int64_t(Count()), int64_t(gridPoints));
    EXPECT_GE(Count(), 25u);
}

TEST_F(HighPrecisionTimerTest, LateTicksComeBackToBackAfterTheOwnerWasBlocked) {
    constexpr double hz = 50; // 20 ms
    Clock::time_point blockEnd;
    Record([&](const THighPrecisionTick& tick) {
        if (tick.N == 1) {
            std::this_thread::sleep_for(500ms); // 25 periods with the UI thread held
            blockEnd = Clock::now();
        }
    });
    timer->SetFrequency(hz);
    timer->SetEnabled(true);
    ASSERT_TRUE(WaitForCount(35));
    timer->SetEnabled(false);

    ExpectGrid(*runs, hz); // none dropped, none early
    std::size_t backlog = 0;
    Clock::time_point lastBacklogRun;
    for (const Run& r : *runs) {
        if (r.tick.N == 1 || r.tick.Due > blockEnd) continue;
        ++backlog;
        lastBacklogRun = r.at;
        EXPECT_GE(r.at, blockEnd);
    }
    EXPECT_GE(backlog, 24u);
    // Delivered back to back, not spread over the grid again (which would take 480 ms).
    EXPECT_LT(lastBacklogRun - blockEnd, 240ms);
}

TEST_F(HighPrecisionTimerTest, NoTickRunsAfterAStop) {
    Record();
    timer->SetFrequency(1000);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        runs->clear();
        const Clock::time_point started = Clock::now();
        timer->SetEnabled(true);
        ASSERT_TRUE(WaitForCount(3));
        // Hold the UI thread so that a tick is surely handed over and waiting to run.
        std::this_thread::sleep_for(20ms);
        timer->SetEnabled(false);
        const std::size_t atStop = Count();
        PumpFor(50);
        EXPECT_EQ(Count(), atStop);
        EXPECT_EQ(runs->front().tick.N, 1u); // each start begins a new grid
        EXPECT_GE(runs->front().tick.Start, started);
    }
}

TEST_F(HighPrecisionTimerTest, FrequencyChangesTakeEffectAtOnce) {
    Record();
    timer->SetFrequency(0.2); // a five-second sleep, to be cut short
    timer->SetEnabled(true);
    PumpFor(50);
    const Clock::time_point changed = Clock::now();
    timer->SetFrequency(200);
    EXPECT_DOUBLE_EQ(timer->Frequency(), 200.0);
    ASSERT_TRUE(WaitForCount(10, 4000)) << "the sleeping worker was not woken";
    timer->SetEnabled(false);
    ExpectGrid(*runs, 200);
    EXPECT_GE(runs->front().tick.Start, changed);

    // A change while stopped is kept for the next start and starts nothing.
    runs->clear();
    timer->SetFrequency(100);
    EXPECT_FALSE(timer->Enabled());
    PumpFor(60);
    EXPECT_EQ(Count(), 0u);
    timer->SetEnabled(true);
    ASSERT_TRUE(WaitForCount(3));
    timer->SetEnabled(false);
    ExpectGrid(*runs, 100);

    // What is not a frequency is ignored.
    for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        timer->SetFrequency(bad);
        EXPECT_DOUBLE_EQ(timer->Frequency(), 100.0) << bad;
    }
}

TEST_F(HighPrecisionTimerTest, DestructionJoinsWithoutDeadlock) {
    // While a tick waits for the UI thread.
    Record();
    timer->SetFrequency(1000);
    timer->SetEnabled(true);
    ASSERT_TRUE(WaitForCount(3));
    std::this_thread::sleep_for(20ms);
    timer.reset();
    const std::size_t atDestruction = Count();
    PumpFor(50);
    EXPECT_EQ(Count(), atDestruction);

    // While the worker sleeps through a long period: it is woken, not waited for.
    timer = std::make_unique<THighPrecisionTimer>();
    timer->SetFrequency(0.1);
    timer->SetEnabled(true);
    const Clock::time_point before = Clock::now();
    timer.reset();
    EXPECT_LT(Clock::now() - before, 5s);

    // From inside its own handler.
    runs->clear();
    timer = std::make_unique<THighPrecisionTimer>();
    Record([this](const THighPrecisionTick& tick) {
        if (tick.N == 3) timer.reset();
    });
    timer->SetFrequency(500);
    timer->SetEnabled(true);
    ASSERT_TRUE(PumpUntil([this] { return !timer; }));
    PumpFor(50);
    EXPECT_EQ(Count(), 3u);
}

TEST_F(HighPrecisionTimerTest, TheHandlerMayStopOrRetimeItsTimer) {
    Record([this](const THighPrecisionTick& tick) {
        if (tick.N == 3) timer->SetEnabled(false);
    });
    timer->SetFrequency(500);
    timer->SetEnabled(true);
    ASSERT_TRUE(PumpUntil([this] { return !timer->Enabled(); }));
    PumpFor(50);
    EXPECT_EQ(Count(), 3u);

    runs->clear();
    Clock::time_point retimed;
    Record([&](const THighPrecisionTick& tick) {
        if (tick.N == 3 && tick.Due - tick.Start < 10ms) { // the third tick of the 500 Hz grid
            retimed = Clock::now();
            timer->SetFrequency(250);
        }
    });
    timer->SetFrequency(500);
    timer->SetEnabled(true);
    ASSERT_TRUE(WaitForCount(8));
    timer->SetEnabled(false);
    const std::vector<Run> first(runs->begin(), runs->begin() + 3);
    const std::vector<Run> second(runs->begin() + 3, runs->end());
    ExpectGrid(first, 500);
    ExpectGrid(second, 250);
    EXPECT_GE(second.front().tick.Start, retimed);
}

TEST_F(HighPrecisionTimerTest, ANestedEventLoopInTheHandlerGetsNoTick) {
    int depth = 0, deepest = 0;
    Clock::time_point nestedEnd;
    Record([&](const THighPrecisionTick& tick) {
        deepest = std::max(deepest, ++depth);
        if (runs->size() == 1) {
            // A new grid is handed over while the loop below runs; it must wait.
            timer->SetFrequency(400);
            PumpFor(100);
            nestedEnd = Clock::now();
        }
        (void)tick;
        --depth;
    });
    timer->SetFrequency(200);
    timer->SetEnabled(true);
    ASSERT_TRUE(WaitForCount(6));
    timer->SetEnabled(false);
    EXPECT_EQ(deepest, 1);
    EXPECT_GE((*runs)[1].at, nestedEnd);
    // The new grid's late ticks followed back to back, none dropped.
    ExpectGrid(std::vector<Run>(runs->begin() + 1, runs->end()), 400);
}

TEST_F(HighPrecisionTimerTest, AFailingHandlerDoesNotStopTheClock) {
    Record([](const THighPrecisionTick&) { throw std::runtime_error("port closed"); });
    timer->SetFrequency(500);
    timer->SetEnabled(true);
    ASSERT_TRUE(WaitForCount(5));
    timer->SetEnabled(false);
    ExpectGrid(*runs, 500);
}

} // namespace
