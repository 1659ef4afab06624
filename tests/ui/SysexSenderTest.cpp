// The system-exclusive sender: the typed part between F0 and F7 and its validation, the test
// frames of the "Outils" menu, the loop test and the hidden "Debug Out" sequence.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QRadioButton>
#include <QTimer>

#include "MainWindowFixture.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/loopback/LoopbackBackend.h"
#include "ui/AffixEdit.h"
#include "ui/ControlTag.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

// ShowsError compares this with the edit's base colour for exact equality, so a slightly different
// orange in the form counts as no error shown.
const QColor ErrorColour(0xFF, 0x80, 0x00);

// Each byte becomes two upper-case digits, padded with a zero: F0 0A gives "F0 0A" with the
// default separator, as in a log line, and "F00A" with an empty one, as in the edit. No bytes give
// an empty string.
QString HexText(const Bytes& bytes, const QString& separator = QStringLiteral(" ")) {
    QStringList parts;
    for (uint8_t b : bytes)
        parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(separator);
}

class SysexSenderTest : public MainWindowFixture {
protected:
    TAffixEdit* Edit() { return ui->edSysex; }
    // Names the Active group outright, so the answer does not depend on whether the test window
    // has the focus.
    bool ShowsError() {
        return Edit()->palette().color(QPalette::Active, QPalette::Base) == ErrorColour;
    }

    // The Autre mode as the mode handler leaves it: the sysex controls enabled.
    void OtherMode() {
        ui->rbSendOther->setChecked(true);
        // setChecked emits toggled but not clicked, so the controls are enabled by hand here. A
        // disabled button ignores click(), and a test would then see nothing sent whatever the
        // typed part is.
        for (QWidget* w :
             std::initializer_list<QWidget*>{ui->lblSysex, ui->edSysex, ui->btnSendSysex})
            w->setEnabled(true);
    }

    // Goes to the line edit inside the TAffixEdit, not to the outer widget. Both the press and the
    // release are delivered, so it does not matter which of the two the form reacts to. sendEvent
    // returns after the event is handled, so the outcome can be checked at once.
    void PressEnter() {
        QLineEdit* inner = Edit()->Edit();
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent e(type, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(inner, &e);
        }
    }
};

// ---- Typed part ----------------------------------------------------------------------------

