// The transport group and the MIDI clock in the main window: which buttons each family
// offers, what each button sends, the variants, the clock's ticks, tempo and stop.
#include <QRadioButton>

#include <algorithm>

#include "SendTestSupport.h"
#include "app/Transport.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

// Judges the window by two things alone: the state of its widgets, and the bytes that Sent()
// returns for what the window has put out since the last ClearSent().
class TransportClockTest : public MainWindowFixture {
protected:
    // Looks the buttons up by object name on each call. Index i is the table row, so the array
    // from Enabled() and the loops over the table can share one index.
    std::array<QPushButton*, 5> Buttons() const { // in the order of TransportButtonTable
        std::array<QPushButton*, 5> buttons{};
        for (std::size_t i = 0; i < buttons.size(); ++i)
            buttons[i] = Find<QPushButton>(TransportButtonTable[i].ObjectName);
        return buttons;
    }
    // Returns the states as one array, in table order, so a test compares a whole family at once
    // and a button wrongly enabled fails as surely as one wrongly disabled.
    std::array<bool, 5> Enabled() const {
        std::array<bool, 5> e{};
        for (std::size_t i = 0; i < 5; ++i)
            e[i] = Buttons()[i]->isEnabled();
        return e;
    }
    // Counts what was sent since the last ClearSent() without clearing it, so a later call returns
    // the running total and two calls can be compared. With nothing sent the check on the bytes
    // holds and the result is 0.
    int Ticks() {
        const std::vector<Bytes> sent = Sent();
        EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [](const Bytes& b) {
            return b == Bytes{0xF8};
        })) << "the clock sends F8 only";
        return int(sent.size());
    }
};

// ---- Transport ------------------------------------------------------------------------------

TEST_F(TransportClockTest, EachFamilyOffersItsButtonsAndEachButtonSendsItsCell) {
    // The Dev=1 setting is what lets the two HUI boxes become enabled; the test that starts
    // without it finds them disabled even under MCP.
    Start({}, {"Synth"}, "[Main]\nDev=1\n");
    // Play, Stop, Rec, Continue, Pause.
    const std::array<bool, 5> rt{true, true, false, true, false},
        mmc{true, true, true, false, true}, mcp{true, true, true, false, false};
    EXPECT_TRUE(ui->cbMidiSendMMC->isChecked()) << "MMC at start";
    EXPECT_EQ(Enabled(), mmc);
    // The setting alone is not enough: MMC is the family at start, and the variants belong to MCP.
    EXPECT_FALSE(ui->cbMidiSendHUI1->isEnabled());

    // The cases share one window and run in this order, so each starts from the family the
    // previous one left. From the fourth on, the click falls on MCP while it is already ticked and
    // has to leave it so.
    const struct {
        const char* family;
        const char* variant; // ticked within the family, or none
        TTransportColumn column;
        std::array<bool, 5> enabled;
    } cases[] = {
        {"cbMidiSendRT", nullptr, TTransportColumn::RT, rt},
        {"cbMidiSendMMC", nullptr, TTransportColumn::MMC, mmc},
        {"cbMidiSendMCP", nullptr, TTransportColumn::MCP, mcp},
        {"cbMidiSendMCP", "cbMidiSendHUI1", TTransportColumn::MCPHui1, mcp},
        {"cbMidiSendMCP", "cbMidiSendHUI2", TTransportColumn::MCPHui2, mcp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family) + (c.variant ? std::string(" + ") + c.variant : ""));
        Find<QCheckBox>(c.family)->click();
        if (c.variant) Find<QCheckBox>(c.variant)->click();
        // One comparison covers both directions: the clicked family must be ticked and the other
        // two must not.
        for (const char* box : {"cbMidiSendRT", "cbMidiSendMMC", "cbMidiSendMCP"})
            EXPECT_EQ(Find<QCheckBox>(box)->isChecked(), std::string(box) == c.family) << box;
        EXPECT_EQ(Enabled(), c.enabled);
        // Relies on the order of the enumeration: RT and MMC come before MCP, the two HUI columns
        // after it. A column added after MCP would count as part of that family here.
        const bool mcpFamily = c.column >= TTransportColumn::MCP;
        EXPECT_EQ(ui->cbMidiSendHUI1->isEnabled(), mcpFamily);
        EXPECT_EQ(ui->cbMidiSendHUI2->isEnabled(), mcpFamily);
        for (std::size_t b = 0; b < TransportButtonTable.size(); ++b) {
            // A disabled button ignores click(), so there would be no message to compare.
            if (!c.enabled[b]) continue;
            SCOPED_TRACE(Buttons()[b]->text().toStdString());
            script->ClearSent();
            Buttons()[b]->click();
            // The expected bytes come from the program's own table, so this proves that the right
            // cell is sent, not that the bytes in the cell are right.
            const TTransportCell& cell =
                TransportMessageTable(TransportButtonTable[b].Button, c.column);
            std::vector<Bytes> expected{Bytes(cell.Press.begin(), cell.Press.end())};
            // A cell with an empty Release stands for one message. Otherwise one click must send
            // two separate messages, press first.
            if (!cell.Release.empty())
                expected.emplace_back(cell.Release.begin(), cell.Release.end());
            EXPECT_EQ(Sent(), expected);
        }
        // Unlike a family, a variant is unticked by a second click, which leaves plain MCP for the
        // next case.
        if (c.variant) Find<QCheckBox>(c.variant)->click(); // the ticked variant: none left
        EXPECT_FALSE(ui->cbMidiSendHUI1->isChecked());
        EXPECT_FALSE(ui->cbMidiSendHUI2->isChecked());
    }
}

