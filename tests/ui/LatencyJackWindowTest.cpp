// The latency window over a private JACK server.
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <optional>

#include "JackWindowFixture.h"
#include "ToolWindows.h"
#include "support/JackCable.h"
#include "support/JackPeer.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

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
    // The window knows it: a shorter one would be counted impossible, never the minimum.
    EXPECT_EQ(stats.FloorUs(), periodUs);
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

} // namespace
