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

#include "JackWindowFixture.h"
#include "MainWindowFixture.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/LoopbackBackend.h"
#include "support/JackCable.h"
#include "support/JackPeer.h"
#include "ui/frmLatency.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

TfmLatency* OpenLatency(TfmMain& window, int count, int timeoutMs) {
    Form(window).ActToolsLatency->trigger();
    auto* w = window.findChild<TfmLatency*>();
    EXPECT_NE(w, nullptr);
    if (!w) return nullptr;
    EXPECT_TRUE(w->isVisible());
    Form(*w).seCount->setValue(count);
    Form(*w).seTimeoutMs->setValue(timeoutMs);
    return w;
}

// Figures a run can have: none below zero, in order.
void ExpectPlausible(const TLatencyStats& stats) {
    const auto f = stats.Figures();
    ASSERT_TRUE(f);
    EXPECT_GE(f->MinMs, 0.0);
    EXPECT_LE(f->MinMs, f->MedianMs);
    EXPECT_LE(f->MedianMs, f->P99Ms);
    EXPECT_LE(f->P99Ms, f->MaxMs);
    EXPECT_GE(f->StdDevMs, 0.0);
}

class LatencyWindowTest : public MainWindowFixture {
protected:
    void StartLoopback() {
        std::vector<std::unique_ptr<platform::MidiBackend>> backends;
        backends.push_back(platform::CreateLoopbackBackend());
        StartWithService(std::make_unique<platform::DeviceService>(std::move(backends)));
    }
    TfmLatency* Open(int count, int timeoutMs) { return OpenLatency(*window, count, timeoutMs); }
};

TEST_F(LatencyWindowTest, LoopbackRunReturnsEveryMessage) {
    StartLoopback();
    TfmLatency* w = Open(200, 500);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Form(*w).lblFigureValues->text().count(QStringLiteral("—")), 6) << "no figures yet";
    const int32_t loggedBefore = MidiIn1Count;
    Form(*w).btnStart->click();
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
    QTimer::singleShot(10, [&] { otherEventsRan = true; });
    ASSERT_TRUE(PumpUntil([&] { return !w->Running(); }));
    EXPECT_TRUE(otherEventsRan);
    EXPECT_GE(clock.elapsed(), 5 * 40);

    EXPECT_EQ(w->Probe().Stats().Lost(), 5u);
    EXPECT_EQ(w->Probe().Stats().Returned(), 0u);
    EXPECT_FALSE(w->Probe().Stats().Figures());
    const std::vector<Bytes> expected = {
        {0x90, 0, 1}, {0x90, 1, 2}, {0x90, 2, 3}, {0x90, 3, 4}, {0x90, 4, 5}};
    EXPECT_EQ(Sent(), expected) << "one Note On at a time, each after the previous timed out";
}

TEST_F(LatencyWindowTest, StopEndsTheRunAtOnce) {
    Start({"Keys"}, {"Synth"});
    TfmLatency* w = Open(1000, 200);
    ASSERT_NE(w, nullptr);
    auto pace = [] { return MidiInPorts[1]->Handle()->Pace(); };
    EXPECT_EQ(pace(), InputNoticePace);
    Form(*w).btnStart->click();
    EXPECT_EQ(pace(), std::chrono::microseconds(0)) << "each reply is taken as it comes";
    ASSERT_TRUE(PumpUntil([&] { return Sent().size() == 1; }));
    Form(*w).btnStop->click();
    EXPECT_FALSE(w->Running());
    EXPECT_EQ(pace(), InputNoticePace);
    EXPECT_EQ(w->Probe().State(), TLatencyProbe::TState::Stopped);
    EXPECT_TRUE(Form(*w).btnStart->isEnabled());
    // No timeout comes later and nothing more goes out.
    QElapsedTimer clock;
    clock.start();
    PumpUntil([&] { return clock.elapsed() > 400; });
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(w->Probe().Stats().Sent(), 0u) << "the message out is counted neither way";
}

TEST_F(LatencyWindowTest, WithoutAnOutputTheRunEndsWithTheReason) {
    Start({"Keys"}, {});
    TfmLatency* w = Open(10, 100);
    ASSERT_NE(w, nullptr);
    Form(*w).btnStart->click();
    EXPECT_FALSE(w->Running());
    EXPECT_TRUE(Form(*w).lblStatus->text().startsWith(QStringLiteral("Envoi impossible")))
        << Form(*w).lblStatus->text().toStdString();
    EXPECT_TRUE(Form(*w).btnStart->isEnabled());
}