TEST_F(SysexSenderTest, TheButtonAndEnterSendTheValidPartAlone) {
    Start({"Keys"}, {"Synth"});
    OtherMode();
    struct Case {
        QString typed;
        QString shown;
        Bytes frame; // empty: invalid, nothing sent
    };
    // "7e" shows that the edit turns digits to upper case. "ABC" and "A" have an odd number of
    // digits, which leaves half a byte over. The empty part would make the bare frame F0 F7 and is
    // refused as well.
    const Case cases[] = {
        // Nothing is removed from a part that has its own F0 and F7.
        {"F0F7", "F0F7", {0xF0, 0xF0, 0xF7, 0xF7}},
        {"1234", "1234", {0xF0, 0x12, 0x34, 0xF7}},
        {"7e", "7E", {0xF0, 0x7E, 0xF7}},
        {"ABC", "ABC", {}},
        {"A", "A", {}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // The text, flag and colour are read right after this with no events handled between, so
        // the validation has to run within the text change itself.
        Edit()->setText(c.typed);
        EXPECT_EQ(Edit()->text(), c.shown);
        const bool valid = !c.frame.empty();
        // The edit's tag is the validity flag: 1 for a part that can be sent, 0 for one that
        // cannot.
        EXPECT_EQ(Tag(Edit()), valid ? 1 : 0);
        EXPECT_EQ(ShowsError(), !valid);
        for (const char* how : {"button", "Enter"}) {
            SCOPED_TRACE(how);
            // Cleared for each way of sending, so that Enter is not judged by the frame the button
            // sent.
            script->ClearSent();
            const QStringList before = Lines();
            // Compared as a std::string because == on two char pointers would compare addresses,
            // not text.
            if (how == std::string("button"))
                ui->btnSendSysex->click();
            else
                PressEnter();
            EXPECT_EQ(Sent(), valid ? std::vector<Bytes>{c.frame} : std::vector<Bytes>{});
            if (valid)
                EXPECT_EQ(LastLine(), "[Midi-Out] - " + HexText(c.frame));
            else
                EXPECT_EQ(Lines(), before);
        }
    }
}

TEST_F(SysexSenderTest, OutsideTheAutreModeTheValidationChangesNothing) {
    Start({"Keys"}, {"Synth"});
    // The test rests on the window starting in Note mode; the first two changes below are made
    // without choosing a mode.
    ASSERT_TRUE(ui->rbSendNote->isChecked());
    // Invalid while in Note mode: no error colour, the flag stays 0.
    Edit()->setText(QStringLiteral("ABC"));
    EXPECT_FALSE(ShowsError());
    EXPECT_EQ(Tag(Edit()), 0);
    // Valid while in Note mode: the flag stays 0 and nothing is sent.
    Edit()->setText(QStringLiteral("1234"));
    EXPECT_EQ(Tag(Edit()), 0);
    ui->btnSendSysex->click();
    EXPECT_TRUE(Sent().empty());

    // A flag of 1 set in the Autre mode survives a change made in Note mode; the part, no
    // longer sendable, is not sent.
    OtherMode();
    // One whole byte, so the flag becomes 1. "123" below has an odd number of digits and would
    // bring it back to 0 if it were validated, so a flag still at 1 shows that the validation did
    // not run.
    Edit()->setText(QStringLiteral("12"));
    ASSERT_EQ(Tag(Edit()), 1);
    ui->rbSendNote->setChecked(true);
    Edit()->setText(QStringLiteral("123"));
    EXPECT_EQ(Tag(Edit()), 1);
    EXPECT_FALSE(ShowsError());
    // The flag is still 1 here, so the flag alone cannot be what holds the send back.
    ui->btnSendSysex->click();
    EXPECT_TRUE(Sent().empty());
}

// The longest part fills a frame of 65535 bytes; one byte more is refused whole, not cut.
TEST_F(SysexSenderTest, APartTooLongForOneFrameIsKeptAndRefused) {
    Start({"Keys"}, {"Synth"});
    OtherMode();
    // Two digits per byte, less the F0 and F7 the sender adds: 131066 digits make 65533 bytes, and
    // the frame comes to 65535.
    const QString longest = QString(2 * (65535 - 2), QLatin1Char('1'));
    Edit()->setText(longest);
    ASSERT_EQ(Tag(Edit()), 1);
    ui->btnSendSysex->click();
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 65535u);
    EXPECT_EQ(sent[0].front(), 0xF0);
    // The last byte of the payload, made of the digits "11"; F7 follows at index 65534. A frame
    // cut or shifted by one byte fails here or on the next check.
    EXPECT_EQ(sent[0][65533], 0x11);
    EXPECT_EQ(sent[0].back(), 0xF7);

    script->ClearSent();
    // Two digits more are one byte more: 65534 in the part, 65536 in the frame.
    Edit()->setText(longest + QStringLiteral("22"));
    // Checked before the flag because a QLineEdit cuts text at its maximum length, 32767
    // characters by default. A text cut back to the longest valid part would be accepted and sent
    // without its end.
    EXPECT_EQ(Edit()->text().size(), longest.size() + 2) << "the edit cut the text";
    EXPECT_EQ(Tag(Edit()), 0);
    EXPECT_TRUE(ShowsError());
    ui->btnSendSysex->click();
    EXPECT_TRUE(Sent().empty());
}

TEST_F(SysexSenderTest, NothingGoesOutOnAClosedPort) {
    Start({"Keys"}, {"Synth"});
    OtherMode();
    // A valid part in the right mode, so the closed port is the only thing left to stop the send.
    Edit()->setText(QStringLiteral("1234"));
    CloseMidiOut(1);
    const QStringList before = Lines();
    ui->btnSendSysex->click();
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Lines(), before);
    // An absolute value, not a difference: it needs the counter to be at 0 when the test begins.
    EXPECT_EQ(MidiOutCount, 0);
}

