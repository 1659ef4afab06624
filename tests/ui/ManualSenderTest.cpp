// The manual sender in the main window: the four modes and their remembered bytes, the
// links, the send buttons, continuous sending.
#include <QRadioButton>
#include <QSpinBox>
#include <chrono>

#include "SendTestSupport.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

class ManualSenderTest : public MainWindowFixture {
protected:
    std::array<QSpinBox*, 6> Editors() const {
        return {ui->edData11, ui->edData12, ui->edData13, ui->edData21, ui->edData22, ui->edData23};
    }
    std::array<int, 6> Values() const {
        std::array<int, 6> v{};
        for (std::size_t i = 0; i < 6; ++i)
            v[i] = Editors()[i]->value();
        return v;
    }
};

// ---- Modes ----------------------------------------------------------------------------------

TEST_F(ManualSenderTest, EachModeShowsItsTextsAndGetsItsBytesBackAfterAnotherMode) {
    Start({}, {"Synth"});
    struct Case {
        const char* radio;
        std::array<const char*, 6> labels; // lblData11..13, lblData21..23
        std::array<const char*, 4> texts;  // btnSendData1, btnSendData2, lblDelayBefore1, 2
        std::array<int, 6> defaults;
        bool third, links, clock;
    };
    const Case cases[] = {
        {"rbSendCC",
         {"CC1", "Numéro", "Valeur", "CC2", "Numéro", "Valeur"},
         {"Envoyer CC1", "Envoyer CC2", "Avant CC1", "Avant CC2"},
         {0xB0, 0x01, 0x02, 0xB0, 0x01, 0x02},
         true,
         false,
         false},
        {"rbSendPC",
         {"PC1", "Numéro", "", "PC2", "Numéro", ""},
         {"Envoyer PC1", "Envoyer PC2", "Avant PC1", "Avant PC2"},
         {0xC0, 0x01, 0x00, 0xC0, 0x01, 0x00},
         false,
         false,
         false},
        {"rbSendOther",
         {"DataA1", "DataA2", "DataA3", "DataB1", "DataB2", "DataB3"},
         {"Envoyer DataA", "Envoyer DataB", "Avant DataA", "Avant DataB"},
         {0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00},
         true,
         false,
         true},
        {"rbSendNote",
         {"NoteOn", "Note", "Vélocité", "NoteOff", "Note", "Vélocité"},
         {"Envoyer NoteOn", "Envoyer NoteOff", "Avant NoteOn", "Avant NoteOff"},
         {0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00},
         true,
         true,
         false},
    };
    const char* labelNames[] = {"lblData11", "lblData12", "lblData13",
                                "lblData21", "lblData22", "lblData23"};
    const char* textNames[] = {"btnSendData1", "btnSendData2", "lblDelayBefore1",
                               "lblDelayBefore2"};

    // First visit of each mode: its texts and its default bytes; then an edit of every byte.
    for (std::size_t m = 0; m < std::size(cases); ++m) {
        const Case& c = cases[m];
        SCOPED_TRACE(c.radio);
        Find<QRadioButton>(c.radio)->click();
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_EQ(Find<QLabel>(labelNames[i])->text(), c.labels[i]);
        for (std::size_t i = 0; i < 4; ++i) {
            QWidget* w = Find(textNames[i]);
            const QString text = w->property("text").toString();
            EXPECT_EQ(text, c.texts[i]) << textNames[i];
        }
        EXPECT_EQ(Values(), c.defaults);
        for (QWidget* w :
             {Find("edData13"), Find("edData23"), Find("lblData13"), Find("lblData23")})
            EXPECT_EQ(w->isVisible(), c.third) << w->objectName().toStdString();
        EXPECT_EQ(ui->lblNoteOnOffLink->isVisible(), c.links);
        EXPECT_EQ(ui->lblNotePitchLink->isVisible(), c.links);
        EXPECT_EQ(ui->cbMidiClock->isVisible(), c.clock);
        EXPECT_EQ(ui->lblMidiClock->isVisible(), c.clock);
        for (const char* name : {"lblSysex", "edSysex", "btnSendSysex"})
            EXPECT_EQ(Find(name)->isEnabled(), c.clock) << name;
        for (std::size_t i = 0; i < 6; ++i)
            Editors()[i]->setValue(int(0x10 * (m + 1) + i));
    }
    // Each mode comes back with the bytes last edited in it, hidden third bytes included.
    for (std::size_t m = 0; m < std::size(cases); ++m) {
        SCOPED_TRACE(cases[m].radio);
        Find<QRadioButton>(cases[m].radio)->click();
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_EQ(Values()[i], int(0x10 * (m + 1) + i)) << i;
    }
}

