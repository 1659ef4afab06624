// The MIDI clock heard by a JACK peer that dates every byte by its frame: its ticks keep to
// their grid while the window's thread is held up.
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "JackWindowFixture.h"
#include "support/JackPeer.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

class ClockJackTest : public JackWindowFixture {};

// At 480 BPM (192 ticks a second: 250 frames at 48 kHz) with the window's thread blocked 20 ms
// in every 100 ms: each tick still lands on its frame.
TEST_F(ClockJackTest, TicksKeepTheirFramesWhileTheWindowIsHeldUp) {
    JackPeer peer(ClientName("ClockPeer"));
    ASSERT_EQ(peer.Error(), "");
    StartOnJack();
    Choose(ui->cbMIDIOut, peer.InName());
    ui->rbSendOther->click();                // the clock's controls show in the Autre mode
    for (int click = 0; click < 13; ++click) // the thirteenth click applies 480 BPM
        Click(ui->lblMidiClock);
    ASSERT_EQ(ui->lblMidiClock->text(), QStringLiteral("480 BPM"));

    QTimer blocker;
    QObject::connect(&blocker, &QTimer::timeout,
                     [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    blocker.start(100);
    ui->cbMidiClock->click();
    QElapsedTimer run;
    run.start();
    PumpUntil([&] { return run.elapsed() >= 2000; }, 3000);
    ui->cbMidiClock->click();
    blocker.stop();
    PumpUntil([&] { return run.elapsed() >= 2200; }, 1000); // the ticks sent ahead go out

    std::vector<uint32_t> frames;
    for (const auto& event : peer.ReceivedEvents())
        if (event.Bytes == Bytes{0xF8}) frames.push_back(event.Frame);
    ASSERT_GE(frames.size(), 300u);
    const double period = peer.SampleRate() * 60.0 / (480 * 24);
    std::size_t within = 0;
    int32_t shortest = INT32_MAX;
    for (std::size_t k = 1; k < frames.size(); ++k) {
        const int32_t gap = int32_t(frames[k] - frames[k - 1]);
        shortest = std::min(shortest, gap);
        if (std::abs(gap - period) <= 1.0) ++within;
    }
    const double share = double(within) / double(frames.size() - 1);
    // Every tick is heard.
    EXPECT_EQ(frames.size(), std::size_t(MidiOutCount));
    // An xrun (a cycle our client missed: likely on a busy machine, with a server without
    // real-time rights) sends the ticks of the missed cycle together in the next: the clock
    // then keeps its grid but not every interval.
    if (peer.Xruns() == 0) {
        EXPECT_GE(share, 0.99) << within << " of " << frames.size() - 1 << " within a frame";
        EXPECT_GT(shortest, 0) << "two ticks in one frame";
    } else {
        // Most intervals still are the period.
        std::vector<int32_t> gaps;
        for (std::size_t k = 1; k < frames.size(); ++k)
            gaps.push_back(int32_t(frames[k] - frames[k - 1]));
        std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
        EXPECT_NEAR(gaps[gaps.size() / 2], period, 1.0) << peer.Xruns() << " xruns";
    }
}

} // namespace