// ---- Test frames ---------------------------------------------------------------------------

TEST_F(SysexSenderTest, TestFramesGoOutWholeAndSwitchToTheAutreMode) {
    Start({"Keys"}, {"Synth"});
    // 7 runs of 00 to 7F, then 00 to 7D, framed.
    Bytes frame1024{0xF0};
    // 7 × 128 + 126 = 1022 bytes, and F0 and F7 make 1024. The last run stops at 7D for that
    // reason.
    for (int run = 0; run < 8; ++run)
        for (int b = 0; b <= (run < 7 ? 0x7F : 0x7D); ++b)
            frame1024.push_back(uint8_t(b));
    frame1024.push_back(0xF7);
    struct Case {
        QAction* action;
        Bytes frame;
    };
    const Case cases[] = {
        {ui->ActSysexSendFrame16,
         {0xF0, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
          0xF7}},
        {ui->ActSysexSeenFrame1024, frame1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.size());
        // Back to Note mode in each round; otherwise the second action would find the Autre mode
        // already chosen and its switch would go untested.
        ui->rbSendNote->setChecked(true);
        script->ClearSent();
        c.action->trigger();
        EXPECT_TRUE(ui->rbSendOther->isChecked());
        // Compared with a list of one frame, so a frame sent in pieces or sent twice fails too.
        ASSERT_EQ(Sent(), std::vector<Bytes>{c.frame});
        // The payload stays in the edit, caret at its start, flag set.
        EXPECT_EQ(Edit()->text(),
                  HexText(Bytes(c.frame.begin() + 1, c.frame.end() - 1), QString()));
        // QLineEdit leaves the caret at the end after setText, so 0 means the action moved it back
        // to show the start of a long payload.
        EXPECT_EQ(Edit()->Edit()->cursorPosition(), 0);
        EXPECT_EQ(Tag(Edit()), 1);
        EXPECT_EQ(LastLine(), "[Midi-Out] - " + HexText(c.frame));
    }
    // Every other action sends a frame of the length its caption names.
    const std::pair<QAction*, std::size_t> others[] = {
        {ui->ActSysexSendFrame32, 32},   {ui->ActSysexSendFrame64, 64},
        {ui->ActSysexSendFrame128, 128}, {ui->ActSysexSeenFrame256, 256},
        {ui->ActSysexSeenFrame384, 384}, {ui->ActSysexSeenFrame512, 512},
    };
    // These are checked by length and caption alone, not by content, and run in the Autre mode the
    // loop above left.
    for (const auto& [action, length] : others) {
        script->ClearSent();
        action->trigger();
        const std::vector<Bytes> sent = Sent();
        ASSERT_EQ(sent.size(), 1u) << length;
        EXPECT_EQ(sent[0].size(), length);
        EXPECT_TRUE(action->text().contains(QString::number(length)));
    }
}

// ---- Loop test -----------------------------------------------------------------------------

// Answers what reaches the output with scripted input, as a device on a cable would.
class ScriptedEcho {
public:
    // Looks each millisecond for new messages on output device 0 and injects the answer on
    // `input`; an empty answer stands for silence. It works from a timer, so replies arrive only
    // while events are handled, which the loop test must do as it waits.
    ScriptedEcho(ScriptService& script, uint32_t input, std::function<Bytes(const Bytes&)> answer)
        : script_(script), input_(input), answer_(std::move(answer)) {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const std::vector<Bytes> sent = script_.Sent(0);
            // seen_ counts the messages already answered, so each gets one reply, in order, even
            // when several went out between two ticks. Clearing the sent list during the echo's
            // life would leave the count ahead and new messages unanswered.
            for (; seen_ < sent.size(); ++seen_) {
                const Bytes reply = answer_(sent[seen_]);
                if (!reply.empty()) script_.Inject(input_, reply);
            }
        });
        timer_.start();
    }