TEST_F(ManualSenderTest, LinksTieTheNoteOffRowToTheNoteOnRow) {
    Start({}, {"Synth"});
    QSpinBox* on = ui->edData11;
    QSpinBox* off = ui->edData21;
    QSpinBox* note1 = ui->edData12;
    QSpinBox* note2 = ui->edData22;
    QLabel* warning = ui->lblNoteOnNotEqualNoteOff;

    // Unlinked: the rows are independent and the warning tells the notes apart.
    note1->setValue(0x40);
    EXPECT_EQ(note2->value(), 0x3C);
    EXPECT_FALSE(warning->isHidden());

    // Switching a link on copies nothing yet and locks the linked editor.
    Click(ui->lblNoteOnOffLink);
    Click(ui->lblNotePitchLink);
    EXPECT_FALSE(off->isEnabled());
    EXPECT_FALSE(note2->isEnabled());
    EXPECT_EQ(note2->value(), 0x3C);
    EXPECT_TRUE(ui->lblNoteOnOffLink->styleSheet().contains("rgb(0, 255, 0)"));

    const struct { int noteOn, noteOff; } statuses[] = {{0x95, 0x85}, {0x05, 0x00}, {0x9F, 0x8F}};
    for (const auto& s : statuses) {
        on->setValue(s.noteOn);
        EXPECT_EQ(off->value(), s.noteOff) << std::hex << s.noteOn;
    }
    note1->setValue(0x45);
    EXPECT_EQ(note2->value(), 0x45);
    EXPECT_TRUE(warning->isHidden());

    // The linked values are remembered as edits of the Note mode.
    Find<QRadioButton>("rbSendCC")->click();
    EXPECT_TRUE(warning->isHidden());
    EXPECT_FALSE(ui->lblNoteOnOffLink->isVisible());
    EXPECT_TRUE(off->isEnabled()) << "links tie the rows in Note mode only";
    Find<QRadioButton>("rbSendNote")->click();
    EXPECT_EQ(off->value(), 0x8F);
    EXPECT_EQ(note2->value(), 0x45);
    EXPECT_FALSE(off->isEnabled());

    // Off again: unlocked, and the rows go their own ways.
    Click(ui->lblNoteOnOffLink);
    Click(ui->lblNotePitchLink);
    EXPECT_TRUE(off->isEnabled());
    EXPECT_TRUE(note2->isEnabled());
    EXPECT_TRUE(ui->lblNotePitchLink->styleSheet().contains("rgb(80, 80, 80)"));
    on->setValue(0x93);
    note1->setValue(0x30);
    EXPECT_EQ(off->value(), 0x8F);
    EXPECT_EQ(note2->value(), 0x45);
    EXPECT_FALSE(warning->isHidden());

    // A double-click is one click: each link goes on, not on and off again.
    DoubleClick(ui->lblNoteOnOffLink);
    DoubleClick(ui->lblNotePitchLink);
    EXPECT_FALSE(off->isEnabled());
    EXPECT_FALSE(note2->isEnabled());
    EXPECT_TRUE(ui->lblNotePitchLink->styleSheet().contains("rgb(0, 255, 0)"));
}