// Over a private JACK server: the service dates both ends from JACK's frame time.
class LatencyJackTest : public JackWindowFixture {
protected:
    TfmLatency* Open(int count, int timeoutMs) { return OpenLatency(*window, count, timeoutMs); }
    static std::string ClientName(const char* role) {
        return JackWindowFixture::ClientName(std::string("Latency") + role);
    }
    // The window sending through a cable while MIDI In 1 listens to a peer that never
    // answers; null (the test failed) when a client cannot be made.
    TfmLatency* OpenTowardsSilence(int count, int timeoutMs) {
        cable_.emplace(ClientName("Cable"));
        silent_.emplace(ClientName("Silent"));
        EXPECT_EQ(cable_->Error(), "");
        EXPECT_EQ(silent_->Error(), "");
        if (!cable_->Error().empty() || !silent_->Error().empty()) return nullptr;
        StartOnJack();
        Choose(ui->cbMIDIIn1, silent_->OutName());
        Choose(ui->cbMIDIOut, cable_->InName());
        return Open(count, timeoutMs);
    }
    std::optional<JackCable> cable_;
    std::optional<JackPeer> silent_;
};

TEST_F(LatencyJackTest, AThousandRoundTripsThroughACableLoseNothing) {
    JackCable cable(ClientName("Cable"));
    ASSERT_EQ(cable.Error(), "");
    StartOnJack();
    Choose(ui->cbMIDIIn1, cable.OutName());
    Choose(ui->cbMIDIOut, cable.InName());
    TfmLatency* w = Open(1000, 500);
    ASSERT_NE(w, nullptr);
    Form(*w).btnStart->click();
    ASSERT_TRUE(PumpUntil([&] { return !w->Running(); }, 120000));
    const TLatencyStats& stats = w->Probe().Stats();
    EXPECT_EQ(w->Probe().State(), TLatencyProbe::TState::Finished);
    // A round trip is lost only where the server reported losing data (an xrun of a dummy
    // server on a loaded machine), and every one is accounted for.
    const uint64_t transportLosses = MidiInPorts[1] ? MidiInPorts[1]->TransportLosses() : 0;
    EXPECT_EQ(stats.Returned() + stats.Lost(), 1000u);
    EXPECT_LE(stats.Lost(), transportLosses);
    EXPECT_GE(cable.Passed(), stats.Returned());
    EXPECT_LE(cable.Passed(), 1000u);
    ExpectPlausible(stats);
    // Both ends are dated by their frames: no round trip through the cable, which passes a
    // message on in the period it got it, is shorter than the period that brings it back.
    JackPeer server(ClientName("Period"));
    ASSERT_EQ(server.Error(), "");
    const auto periodUs = int64_t(double(server.BufferSize()) * 1e6 / server.SampleRate());
    const auto& trips = stats.RoundTripsUs();
    EXPECT_EQ(std::count_if(trips.begin(), trips.end(), [&](int64_t r) { return r < periodUs; }), 0)
        << "shortest " << *std::min_element(trips.begin(), trips.end()) << " us, period "
        << periodUs << " us";
    EXPECT_EQ(stats.Impossible(), 0u);
}

TEST_F(LatencyJackTest, NothingComesBackEveryMessageIsLostAndTheWindowStaysLive) {
    TfmLatency* w = OpenTowardsSilence(20, 50);
    ASSERT_NE(w, nullptr);
    QElapsedTimer clock;
    clock.start();
    Form(*w).btnStart->click();
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(20);
    ASSERT_TRUE(PumpUntil([&] { return !w->Running(); }, 30000));
    const qint64 elapsed = clock.elapsed();
    EXPECT_GE(elapsed, 20 * 50);
    // A 20 ms timer, held back at most 100 ms at a time on a loaded machine.
    EXPECT_GE(ticks, elapsed / 100) << "other events ran all along the run";
    EXPECT_EQ(w->Probe().Stats().Lost(), 20u);
    EXPECT_EQ(w->Probe().Stats().Returned(), 0u);
    EXPECT_EQ(cable_->Passed(), 20u);
}

TEST_F(LatencyJackTest, StopEndsTheRunAtOnce) {
    TfmLatency* w = OpenTowardsSilence(1000, 200);
    ASSERT_NE(w, nullptr);
    Form(*w).btnStart->click();
    ASSERT_TRUE(PumpUntil([&] { return cable_->Passed() == 1; }));
    Form(*w).btnStop->click();
    EXPECT_FALSE(w->Running());
    EXPECT_EQ(w->Probe().State(), TLatencyProbe::TState::Stopped);
    QElapsedTimer clock;
    clock.start();
    PumpUntil([&] { return clock.elapsed() > 400; });
    EXPECT_EQ(cable_->Passed(), 1u) << "nothing more went out";
    EXPECT_EQ(w->Probe().Stats().Sent(), 0u);
}

// Renders the window after a loopback run, for the documentation (run from the source folder):
//   SONVEDRA_SCREENSHOT=docs/latency.png ui_tests --gtest_also_run_disabled_tests
//   --gtest_filter='*RenderLatencyScreenshot*'
TEST_F(LatencyWindowTest, DISABLED_RenderLatencyScreenshot) {
    StartLoopback();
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
