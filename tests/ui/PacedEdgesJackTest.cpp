// Paced sending at its edges, heard by a JACK peer that dates every byte by its frame: the
// clock, continuous sending and the bulk sender hand each message over ahead of its moment,
// and none of that may show at the click that starts or stops them.
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <cstdint>
#include <functional>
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

    // The frame of the click: the first frame of the peer's cycle in progress. What the
    // output wrote in that cycle and in the next (the one a withdrawal reaches first, on a
    // busy machine) may still be heard: a period's grain either way. A message handed over
    // ahead and not taken back would come up to 40 ms (1920 frames) later.
    uint32_t ClickFrame() const { return peer->LastCycleStart(); }
    int32_t Slack() const { return 3 * period; }

    // Frames of the events heard, relative to `click`.
    std::vector<int32_t> Since(uint32_t click, const Bytes* only = nullptr) const {
        std::vector<int32_t> at;
        for (const auto& e : peer->ReceivedEvents())
            if (!only || e.Bytes == *only) at.push_back(int32_t(e.Frame - click));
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

TEST_F(PacedEdgesJackTest, NoClockTickIsHeardAfterTheUntick) {
    ToTempo480();
    ui->cbMidiClock->click();
    PumpFor(300);
    const uint32_t click = ClickFrame();
    ui->cbMidiClock->click();
    PumpFor(200);

    const Bytes tick{0xF8};
    const std::vector<int32_t> at = Since(click, &tick);
    ASSERT_GE(at.size(), 40u);
    EXPECT_LT(at.back(), Slack()) << "frames after the click's cycle";
    EXPECT_GT(at.back(), -rate / 50) << "the clock ran until the click";
    // Counted as they left: the ticks taken back are not.
    EXPECT_EQ(int(at.size()), MidiOutCount);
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
    ui->edMidiSendDelayBeforeNoteOn->setValue(100);
    ui->edMidiSendDelayBeforeNoteOff->setValue(100);
    Bulk().findChild<QSpinBox*>(QStringLiteral("edLoopDelay"))->setValue(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PumpFor(50);
        const std::size_t before = peer->ReceivedEvents().size();
        QTimer::singleShot(250, window.get(), c.stop);
        const uint32_t click = ClickFrame();
        c.start();
        PumpFor(100);
        std::vector<int32_t> at = Since(click);
        at.erase(at.begin(), at.begin() + long(before));
        ASSERT_GE(at.size(), 2u);
        EXPECT_GE(at[0], 0);
        EXPECT_LT(at[0], Slack()) << "the first message came late";
        // Due when it was handed over, the first is written in the next cycle.
        EXPECT_NEAR(at[1] - at[0], rate / 10, period) << "the grid starts with the first";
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
        departedUs = MidiOutPorts[1]->LastDepartureUs();
        shownUs = SteadyNowUs();
        shownAt = QTime::currentTime();
        line = LastLine();
        ui->btnMidiSendContinuous->click();
    };
    ui->btnMidiSendContinuous->click();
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
        const std::size_t before = peer->ReceivedEvents().size();
        // Several messages ahead at once: each is due 10 ms after the one before.
        Bulk().findChild<QSpinBox*>(QStringLiteral("edLoopDelay"))->setValue(10);
        if (c.click == TClick::Close) {
            ToTempo480();
            ui->cbMidiClock->click();
        }
        uint32_t click = 0;
        QTimer::singleShot(300, window.get(), [&] {
            click = ClickFrame();
            switch (c.click) {
            case TClick::Stop: BulkButton("btnSendBulkStop")->click(); break;
            case TClick::Pause:
            case TClick::PauseThenResume:
                BulkButton("btnSendBulkPause")->click();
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
        const auto events = peer->ReceivedEvents();
        for (std::size_t k = before; k < events.size(); ++k) {
            if (events[k].Bytes == Bytes{0xF8}) continue;
            heard.push_back(events[k].Bytes);
            at.push_back(int32_t(events[k].Frame - click));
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