private:
    ScriptService& script_;
    uint32_t input_;
    std::function<Bytes(const Bytes&)> answer_;
    std::size_t seen_ = 0;
    QTimer timer_;
};

TEST_F(SysexSenderTest, LoopTestNeedsBothNotesBackUnchanged) {
    const auto same = [](const Bytes& b) { return b; };
    struct Case {
        const char* name;
        uint32_t input;
        bool paused;
        std::function<Bytes(const Bytes&)> answer;
        const char* result;
    };
    // The notes sent are 90 3C 40 and 80 3C 40. The failing answers each miss by one thing: no
    // reply, no second reply, velocity 41 for 40, or the same data bytes 3C 40 inside a sysex
    // frame.
    const Case cases[] = {
        {"both back on MIDI In 1", 0, false, same, "Test boucle : OK."},
        {"both back on MIDI In 2", 1, false, same, "Test boucle : OK."},
        {"log paused", 0, true, same, "Test boucle : OK."},
        {"nothing back", 0, false, [](const Bytes&) { return Bytes{}; },
         "Test boucle : Pas de réponse !"},
        {"only the first note back", 0, false,
         [](const Bytes& b) { return b[0] == 0x90 ? b : Bytes{}; },
         "Test boucle : Pas de réponse !"},
        {"other velocity", 0, false,
         [](const Bytes& b) {
             return Bytes{b[0], b[1], 0x41};
         },
         "Test boucle : Pas de réponse !"},
        {"a sysex instead", 0, false,
         [](const Bytes&) {
             return Bytes{0xF0, 0x3C, 0x40, 0xF7};
         },
         "Test boucle : Pas de réponse !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start({"Keys", "Pads"}, {"Synth"});
        // With the log paused the verdict must still be reached, and the lines checked below must
        // still appear.
        if (c.paused) ui->btnRxPause->click();
        ScriptedEcho echo(*script, c.input, c.answer);
        ui->ActToolsLoopTest->trigger();
        // Read straight after the trigger, so the action must return only once its verdict is
        // logged.
        const QStringList lines = Lines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.front(), "Test boucle...");
        EXPECT_EQ(lines.back(), QString::fromUtf8(c.result));
        EXPECT_TRUE(lines.contains("[Midi-Out] - 90 3C 40"));
        // Expected in every case, even with nothing back: the second note goes out whether or not
        // the first was answered.
        EXPECT_TRUE(lines.contains("[Midi-Out] - 80 3C 40"));
        // Must hold after a failure as after a success, so that a test that got no reply does not
        // stay armed.
        EXPECT_FALSE(window->LoopTestArmed());
        // Each case gets a window of its own. The framework calls TearDown once more after the
        // test body, so it has to bear being called again.
        TearDown();
    }
}

TEST_F(SysexSenderTest, LoopTestPassesThroughTheLoopback) {
    StartOnLoopback();
    ASSERT_EQ(ui->cbMIDIIn1->currentText(), platform::LoopbackDeviceName);
    ASSERT_EQ(ui->cbMIDIOut->currentText(), platform::LoopbackDeviceName);
    ui->ActToolsLoopTest->trigger();
    EXPECT_EQ(Lines().front(), "Test boucle...");
    EXPECT_EQ(LastLine(), "Test boucle : OK.");
}

TEST_F(SysexSenderTest, LoopTestStopsAtAFailingFirstSend) {
    Start({"Keys"}, {"Synth"});
    CloseMidiOut(1);
    ui->ActToolsLoopTest->trigger();
    // The whole log is compared: after the failed first send there is neither a second note nor a
    // verdict.
    EXPECT_EQ(Lines(), QStringList{"Test boucle..."});
    EXPECT_TRUE(Sent().empty());
}

// ---- Debug Out -----------------------------------------------------------------------------

class DebugOutTest : public SysexSenderTest {
protected:
    // Every wait, with the number of messages sent on all devices when it began.
    struct Wait {
        uint32_t ms;
        std::size_t sentBefore;
        bool operator==(const Wait&) const = default;
    };
    std::vector<Wait> waits;

