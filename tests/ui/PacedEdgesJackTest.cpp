// Paced sending at its edges, heard by a JACK peer that dates every byte by its frame: the
// clock, continuous sending and the bulk sender hand each message over ahead of its moment,
// and none of that may show at the click that starts or stops them.
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "JackWindowFixture.h"
#include "SendTestSupport.h"
#include "midi/MidiType.h"
#include "support/JackPeer.h"
#include "ui/AppWindows.h"
#include "ui/frmSendBulk.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

class PacedEdgesJackTest : public JackWindowFixture {
protected:
    void SetUp() override {
        JackWindowFixture::SetUp();
        peer = std::make_unique<JackPeer>(ClientName("EdgesPeer"));
        ASSERT_EQ(peer->Error(), "");
        StartOnJack();
        Choose(ui->cbMIDIOut, peer->InName());
        period = int32_t(peer->BufferSize());
        rate = int32_t(peer->SampleRate());
    }

    void PumpFor(int ms) {
        QElapsedTimer t;
        t.start();
        PumpUntil([&] { return t.elapsed() >= ms; }, ms + 1000);
    }

    // The frame of a marker (Active Sensing) sent at once, straight to the port, next to a
    // click: the peer's own clock, whatever the scheduling of either thread. What the output
    // wrote in the cycle of the click and in the next (the one a withdrawal reaches first)
    // may still be heard: a period's grain. A message handed over ahead and not taken back
    // would come up to the whole send-ahead (40 ms) later: half of it is the bound, for a
    // machine busy with other work.
    uint32_t Mark() { return MarkFrame(PutMark()); }
    // The same in two steps, for a click between them: the put, then its frame once heard.
    std::size_t PutMark() {
        const std::size_t seen = peer->ReceivedEvents().size();
        MidiOutPorts[1]->PutShort(0xFE, 0, 0);
        return seen;
    }
    uint32_t MarkFrame(std::size_t seen) {
        for (int i = 0; i < 1000; ++i) {
            const auto events = peer->ReceivedEvents();
            for (std::size_t k = seen; k < events.size(); ++k)
                if (events[k].Bytes == Bytes{0xFE}) return events[k].Frame;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the marker was not heard";
        return peer->LastCycleStart();
    }
    int32_t Slack() const { return rate / 50; }

    // Frames of the events heard (markers aside), relative to `click`.
    std::vector<int32_t> Since(uint32_t click, const Bytes* only = nullptr) const {
        std::vector<int32_t> at;
        for (const auto& e : peer->ReceivedEvents())
            if (e.Bytes != Bytes{0xFE} && (!only || e.Bytes == *only))
                at.push_back(int32_t(e.Frame - click));
        return at;
    }

    void ToTempo480() {
        ui->rbSendOther->click();
        for (int click = 0; click < 13; ++click)
            Click(ui->lblMidiClock);
        ASSERT_EQ(ui->lblMidiClock->text(), QStringLiteral("480 BPM"));
    }

    TfmSendBulk& Bulk() const { return windows->SendBulkWindow(); }
    QPushButton* BulkButton(const char* name) const {
        return Bulk().findChild<QPushButton*>(QLatin1String(name));
    }

    std::unique_ptr<JackPeer> peer;
    int32_t period = 0;
    int32_t rate = 0;
};

TEST_F(PacedEdgesJackTest, TheClockStopsAtTheUntickAndStartsAgainAtTheTick) {
    ToTempo480();
    ui->cbMidiClock->click();
    PumpFor(300);
    ui->cbMidiClock->click();
    const uint32_t click = Mark();
    PumpFor(200);

    const Bytes tick{0xF8};
    const std::vector<int32_t> at = Since(click, &tick);
    ASSERT_GE(at.size(), 40u);
    EXPECT_LT(at.back(), Slack()) << "frames after the click's cycle";
    EXPECT_GT(at.back(), -rate / 50) << "the clock ran until the click";
    // Counted as they left: the ticks taken back are not.
    EXPECT_EQ(int(at.size()), MidiOutCount);

    // Unticked and ticked again at once: the new grid begins at the click, not after the
    // ticks the untick took back, so no gap longer than a clock period (and the slack) shows.
    ui->cbMidiClock->click();
    PumpFor(200);
    const std::size_t before = Since(click, &tick).size();
    ui->cbMidiClock->click();
    ui->cbMidiClock->click();
    PumpFor(200);
    ui->cbMidiClock->click();
    const std::vector<int32_t> all = Since(click, &tick);
    ASSERT_GT(all.size(), before + 30);
    int32_t gap = 0;
    for (std::size_t k = before + 1; k < all.size(); ++k)
        gap = std::max(gap, all[k] - all[k - 1]);
    const int32_t clockPeriod = rate * 60 / (480 * 24);
    EXPECT_LT(gap, clockPeriod + Slack()) << "the new grid began after the ticks taken back";
}

// The first message of a run leaves at the click, and the grid starts there.
TEST_F(PacedEdgesJackTest, TheFirstMessageOfARunLeavesAtTheClick) {
    struct Case {
        const char* name;
        std::function<void()> start; // returns when the run has ended
        std::function<void()> stop;
    };
    const Case cases[] = {
        {"continuous sending", [&] { ui->btnMidiSendContinuous->click(); },
         [&] { ui->btnMidiSendContinuous->click(); }},
        {"bulk run", [&] { BulkButton("btnSendBulkStart")->click(); },
         [&] { BulkButton("btnSendBulkStop")->click(); }},
    };
    // Short intervals: the program's line from its clock to the server's frames may move by
    // up to 2000 ppm while it follows cycles that begin late (a busy machine), a frame in 10 ms.
    ui->edMidiSendDelayBeforeNoteOn->setValue(10);
    ui->edMidiSendDelayBeforeNoteOff->setValue(10);
    Bulk().findChild<QSpinBox*>(QStringLiteral("edLoopDelay"))->setValue(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PumpFor(50);
        QTimer::singleShot(250, window.get(), c.stop);
        const uint64_t xruns = peer->Xruns();
        const std::size_t before = Since(0).size();
        const std::size_t seen = PutMark();
        c.start();
        const uint32_t click = MarkFrame(seen);
        PumpFor(100);
        std::vector<int32_t> at = Since(click);
        at.erase(at.begin(), at.begin() + long(before));
        ASSERT_GE(at.size(), 2u);
        EXPECT_GE(at[0], 0);
        EXPECT_LT(at[0], Slack()) << "the first message came late";
        // Due two periods after the click, the first is written at its frame, not at the start
        // of a later cycle: the grid's first interval is whole. (An xrun, a cycle missed on a
        // busy machine, sends what was due in it with the next.)
        if (peer->Xruns() == xruns) {
            EXPECT_NEAR(at[1] - at[0], rate / 100, 2) << "the grid starts with the first";
        }
    }
}

// With "Horodater", a paced message's line is stamped with the moment it left, not with its
// hand-over 40 ms before.
TEST_F(PacedEdgesJackTest, APacedMessagesStampIsItsDeparture) {
    ui->cbDTflag->setChecked(true);
    ui->edMidiSendDelayBeforeNoteOn->setValue(200);
    ui->edMidiSendDelayBeforeNoteOff->setValue(200);
    std::optional<int64_t> departedUs;
    int64_t shownUs = 0;
    QString line;
    QTime shownAt;
    SendWatch watch(*window);
    watch.onSend = [&](int n) {
        if (n != 2) return; // the second: handed over well ahead of its moment
        line = LastLine();
        ui->btnMidiSendContinuous->click();
    };
    ui->btnMidiSendContinuous->click();
    // Nothing follows it: the departure known last is its own, once its cycle has run.
    PumpUntil([&] { return (departedUs = MidiOutPorts[1]->LastDepartureUs()).has_value(); }, 500);
    shownUs = SteadyNowUs();
    shownAt = QTime::currentTime();
    ASSERT_TRUE(departedUs.has_value()) << "no departure known";
    ASSERT_TRUE(line.endsWith(QStringLiteral("[Midi-Out] - 80 3C 00"))) << line.toStdString();
    const QTime stamp = QTime::fromString(line.mid(1, 12), QStringLiteral("hh:mm:ss:zzz"));
    ASSERT_TRUE(stamp.isValid()) << line.toStdString();
    const QTime departure = shownAt.addMSecs(-int((shownUs - *departedUs) / 1000));
    EXPECT_LE(std::abs(departure.msecsTo(stamp)), 3)
        << "stamp " << stamp.toString("hh:mm:ss.zzz").toStdString() << ", departure "
        << departure.toString("hh:mm:ss.zzz").toStdString();
}

// Stop and Pause of a bulk run, and the close query: nothing handed over ahead is heard after
// the click. A resumed run sends what its pause took back: every message once, in order.
TEST_F(PacedEdgesJackTest, NothingIsHeardAfterStopPauseOrTheClose) {
    enum class TClick { Stop, Pause, PauseThenResume, Close };
    struct Case {
        const char* name;
        TClick click;
    };
    const Case cases[] = {
        {"stop", TClick::Stop},
        {"pause", TClick::Pause},
        {"pause, then resume", TClick::PauseThenResume},
        {"close", TClick::Close}, // last: the window is gone after it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = Since(0).size();
        // Several messages ahead at once: each is due 10 ms after the one before.
        Bulk().findChild<QSpinBox*>(QStringLiteral("edLoopDelay"))->setValue(10);
        if (c.click == TClick::Close) {
            ToTempo480();
            ui->cbMidiClock->click();
        }
        uint32_t click = 0;
        QTimer::singleShot(300, window.get(), [&] {
            // After the click but the close, which leaves no port to mark.
            if (c.click == TClick::Close) click = Mark();
            switch (c.click) {
            case TClick::Stop:
                BulkButton("btnSendBulkStop")->click();
                click = Mark();
                break;
            case TClick::Pause:
            case TClick::PauseThenResume:
                BulkButton("btnSendBulkPause")->click();
                click = Mark();
                QTimer::singleShot(200, window.get(), [&] {
                    if (c.click == TClick::Pause) {
                        const std::size_t heard = peer->ReceivedEvents().size();
                        BulkButton("btnSendBulkStop")->click();
                        PumpFor(50);
                        EXPECT_EQ(peer->ReceivedEvents().size(), heard) << "after the pause";
                        return;
                    }
                    BulkButton("btnSendBulkStart")->click();
                    QTimer::singleShot(200, window.get(),
                                       [&] { BulkButton("btnSendBulkStop")->click(); });
                });
                break;
            case TClick::Close: window->close(); break;
            }
        });
        BulkButton("btnSendBulkStart")->click();
        PumpFor(150);

        std::vector<Bytes> heard;
        std::vector<int32_t> at;
        std::size_t k = 0;
        for (const auto& e : peer->ReceivedEvents()) {
            if (e.Bytes == Bytes{0xFE} || k++ < before || e.Bytes == Bytes{0xF8}) continue;
            heard.push_back(e.Bytes);
            at.push_back(int32_t(e.Frame - click));
        }
        ASSERT_GE(heard.size(), 10u);
        for (std::size_t i = 0; i < heard.size(); ++i)
            ASSERT_EQ(heard[i], (Bytes{0xB0, 0x00, uint8_t(i)})) << "message " << i;
        if (c.click == TClick::PauseThenResume) {
            EXPECT_GT(at.back(), rate / 10) << "the resumed run went on";
        } else {
            EXPECT_LT(at.back(), Slack()) << "frames after the click's cycle";
            EXPECT_GT(at.back(), -rate / 20) << "the run went on until the click";
        }
        if (c.click == TClick::Close) {
            const Bytes tick{0xF8};
            const std::vector<int32_t> ticks = Since(click, &tick);
            ASSERT_FALSE(ticks.empty());
            EXPECT_LT(ticks.back(), Slack()) << "a tick after the close";
        }
    }
}

} // namespace