// ---- Send buttons ---------------------------------------------------------------------------

TEST_F(ManualSenderTest, SendButtonsSendTheirRowWithTheModesByteCount) {
    Start({}, {"Synth"});
    const struct {
        const char* radio;
        Bytes row1, row2;
    } cases[] = {
        {"rbSendNote", {0x90, 0x3C, 0x40}, {0x80, 0x3C, 0x00}},
        {"rbSendCC", {0xB0, 0x01, 0x02}, {0xB0, 0x01, 0x02}},
        {"rbSendPC", {0xC0, 0x01}, {0xC0, 0x01}}, // the third byte stays behind
        {"rbSendOther", {0x90, 0x3C, 0x40}, {0x80, 0x3C, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radio);
        Find<QRadioButton>(c.radio)->click();
        script->ClearSent();
        const int lines = int(Lines().size());
        ui->btnSendData1->click();
        ui->btnSendData2->click();
        EXPECT_EQ(Sent(), (std::vector<Bytes>{c.row1, c.row2}));
        EXPECT_EQ(int(Lines().size()), lines + 2) << "each message is logged";
    }
}

TEST_F(ManualSenderTest, WithoutAnOutputNothingIsSentAndContinuousSendingStopsAtOnce) {
    Start({}, {});
    ui->btnSendData1->click();
    ui->btnMidiSendContinuous->click(); // would not return if the loop went on
    EXPECT_EQ(MidiOutCount, 0);
    EXPECT_TRUE(Lines().filter("MIDI-Out").isEmpty());
    EXPECT_TRUE(ui->btnMidiSendContinuous->isChecked()) << "unticking is up to the user";
    EXPECT_TRUE(ui->cbMidiSendWithDelay->isEnabled());
}

// ---- Continuous sending ---------------------------------------------------------------------

// The loop runs inside the click that ticks the box; the steps of each case run from within
// the sends. A guard closes the window should a loop fail to stop.
class ContinuousSendTest : public ManualSenderTest {
protected:
    void SetDelays(int beforeOn, int beforeOff) {
        ui->edMidiSendDelayBeforeNoteOn->setValue(beforeOn);
        ui->edMidiSendDelayBeforeNoteOff->setValue(beforeOff);
    }
    // Ticks "Envoi continu"; returns when its loop has ended, with the time of that moment.
    qint64 RunLoop(const SendWatch& watch) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, window.get(), [this] { window->close(); });
        guard.start(10000);
        ui->btnMidiSendContinuous->click();
        const qint64 end = watch.Elapsed();
        EXPECT_TRUE(guard.isActive()) << "the loop did not stop by itself";
        return end;
    }
    void Untick() { ui->btnMidiSendContinuous->click(); }
};