    // Counts devices 0 to devices - 1; pass the number of outputs given to Start, or sends to the
    // later ones go unseen.
    std::size_t SentAll(uint32_t devices) {
        std::size_t n = 0;
        for (uint32_t d = 0; d < devices; ++d)
            n += script->Sent(d).size();
        return n;
    }
    // Replaces the window's wait with one that notes the call and returns at once; the full
    // sequence would otherwise take 15 seconds. Call it after Start, since it sets a member of the
    // window.
    void RecordWaits(uint32_t devices) {
        window->DebugOutWait = [this, devices](uint32_t ms) {
            waits.push_back({ms, SentAll(devices)});
        };
    }
    // Clicks "Debug Out"; returns the texts of the message boxes shown meanwhile, each closed.
    QStringList ClickDebugOut() {
        QStringList boxes;
        QTimer closer;
        closer.setInterval(5);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        // Started before the click because a modal box keeps click() from returning: the timer has
        // to fire in the box's own event loop to read and close it.
        closer.start();
        ui->Button1->click();
        return boxes;
    }
    const Bytes programChange{0xC0, 0x01};
    const Bytes noteOn{0x90, 0x40, 0x64};
    const Bytes noteOff{0x80, 0x40, 0x00};
};

TEST_F(DebugOutTest, PlaysANoteOnEachOfTheFirstFiveDevices) {
    Start({"Keys"}, {"A", "B", "C", "D", "E", "F"});
    EXPECT_FALSE(ui->Button1->isVisible());
    RecordWaits(6);
    const QStringList before = Lines();
    EXPECT_TRUE(ClickDebugOut().isEmpty());

    // Two seconds before each device and one between its note on and note off. For the first
    // device that gives {2000, 0} and {1000, 2}, then {2000, 3} before the second; the last entry
    // is {1000, 14}, with no wait after the fifth device.
    std::vector<Wait> expected{{2000, 0}};
    for (std::size_t d = 0; d < 5; ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(script->Sent(uint32_t(d)), (std::vector<Bytes>{programChange, noteOn, noteOff}));
        expected.push_back({1000, 3 * d + 2});
        if (d < 4) expected.push_back({2000, 3 * d + 3});
    }
    EXPECT_TRUE(script->Sent(5).empty());
    EXPECT_EQ(waits, expected);
    // Straight to the port: no line, no count; the port stays on the last device.
    EXPECT_EQ(Lines(), before);
    EXPECT_EQ(MidiOutCount, 0);
    EXPECT_EQ(MidiOutPorts[1]->DeviceID(), 4u);
    EXPECT_TRUE((MidiOutPorts[1]->State() == MidiOutputState::mosOpen));
}

TEST_F(DebugOutTest, AFailingDeviceStopsTheSequenceWithError) {
    struct Case {
        const char* name;
        std::vector<std::string> outputs;
        std::function<void(ScriptService&)> fault;
    };
    const Case cases[] = {
        {"only two devices", {"A", "B"}, [](ScriptService&) {}},
        {"the third does not open",
         {"A", "B", "C", "D", "E"},
         [](ScriptService& s) { s.Unplug(false, 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start({"Keys"}, c.outputs);
        // Applied after Start, so the window opens with all its devices and meets the fault only
        // during the sequence.
        c.fault(*script);
        // The waits are not compared here; recording them just keeps the sequence from really
        // waiting.
        RecordWaits(uint32_t(c.outputs.size()));
        EXPECT_EQ(ClickDebugOut(), QStringList{"error"});
        for (uint32_t d = 0; d < 2; ++d)
            EXPECT_EQ(script->Sent(d), (std::vector<Bytes>{programChange, noteOn, noteOff})) << d;
        // Two devices with three messages each. The total takes in the devices after the failing
        // one, so going on to the fourth would show.
        EXPECT_EQ(SentAll(uint32_t(c.outputs.size())), 6u);
        EXPECT_FALSE((MidiOutPorts[1]->State() == MidiOutputState::mosOpen));
        TearDown();
        waits.clear();
    }
}

} // namespace
