// The latency window driven through the real ports: a run over the loopback device, a run
// where nothing comes back, Stop, and a run without an output port.
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProgressBar>
#include <QSpinBox>
#include <algorithm>
#include <numeric>
#include <optional>

#include "MainWindowFixture.h"
#include "ToolWindows.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

// Drives the latency window from Start to its results over the main window's real MIDI ports. A
// test first starts the main window, either on the loopback device, which brings messages back, or
// on scripted devices, which record what is sent and answer nothing by themselves. It then opens
// the latency window with a message count and a timeout, clicks Start and pumps events, because
// the run advances only from the event loop. The outcome is read from the probe's state and
// statistics, the form and the recorded messages.
class LatencyWindowTest : public MainWindowFixture {
protected:
    TfmLatency* Open(int count, int timeoutMs) { return OpenLatency(*window, count, timeoutMs); }
};

TEST_F(LatencyWindowTest, LoopbackRunReturnsEveryMessage) {
    StartOnLoopback();
    TfmLatency* w = Open(200, 500);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Form(*w).lblFigureValues->text().count(QStringLiteral("—")), 6) << "no figures yet";
    const int32_t loggedBefore = MidiIn1Count;
    Form(*w).btnStart->click();
    // The wait suits a run whose replies do return: 200 losses of 500 ms each would take 100 s and
    // fail here.
    ASSERT_TRUE(PumpUntil([&] { return !w->Running(); }, 30000));

    const TLatencyStats& stats = w->Probe().Stats();
    EXPECT_EQ(w->Probe().State(), TLatencyProbe::TState::Finished);
    EXPECT_EQ(stats.Sent(), 200u);
    EXPECT_EQ(stats.Returned(), 200u);
    EXPECT_EQ(stats.Lost(), 0u);
    ExpectPlausible(stats);
    EXPECT_EQ(Form(*w).pbRun->value(), 200);
    const std::vector<uint32_t>& bars = Form(*w).pnlHistogram->Histogram().Counts;
    EXPECT_EQ(std::accumulate(bars.begin(), bars.end(), 0u), 200u) << "the histogram shows the run";
    EXPECT_FALSE(Form(*w).lblFigureValues->text().contains(QStringLiteral("—")));

    // The monitor logged every reply as usual.
    EXPECT_EQ(MidiIn1Count - loggedBefore, 200);
    // Status byte 90 is a Note On on the first channel, the kind of message the probe sends.
    EXPECT_TRUE(LastLine().startsWith(QStringLiteral("[MIDI-In1] - 90 ")))
        << LastLine().toStdString();

    Form(*w).btnCopy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), stats.ReportText());
    EXPECT_TRUE(Form(*w).btnStart->isEnabled());
    EXPECT_FALSE(Form(*w).btnStop->isEnabled());
}

TEST_F(LatencyWindowTest, NothingComesBackEveryMessageIsLostAfterItsTimeout) {
    Start({"Keys"}, {"Synth"});
    TfmLatency* w = Open(5, 40);
    ASSERT_NE(w, nullptr);
    QElapsedTimer clock;
    clock.start();
    Form(*w).btnStart->click();
    // The click returns at once: the run goes on from the event loop.
    EXPECT_TRUE(w->Running());
    EXPECT_EQ(w->Probe().Stats().Sent(), 0u);
    EXPECT_FALSE(Form(*w).btnStart->isEnabled());
    bool otherEventsRan = false;
    // Due after 10 ms, well inside the 200 ms run, so it fires in time only if the run leaves the
    // event loop free.
    QTimer::singleShot(10, [&] { otherEventsRan = true; });
    ASSERT_TRUE(PumpUntil([&] { return !w->Running(); }));
    EXPECT_TRUE(otherEventsRan);
    EXPECT_GE(clock.elapsed(), 5 * 40);

    EXPECT_EQ(w->Probe().Stats().Lost(), 5u);
    EXPECT_EQ(w->Probe().Stats().Returned(), 0u);
    EXPECT_FALSE(w->Probe().Stats().Figures());
    // Note number i goes with velocity i + 1. A velocity of 0 would make the message a Note Off by
    // MIDI convention.
    const std::vector<Bytes> expected = {
        {0x90, 0, 1}, {0x90, 1, 2}, {0x90, 2, 3}, {0x90, 3, 4}, {0x90, 4, 5}};
    EXPECT_EQ(Sent(), expected) << "one Note On at a time, each after the previous timed out";
}

TEST_F(LatencyWindowTest, StopEndsTheRunAtOnce) {
    Start({"Keys"}, {"Synth"});
    TfmLatency* w = Open(1000, 200);
    ASSERT_NE(w, nullptr);
    // Looks the handle up again at each call, so the three readings stay right even if the port
    // gets another handle.
    auto pace = [] { return MidiInPorts[1]->Handle()->Pace(); };
    EXPECT_EQ(pace(), InputNoticePace);
    Form(*w).btnStart->click();
    EXPECT_EQ(pace(), std::chrono::microseconds(0)) << "each reply is taken as it comes";
    // Stop has to be clicked while the first message is still waiting, that is, within its 200 ms.
    ASSERT_TRUE(PumpUntil([&] { return Sent().size() == 1; }));
    Form(*w).btnStop->click();
    EXPECT_FALSE(w->Running());
    EXPECT_EQ(pace(), InputNoticePace);
    EXPECT_EQ(w->Probe().State(), TLatencyProbe::TState::Stopped);
    EXPECT_TRUE(Form(*w).btnStart->isEnabled());
    // No timeout comes later and nothing more goes out.
    QElapsedTimer clock;
    clock.start();
    // 400 ms is twice the timeout, enough for a late timeout or a second message to show up.
    PumpUntil([&] { return clock.elapsed() > 400; });
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(w->Probe().Stats().Sent(), 0u) << "the message out is counted neither way";
}

TEST_F(LatencyWindowTest, WithoutAnOutputTheRunEndsWithTheReason) {
    Start({"Keys"}, {});
    TfmLatency* w = Open(10, 100);
    ASSERT_NE(w, nullptr);
    Form(*w).btnStart->click();
    // No events are pumped after the click, so the failed send must end the run within the click
    // itself.
    EXPECT_FALSE(w->Running());
    EXPECT_TRUE(Form(*w).lblStatus->text().startsWith(QStringLiteral("Envoi impossible")))
        << Form(*w).lblStatus->text().toStdString();
    EXPECT_TRUE(Form(*w).btnStart->isEnabled());
}

// Renders the window after a loopback run, for the documentation (run from the source folder):
//   SONVEDRA_SCREENSHOT=docs/latency.png ui_tests --gtest_also_run_disabled_tests
//   --gtest_filter='*RenderLatencyScreenshot*'
TEST_F(LatencyWindowTest, DISABLED_RenderLatencyScreenshot) {
    StartOnLoopback();
    TfmLatency* w = Open(1000, 500);
    ASSERT_NE(w, nullptr);
    Form(*w).btnStart->click();
    ASSERT_TRUE(PumpUntil([&] { return !w->Running(); }, 60000));
    QCoreApplication::processEvents();
    const QString path = qEnvironmentVariableIsSet("SONVEDRA_SCREENSHOT")
                             ? qEnvironmentVariable("SONVEDRA_SCREENSHOT")
                             : QStringLiteral("latency.png");
    EXPECT_TRUE(w->grab().save(path)) << path.toStdString();
}

} // namespace