TEST_F(ContinuousSendTest, StopsAtTheEndOfThePairItWasUntickedIn) {
    const Bytes on{0x90, 0x3C, 0x40}, off{0x80, 0x3C, 0x00};
    struct Case {
        const char* what;
        int delay;       // both editors, ms
        int stopAt;      // untick right after this message
        bool noDelayAt1; // untick "avec délai" right after the first message
        int messages;
    };
    // The untick comes as the message leaves (it shows then), when the loop has handed
    // over the next ones already: those are taken back, except the row 2 of a pair whose
    // row 1 has left.
    const Case cases[] = {
        {"unticked in the first delay: the pair is completed", 20, 1, false, 2},
        {"unticked in the second delay: nothing more leaves", 20, 4, false, 4},
        {"unticked in the first delay, the row 2 handed over ahead", 20, 3, false, 4},
        {"a delay over the send-ahead", 60, 3, false, 4},
        {"without delay: pairs back to back", 1000, 6, true, 6},
        {"a negative delay waits nothing", -500, 5, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start({}, {"Synth"});
        ui->edMidiSendDelayBeforeNoteOn->setMinimum(-1000);
        ui->edMidiSendDelayBeforeNoteOff->setMinimum(-1000);
        SetDelays(c.delay, c.delay);
        SendWatch watch(*window);
        watch.onSend = [&](int n) {
            if (n == 1 && c.noDelayAt1) ui->cbMidiSendWithDelay->click();
            if (n == c.stopAt) Untick();
        };
        RunLoop(watch);
        const auto end = std::chrono::steady_clock::now();
        // What was handed over and not taken back shows when it leaves.
        PumpUntil([&] { return int(watch.times.size()) >= c.messages; }, 1000);
        PumpUntil([&] { return std::chrono::steady_clock::now() >= end + 3 * SendAhead; });

        std::vector<Bytes> expected;
        for (int i = 0; i < c.messages; ++i)
            expected.push_back(i % 2 ? off : on);
        EXPECT_EQ(Sent(), expected);
        EXPECT_FALSE(ui->btnMidiSendContinuous->isChecked());
        EXPECT_FALSE(ui->cbMidiSendWithDelay->isEnabled());
        ASSERT_EQ(int(watch.times.size()), c.messages);
        const bool waits = c.delay > 0 && !c.noDelayAt1;
        // With delays each message is due one delay after the one before, whenever it was
        // handed over; without, they go back to back, with no due time.
        const auto dues = script->DueTimes();
        if (waits) {
            // Those taken back were handed over too, after the ones that left.
            ASSERT_GE(int(dues.size()), c.messages);
            for (int i = 1; i < c.messages; ++i)
                EXPECT_EQ(dues[i] - dues[i - 1], std::chrono::milliseconds(c.delay)) << i;
            // Each message showed as it left, not when it was handed over.
            for (int i = 1; i < c.messages; ++i)
                EXPECT_GE(watch.times[std::size_t(i)] - watch.times[0], (c.delay * i) - 2) << i;
        } else {
            for (std::size_t i = 1; i < watch.times.size(); ++i)
                EXPECT_LT(watch.times[i] - watch.times[i - 1], 1000) << i;
        }
        TearDown();
    }
}

TEST_F(ContinuousSendTest, ReadsTheBytesTheModeAndTheDelaysAfreshForEveryMessage) {
    Start({}, {"Synth"});
    // Over the send-ahead: an edit made as a message leaves comes before the next is handed
    // over.
    SetDelays(60, 60);
    SendWatch watch(*window);
    watch.onSend = [&](int n) {
        if (n == 1) {
            ui->edData21->setValue(0x81);
            ui->edMidiSendDelayBeforeNoteOff->setValue(80);
        }
        if (n == 2) ui->edData11->setValue(0x91);
        if (n == 3) ui->rbSendPC->click();
        if (n == 4) Untick();
    };
    RunLoop(watch);
    EXPECT_EQ(Sent(),
              (std::vector<Bytes>{
                  {0x90, 0x3C, 0x40}, {0x81, 0x3C, 0x00}, {0x91, 0x3C, 0x40}, {0xC0, 0x01}}));
    ASSERT_EQ(watch.times.size(), 4u);
    EXPECT_GE(watch.times[1] - watch.times[0], 79) << "the new delay before the second row";
}

TEST_F(ContinuousSendTest, ClosingTheWindowEndsItWithoutAnotherByte) {
    Start({}, {"Synth"});
    SetDelays(20, 20);
    SendWatch watch(*window);
    // The close comes from the event loop, as a click on the close box would.
    watch.onSend = [&](int n) {
        if (n == 1) QTimer::singleShot(0, window.get(), [this] { window->close(); });
    };
    RunLoop(watch);
    EXPECT_TRUE(window->Closed());
    EXPECT_FALSE(ui->btnMidiSendContinuous->isChecked());
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x90, 0x3C, 0x40}}));
    EXPECT_EQ(MidiOutCount, 1);
}

} // namespace