TEST_F(TransportClockTest, OneFamilyAndAtMostOneVariantAreTicked) {
    Start({}, {"Synth"}, "[Main]\nDev=1\n");
    QCheckBox* mmc = ui->cbMidiSendMMC;
    // The family boxes act like radio buttons: clicking the ticked one must not leave the window
    // without a family.
    mmc->click(); // the ticked family: stays ticked
    EXPECT_TRUE(mmc->isChecked());
    EXPECT_FALSE(ui->cbMidiSendRT->isChecked());
    EXPECT_FALSE(ui->cbMidiSendMCP->isChecked());

    ui->cbMidiSendMCP->click();
    QCheckBox* hui1 = ui->cbMidiSendHUI1;
    QCheckBox* hui2 = ui->cbMidiSendHUI2;
    // Ticking the second variant must untick the first, while neither is needed at all.
    hui1->click();
    hui2->click();
    EXPECT_FALSE(hui1->isChecked());
    EXPECT_TRUE(hui2->isChecked());
    // Variants keep their state outside MCP and matter only in it.
    ui->cbMidiSendRT->click();
    EXPECT_FALSE(hui2->isEnabled());
    EXPECT_TRUE(hui2->isChecked());
    // HUI2 is still ticked here, so a send that looked at the variant before the family would not
    // give the single byte FA.
    script->ClearSent();
    Find<QPushButton>("btnSendRTStart")->click();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xFA}}));
    EXPECT_FALSE(hui1->isVisible());
    EXPECT_FALSE(hui2->isVisible());
}

TEST_F(TransportClockTest, VariantsStayDisabledWithoutTheDeveloperSwitch) {
    Start({}, {"Synth"});
    // MCP is the family in which the variants could be used, so the missing setting is the only
    // thing left to keep them disabled.
    ui->cbMidiSendMCP->click();
    EXPECT_FALSE(ui->cbMidiSendHUI1->isEnabled());
    EXPECT_FALSE(ui->cbMidiSendHUI2->isEnabled());
}

// ---- MIDI clock -----------------------------------------------------------------------------

TEST_F(TransportClockTest, TheClockSendsF8OnlyAtItsTempoAndNothingOnceUnticked) {
    Start({}, {"Synth"});
    // The clock's controls are shown only with this choice, so it has to come before any click on
    // them.
    ui->rbSendOther->click();
    ASSERT_TRUE(ui->cbMidiClock->isVisible());
    const int lines = int(Lines().size());
    struct Case {
        int clicks; // on the tempo label before the run
        // The clock sends 24 ticks per quarter note, so the rate is BPM / 60 * 24: 120 BPM gives
        // 48 Hz and 480 BPM gives 192 Hz.
        double hz;
    };
    // No click: the start tempo, 120 BPM; the 13th click gives 480 BPM.
    for (const Case c : {Case{0, 48.0}, Case{13, 192.0}}) {
        SCOPED_TRACE(c.hz);
        for (int i = 0; i < c.clicks; ++i)
            Click(ui->lblMidiClock);
        // Ticks() counts from here, so each run is measured on its own.
        script->ClearSent();
        ui->cbMidiClock->click();
        EXPECT_TRUE(window->TimerMidiClock.Enabled());
        SleepFor(500);
        ui->cbMidiClock->click();
        EXPECT_FALSE(window->TimerMidiClock.Enabled());
        // Half a second at 48 Hz is ideally 24 ticks, and the limits work out at 9 and 30. At 192
        // Hz it is 96 ticks, with limits of 38 and 117.
        const int ticks = Ticks();
        // Generous: a shared machine may hold the window back, never make it run ahead.
        EXPECT_GE(ticks, int(c.hz * 0.5 * 0.4));
        EXPECT_LE(ticks, int(c.hz * 0.5 * 1.2) + 2);
        // At 48 Hz a timer still running would add four or five ticks in this time, so an equal
        // count shows that it really stopped.
        SleepFor(100);
        EXPECT_EQ(Ticks(), ticks) << "stopped";
    }
    EXPECT_EQ(int(Lines().size()), lines) << "ticks are not logged";
    EXPECT_EQ(ui->cbMidiClock->isChecked(), false);
}

TEST_F(TransportClockTest, EachTempoClickAppliesTheNextStep) {
    Start({}, {"Synth"});
    ui->rbSendOther->click();
    QLabel* label = ui->lblMidiClock;
    const struct {
        // The first click applies the 120 BPM already shown; each one after it adds 30, so click
        // 13 gives 120 + 12 * 30 = 480. Click 14 wraps round to 30.
        int click; // counted from start
        const char* caption;
        double hz;
    } steps[] = {{1, "120 BPM", 48},
                 {2, "150 BPM", 60},
                 {13, "480 BPM", 192},
                 {14, " 30 BPM", 12},
                 {15, " 60 BPM", 24}};
    EXPECT_EQ(label->text(), "120 BPM");
    EXPECT_EQ(window->TimerMidiClock.Frequency(), 48.0);
    int clicks = 0;
    for (const auto& s : steps) {
        // Alternately stopped and running: a click changes the tempo and nothing else.
        const bool running = s.click % 2 == 0;
        // Clicks the box only when its state differs, so the clock runs for clicks 2 and 14 and
        // stands still for the others.
        if (ui->cbMidiClock->isChecked() != running) ui->cbMidiClock->click();
        // The counter carries on between steps: going from step 2 to step 13 takes eleven clicks,
        // not thirteen.
        while (clicks < s.click) {
            Click(label);
            ++clicks;
        }
        EXPECT_EQ(label->text(), s.caption) << s.click;
        EXPECT_EQ(window->TimerMidiClock.Frequency(), s.hz) << s.click;
        EXPECT_EQ(window->TimerMidiClock.Enabled(), running) << s.click;
    }
}

TEST_F(TransportClockTest, ADoubleClickOnTheTempoStepsItOnce) {
    Start({}, {"Synth"});
    ui->rbSendOther->click();
    QLabel* label = ui->lblMidiClock;
    DoubleClick(label); // applies 120 again
    // Two double-clicks count as two clicks, giving 120 and then 150. If each press counted, four
    // steps would end at 210 BPM.
    DoubleClick(label);
    EXPECT_EQ(label->text(), "150 BPM");
    EXPECT_EQ(window->TimerMidiClock.Frequency(), 60.0);
}

TEST_F(TransportClockTest, ARunningClockGoesOnThroughAClosedPort) {
    Start({}, {"Synth"});
    ui->rbSendOther->click();
    ui->cbMidiClock->click();
    SleepFor(100);
    // The port is closed before the count is taken; the other way round, a tick sent in between
    // would make the later comparison fail.
    CloseMidiOut(1);
    const int before = Ticks();
    EXPECT_GT(before, 0);
    SleepFor(150);
    EXPECT_EQ(Ticks(), before) << "nothing goes out of a closed port";
    // Nothing touches the clock here: it kept running while the port was closed, and its ticks go
    // out again once there is a port to take them.
    OpenMidiOut(1);
    SleepFor(150);
    EXPECT_GT(Ticks(), before);
    EXPECT_TRUE(ui->cbMidiClock->isChecked());
    EXPECT_TRUE(window->TimerMidiClock.Enabled());
}

TEST_F(TransportClockTest, TheCloseQueryStopsTheClock) {
    Start({}, {"Synth"});
    ui->rbSendOther->click();
    ui->cbMidiClock->click();
    SleepFor(50);
    // close() delivers the close event before it returns, so the results can be checked at once
    // without waiting.
    window->close();
    EXPECT_FALSE(ui->cbMidiClock->isChecked());
    EXPECT_FALSE(window->TimerMidiClock.Enabled());
}

} // namespace
