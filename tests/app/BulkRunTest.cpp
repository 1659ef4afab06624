// The bulk run without a window: the order of the walk, when each value is read, the states
// and what ends a run.
#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

#include "app/AppState.h"
#include "app/BulkRun.h"
#include "app/uComm.h"

using namespace sonvedra;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

constexpr int64_t AheadUs =
    std::chrono::duration_cast<std::chrono::microseconds>(SendAhead).count();

// Controls as plain values, and a trace of what the run did: "B0 00 01" for a message sent,
// "wait 7" for a wait, "end" for the pass-end line, "back after 7" for a withdrawal of what is
// due after 7 ms. Scripted actions stand in for the user:
// `atSend` runs after each message with the number sent so far, `atEvents` when the run
// handles its events, `atIdle` when it sleeps for events. The clock moves by the waits alone
// unless a script moves it (work that takes time).
class FakeHost : public TBulkHost {
public:
    TBulkRow channel{1, 1, false};
    TBulkRow second{0, 0, false};
    TBulkRow third{0, 0, false};
    TBulkEventType type = TBulkEventType::ControlChange;
    uint32_t delay = 7;
    bool infinite = false;

    QStringList trace;
    QStringList lines;
    std::vector<TBulkButtons> buttons;
    QStringList states;
    int sent = 0;
    int idles = 0;
    int passes = 0;
    int failAtSend = 0; // the n-th message (from 1) is refused
    int64_t nowUs = 0;
    std::vector<int64_t> sentAtUs;
    std::vector<int64_t> dueUs; // each message's moment
    std::function<void(int sent)> atSend;
    std::function<void()> atEvents;
    std::function<void()> atIdle;

    TBulkRun* run = nullptr; // the run this host serves

    // Read once per pass. A run that never lets its script act would pass forever: end it
    // there, and let the test's expectations tell.
    TBulkRow ChannelRow() override {
        if (++passes > 10000 && run) run->Stop();
        return channel;
    }
    TBulkRow SecondByteRow() override { return second; }
    TBulkRow ThirdByteRow() override { return third; }
    TBulkEventType EventType() override { return type; }
    uint32_t LoopDelayMs() override { return delay; }
    bool LoopInfinite() override { return infinite; }

    void AddLine(const QString& line) override {
        lines << line;
        if (line == BulkPassEndLine) trace << "end";
    }
    void ShowButtons(TBulkButtons b) override { buttons.push_back(b); }
    void ShowState(const QString& text) override { states << text; }

    void Transmit(const uint8_t* bytes, uint16_t count, int64_t due) override {
        if (AppClosing) return; // as the transmission service does
        if (++sent == failAtSend) throw std::runtime_error("MIDI Output device not open");
        QStringList hex;
        for (int i = 0; i < count; ++i)
            hex << QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
        trace << hex.join(' ');
        sentAtUs.push_back(nowUs);
        dueUs.push_back(due);
        if (atSend) atSend(sent);
    }
    void Wait(uint32_t ms) override {
        if (AppClosing) return;
        trace << QStringLiteral("wait %1").arg(ms);
        nowUs += int64_t(ms) * 1000;
    }
    int64_t NowUs() override { return nowUs; }
    // What the output had written already is given by `leftUs` (none by default).
    int64_t leftUs = 0;
    int64_t Withdraw(int64_t afterUs) override {
        trace << QStringLiteral("back after %1").arg(afterUs / 1000);
        return std::max(afterUs, leftUs);
    }
    void ProcessEvents() override {
        if (atEvents) atEvents();
    }
    void WaitForEvents() override {
        ++idles;
        if (atIdle) atIdle();
    }

    QStringList Messages() const {
        QStringList out;
        for (const QString& t : trace)
            if (t != "end" && !t.startsWith("wait") && !t.startsWith("back")) out << t;
        return out;
    }
};

// A trace's messages and pass ends, and the time between a message's moment and the next
// one's as the waits between them give it (in microseconds).
struct TWalk {
    QStringList steps;
    std::vector<int64_t> gapsUs;
};
TWalk WalkOf(const QStringList& trace) {
    TWalk walk;
    int64_t gap = -1;
    for (const QString& t : trace) {
        if (t.startsWith("wait")) {
            if (gap >= 0) gap += t.mid(5).toLongLong() * 1000;
            continue;
        }
        walk.steps << t;
        if (t == "end") continue;
        if (gap >= 0) walk.gapsUs.push_back(gap);
        gap = 0;
    }
    return walk;
}
std::vector<int64_t> GapsOf(const std::vector<int64_t>& dues) {
    std::vector<int64_t> gaps;
    for (std::size_t k = 1; k < dues.size(); ++k)
        gaps.push_back(dues[k] - dues[k - 1]);
    return gaps;
}

class BulkRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAppState();
        host.run = &run;
    }
    void TearDown() override { ResetAppState(); }

    FakeHost host;
    TBulkRun run{host};
};

// ---- The walk ------------------------------------------------------------------------------

TEST_F(BulkRunTest, WalksThirdByteFastestThenSecondThenChannel) {
    using T = TBulkEventType;
    struct Case {
        const char* name;
        TBulkRow channel, second, third;
        T type;
        QStringList trace;
    };
    const Case cases[] = {
        {"control change over two bytes",
         {1, 16, false},
         {0, 1, true},
         {0x7E, 0x7F, true},
         T::ControlChange,
         {"B0 00 7E", "wait 7", "B0 00 7F", "wait 7", "B0 01 7E", "wait 7", "B0 01 7F", "wait 7",
          "end"}},
        {"channel loop, bytes fixed",
         {1, 16, true},
         {5, 9, false},
         {6, 9, false},
         T::ControlChange,
         {"B0 05 06", "wait 7",   "B1 05 06", "wait 7",   "B2 05 06", "wait 7",   "B3 05 06",
          "wait 7",   "B4 05 06", "wait 7",   "B5 05 06", "wait 7",   "B6 05 06", "wait 7",
          "B7 05 06", "wait 7",   "B8 05 06", "wait 7",   "B9 05 06", "wait 7",   "BA 05 06",
          "wait 7",   "BB 05 06", "wait 7",   "BC 05 06", "wait 7",   "BD 05 06", "wait 7",
          "BE 05 06", "wait 7",   "BF 05 06", "wait 7",   "end"}},
        {"channels and second byte",
         {15, 16, true},
         {1, 2, true},
         {0, 0, true},
         T::ControlChange,
         {"BE 01 00", "wait 7", "BE 02 00", "wait 7", "BF 01 00", "wait 7", "BF 02 00", "wait 7",
          "end"}},
        {"note pairs, the off with the same velocity",
         {1, 1, false},
         {0x3C, 0x3C, false},
         {0x40, 0x41, true},
         T::Note,
         // the delay runs from the Note Off
         {"90 3C 40", "wait 10", "80 3C 40", "wait 7", "90 3C 41", "wait 10", "80 3C 41", "wait 7",
          "end"}},
        {"note on channel 10",
         {10, 10, false},
         {0x24, 0, false},
         {0x64, 0, false},
         T::Note,
         {"99 24 64", "wait 10", "89 24 64", "wait 7", "end"}},
        {"program changes back to back",
         {1, 1, false},
         {0, 3, true},
         {0, 0x7F, true},
         T::ProgramChange,
         {"C0 00", "C0 01", "C0 02", "C0 03", "end"}},
        {"program change with an empty third range",
         {1, 1, false},
         {0, 3, true},
         {5, 4, true},
         T::ProgramChange,
         {"end"}},
        {"empty channel range",
         {9, 8, true},
         {0, 3, true},
         {0, 3, true},
         T::ControlChange,
         {"end"}},
        {"empty second range",
         {1, 1, false},
         {0x10, 0x0F, true},
         {0, 3, true},
         T::ControlChange,
         {"end"}},
        {"unticked rows are fixed at their first value",
         {3, 1, false},
         {0x20, 0x10, false},
         {0x30, 0x00, false},
         T::ControlChange,
         {"B2 20 30", "wait 7", "end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetAppState();
        host = FakeHost{};
        host.channel = c.channel;
        host.second = c.second;
        host.third = c.third;
        host.type = c.type;
        run.Start();
        // The order of the walk, and the pace on the wire: the moments are as far apart as
        // the waits of a run without any send-ahead would make them.
        const TWalk expected = WalkOf(c.trace);
        EXPECT_EQ(WalkOf(host.trace).steps, expected.steps);
        EXPECT_EQ(GapsOf(host.dueUs), expected.gapsUs);
        // Each message has its own line, written as it goes out.
        QStringList expectedLines = host.Messages();
        expectedLines << BulkPassEndLine;
        EXPECT_EQ(host.lines, expectedLines);
        EXPECT_FALSE(run.Running());
        EXPECT_FALSE(run.Paused());
    }
}

TEST_F(BulkRunTest, TheDefaultsSendEveryControllerAndValueOfChannel1InOrder) {
    host.second = {0, 0x7F, true};
    host.third = {0, 0x7F, true};
    host.delay = 100;
    run.Start();
    const QStringList messages = host.Messages();
    ASSERT_EQ(messages.size(), 16384);
    for (int i = 0; i < messages.size(); ++i) {
        const QString expected = QStringLiteral("B0 %1 %2")
                                     .arg(i / 128, 2, 16, QLatin1Char('0'))
                                     .arg(i % 128, 2, 16, QLatin1Char('0'))
                                     .toUpper();
        ASSERT_EQ(messages[i], expected) << i;
    }
    // The first goes at once; each later one is handed over SendAhead before its moment.
    EXPECT_EQ(host.trace.count("wait 60"), 1);
    EXPECT_EQ(host.trace.count("wait 100"), 16383);
    EXPECT_EQ(GapsOf(host.dueUs), std::vector<int64_t>(16383, 100'000));
    EXPECT_EQ(host.lines.back(), BulkPassEndLine);
    EXPECT_EQ(host.lines.size(), 16385);
}

// Values changed during a run count from their next reading, not before.
TEST_F(BulkRunTest, EachValueIsReadAgainWhereTheWalkNeedsIt) {
    using T = TBulkEventType;
    struct Case {
        const char* name;
        T type;
        int afterSend; // the change happens right after this message
        std::function<void(FakeHost&)> change;
        bool infinite;
        int stopAfter; // messages sent before Stop (0: the run ends by itself)
        QStringList messages;
    };
    const Case cases[] = {
        {"third range: from the next second byte",
         T::ControlChange,
         1,
         [](FakeHost& h) {
             h.third = {5, 5, false};
         },
         false,
         0,
         {"B0 00 00", "B0 00 01", "B0 01 05", "B1 00 05", "B1 01 05"}},
        {"second range: from the next channel",
         T::ControlChange,
         1,
         [](FakeHost& h) {
             h.second = {0x10, 0x10, false};
         },
         false,
         0,
         {"B0 00 00", "B0 00 01", "B0 01 00", "B0 01 01", "B1 10 00", "B1 10 01"}},
        {"channel range: from the next pass",
         T::ControlChange,
         1,
         [](FakeHost& h) {
             h.channel = {4, 4, false};
         },
         true,
         12,
         {"B0 00 00", "B0 00 01", "B0 01 00", "B0 01 01", "B1 00 00", "B1 00 01", "B1 01 00",
          "B1 01 01", "B3 00 00", "B3 00 01", "B3 01 00", "B3 01 01"}},
        {"event type: the kind at the next event, the status at the next channel",
         T::ControlChange,
         1,
         [](FakeHost& h) { h.type = T::Note; },
         false,
         0,
         {"B0 00 00", "90 00 01", "80 00 01", "90 01 00", "80 01 00", "90 01 01", "80 01 01",
          "91 00 00", "81 00 00", "91 00 01", "81 00 01", "91 01 00", "81 01 00", "91 01 01",
          "81 01 01"}},
        {"a note leaves its off status to a control change on the same channel",
         T::Note,
         2,
         [](FakeHost& h) { h.type = T::ControlChange; },
         false,
         0,
         {"90 00 00", "80 00 00", "80 00 01", "80 01 00", "80 01 01", "B1 00 00", "B1 00 01",
          "B1 01 00", "B1 01 01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetAppState();
        host = FakeHost{};
        host.channel = {1, 2, true};
        host.second = {0, 1, true};
        host.third = {0, 1, true};
        host.infinite = c.infinite;
        host.type = c.type;
        host.atSend = [&](int sent) {
            if (sent == c.afterSend) c.change(host);
            if (sent == c.stopAfter) run.Stop();
        };
        run.Start();
        EXPECT_EQ(host.Messages(), c.messages);
    }
}

TEST_F(BulkRunTest, TheDelayIsReadAtEachWait) {
    host.third = {0, 2, true};
    host.atSend = [&](int sent) { host.delay = 20 + uint32_t(sent); };
    run.Start();
    EXPECT_EQ(host.Messages(), (QStringList{"B0 00 00", "B0 00 01", "B0 00 02"}));
    EXPECT_EQ(GapsOf(host.dueUs), (std::vector<int64_t>{21'000, 22'000}));
}

TEST_F(BulkRunTest, EventsKeepToTheDelaysGridWhateverTheirWorkTakes) {
    // Each event's work takes `workUs`; the event at `stallAt` (from 1) takes `stallUs` more.
    struct Case {
        const char* name;
        int64_t workUs;
        int stallAt;
        int64_t stallUs;
    };
    const Case cases[] = {
        {"no work", 0, 0, 0},
        {"work under the delay", 2500, 0, 0},
        {"work just under the delay", 6900, 0, 0},
        {"work over the delay", 9000, 0, 0},
        {"one event stalls for several delays", 300, 5, 50'000},
    };
    const int64_t delayUs = 7000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.nowUs = 0;
        host.sentAtUs.clear();
        host.dueUs.clear();
        host.sent = 0;
        host.third = {0, 39, true};
        host.atSend = [&](int sent) {
            host.nowUs += c.workUs + (sent == c.stallAt ? c.stallUs : 0);
        };
        run.Start();
        const std::vector<int64_t>& at = host.sentAtUs;
        const std::vector<int64_t>& due = host.dueUs;
        ASSERT_EQ(at.size(), 40u);
        EXPECT_EQ(due[0], at[0]) << "the first goes at once";
        for (std::size_t k = 0; k < at.size(); ++k) {
            // Handed over at most SendAhead before its moment, never after it.
            EXPECT_LE(at[k], due[k]) << "at " << k;
            EXPECT_GE(at[k], due[k] - AheadUs - 1000) << "at " << k;
            // Never a burst on the wire, not even after a stall: a new grid instead.
            if (k > 0) {
                EXPECT_GE(due[k] - due[k - 1], delayUs) << "at " << k;
            }
            if (c.workUs >= delayUs && k > 0) {
                EXPECT_EQ(at[k] - at[k - 1], c.workUs) << "at " << k;
            }
            // Without a stall the moments are exact, on the grid of the first.
            if (c.stallAt == 0 && c.workUs < delayUs) {
                EXPECT_EQ(due[k] - due[0], int64_t(k) * delayUs) << "at " << k;
            }
        }
    }
}

// A Note Off is due 10 ms after its Note On, and the next Note On the whole delay after the
// Note Off, however long the work between them takes.
TEST_F(BulkRunTest, NotesAreDueTenMillisecondsApartThenTheDelayAfterTheNoteOff) {
    host.type = TBulkEventType::Note;
    host.third = {0, 3, true};
    host.delay = 20;
    host.atSend = [&](int) { host.nowUs += 1500; };
    run.Start();
    const std::vector<int64_t>& due = host.dueUs;
    ASSERT_EQ(due.size(), 8u);
    for (std::size_t k = 0; k + 1 < due.size(); ++k)
        EXPECT_EQ(due[k + 1] - due[k], k % 2 == 0 ? 10'000 : 20'000) << "at " << k;
}

// ---- States --------------------------------------------------------------------------------

TEST_F(BulkRunTest, ButtonsAndLabelFollowStartPauseAndStop) {
    // Pause after the second message, Start while paused, Stop after the fourth.
    host.third = {0, 9, true};
    host.delay = 100;
    std::vector<TBulkButtons> whilePaused;
    QStringList stateWhilePaused;
    host.atSend = [&](int sent) {
        if (sent == 2) run.Pause();
        if (sent == 4) run.Stop();
    };
    host.atIdle = [&] {
        EXPECT_TRUE(run.Running());
        EXPECT_TRUE(run.Paused());
        whilePaused.push_back(host.buttons.back());
        stateWhilePaused << host.states.back();
        run.Start(); // resumes, and returns at once
    };
    run.Start();

    EXPECT_EQ(host.idles, 1);
    EXPECT_EQ(whilePaused, std::vector<TBulkButtons>{BulkButtonsPaused});
    EXPECT_EQ(stateWhilePaused, QStringList{BulkStatePaused});
    // The pause takes back the message handed over ahead, which goes again at the resume,
    // on a grid moved on by the pause; Stop takes back the next and lets its wait run out.
    EXPECT_EQ(host.trace,
              (QStringList{"B0 00 00", "wait 60", "B0 00 01", "back after 60", "wait 100",
                           "B0 00 01", "B0 00 02", "back after 160", "wait 160", "end"}));
    EXPECT_EQ(GapsOf(host.dueUs), (std::vector<int64_t>{100'000, 60'000, 100'000}));
    EXPECT_EQ(host.lines, (QStringList{"B0 00 00", "B0 00 01", "B0 00 02", BulkPassEndLine}))
        << "a message given again has no second line";
    EXPECT_EQ(host.buttons,
              (std::vector<TBulkButtons>{BulkButtonsRunning, BulkButtonsPaused, BulkButtonsRunning,
                                         BulkButtonsStopped, BulkButtonsStopped}));
    EXPECT_EQ(host.states.back(), BulkStateStopped);
    EXPECT_FALSE(run.Running());
    EXPECT_FALSE(run.Paused());
}

TEST_F(BulkRunTest, StopWhilePausedEndsWithTheEndLine) {
    host.third = {0, 9, true};
    host.delay = 100;
    host.atSend = [&](int sent) {
        if (sent == 1) run.Pause();
    };
    host.atIdle = [&] { run.Stop(); };
    run.Start();
    EXPECT_EQ(host.trace, (QStringList{"B0 00 00", "wait 60", "end"}));
    EXPECT_EQ(host.buttons.back(), BulkButtonsStopped);
    EXPECT_EQ(host.states.back(), BulkStateStopped);
    EXPECT_FALSE(run.Running());
    EXPECT_FALSE(run.Paused());
}

// What a pause or a stop takes back of the messages handed over ahead of their moment, and
// what a resume gives again. Delays of 100 ms: each message is handed over 40 ms ahead.
TEST_F(BulkRunTest, APauseOrAStopTakesBackWhatHasNotLeft) {
    using T = TBulkEventType;
    struct Case {
        const char* name;
        T type;
        TBulkRow third;
        int clickAfter; // the click comes right after this message is handed over
        bool pause;     // else a stop; a pause is resumed at once
        int64_t leftUs; // what the output had written already
        QStringList trace;
        QStringList lines;
    };
    const Case cases[] = {
        {"a stop takes back the control change ahead",
         T::ControlChange,
         {0, 9, true},
         2,
         false,
         0,
         {"B0 00 00", "wait 60", "B0 00 01", "back after 60", "wait 100", "end"},
         {"B0 00 00", "B0 00 01"}},
        {"a pause gives nothing again that the output had written",
         T::ControlChange,
         {0, 2, true},
         2,
         true,
         1'000'000'000,
         {"B0 00 00", "wait 60", "B0 00 01", "back after 60", "wait 100", "B0 00 02", "wait 100",
          "end"},
         {"B0 00 00", "B0 00 01", "B0 00 02"}},
        {"a stop between a Note On that has left and its Note Off keeps the Note Off",
         T::Note,
         {0x40, 0x41, true},
         2,
         false,
         0,
         {"90 3C 40", "80 3C 40", "wait 70", "end"},
         {"90 3C 40", "80 3C 40"}},
        {"a stop after a Note On taken back sends no Note Off",
         T::Note,
         {0x40, 0x41, true},
         3,
         false,
         0,
         {"90 3C 40", "80 3C 40", "wait 70", "90 3C 41", "back after 70", "wait 10", "wait 100",
          "end"},
         {"90 3C 40", "80 3C 40", "90 3C 41", "80 3C 41"}},
        {"a pause in the last event gives the pair again at the resume",
         T::Note,
         {0x40, 0x41, true},
         3,
         true,
         0,
         {"90 3C 40", "80 3C 40", "wait 70", "90 3C 41", "back after 70", "wait 10", "wait 100",
          "90 3C 41", "80 3C 41", "end"},
         {"90 3C 40", "80 3C 40", "90 3C 41", "80 3C 41"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetAppState();
        host = FakeHost{};
        host.run = &run;
        host.type = c.type;
        host.second = {0x3C, 0x3C, false};
        if (c.type == T::ControlChange) host.second = {0, 0, false};
        host.third = c.third;
        host.delay = 100;
        host.leftUs = c.leftUs;
        host.atSend = [&](int sent) {
            if (sent != c.clickAfter) return;
            if (c.pause)
                run.Pause();
            else
                run.Stop();
        };
        host.atIdle = [&] { run.Start(); };
        run.Start();
        EXPECT_EQ(host.trace, c.trace);
        QStringList lines = c.lines;
        lines << BulkPassEndLine;
        EXPECT_EQ(host.lines, lines);
        EXPECT_FALSE(run.Running());
    }
}

TEST_F(BulkRunTest, AfterEachEndlessPassTheLabelSaysStoppedWhileTheNextPassRuns) {
    host.third = {0, 1, true};
    host.infinite = true;
    QStringList stateAtSend;
    host.atSend = [&](int sent) {
        stateAtSend << host.states.back();
        if (sent == 5) run.Stop();
    };
    run.Start();
    EXPECT_EQ(stateAtSend, (QStringList{BulkStateStarted, BulkStateStarted, BulkStateStopped,
                                        BulkStateStopped, BulkStateStopped}));
    EXPECT_EQ(host.trace.count("end"), 3);
}

TEST_F(BulkRunTest, ARefusedMessageEndsTheRunButLeavesItRunningUntilStop) {
    host.third = {0, 9, true};
    host.failAtSend = 3;
    EXPECT_THROW(run.Start(), std::runtime_error);
    EXPECT_EQ(host.lines, (QStringList{"B0 00 00", "B0 00 01", "B0 00 02"}))
        << "the refused message has its line, and no pass end follows";
    EXPECT_TRUE(run.Running());
    EXPECT_EQ(host.buttons.back(), BulkButtonsRunning);
    EXPECT_EQ(host.states.back(), BulkStateStarted);

    run.Stop();
    EXPECT_FALSE(run.Running());
    EXPECT_EQ(host.buttons.back(), BulkButtonsStopped);
    EXPECT_EQ(host.states.back(), BulkStateStopped);
}

// ---- What ends a run -------------------------------------------------------------------------

TEST_F(BulkRunTest, ACloseRequestEndsEvenAnEndlessOrPausedRun) {
    struct Case {
        const char* name;
        bool pauseFirst;
    };
    for (const Case c : {Case{"running", false}, Case{"paused", true}}) {
        SCOPED_TRACE(c.name);
        ResetAppState();
        host = FakeHost{};
        host.third = {0, 0x7F, true};
        host.infinite = true;
        host.atSend = [&](int sent) {
            if (sent != 2) return;
            if (c.pauseFirst)
                run.Pause();
            else
                AppClosing.Raise();
        };
        host.atIdle = [&] { AppClosing.Raise(); };
        run.Start();
        EXPECT_EQ(host.Messages(), (QStringList{"B0 00 00", "B0 00 01"}));
        EXPECT_EQ(host.lines.back(), BulkPassEndLine);
        EXPECT_FALSE(run.Running());
        EXPECT_FALSE(run.Paused());
    }
}

TEST_F(BulkRunTest, AnEndlessRunOverAnEmptyRangeSleepsUntilSomethingHappens) {
    host.channel = {1, 1, false};
    host.third = {3, 2, true};
    host.infinite = true;
    // Each sleep stands for an event; the third one fills the range, the fourth stops.
    host.atIdle = [&] {
        if (host.idles == 3) host.third = {3, 4, true};
        if (host.idles == 4) run.Stop();
    };
    host.atSend = [&](int sent) {
        if (sent == 2) host.third = {3, 2, true};
    };
    run.Start();
    EXPECT_EQ(host.idles, 4);
    // Empty passes in a row write one end line between them. The clock stands still: the
    // second message has not left when Stop takes it back.
    EXPECT_EQ(host.trace,
              (QStringList{"end", "B0 00 03", "B0 00 04", "end", "end", "back after 0"}));
}

TEST_F(BulkRunTest, AStartAfterStopDuringAWaitTakesOverTheOldRun) {
    // Stop and a new Start while the first run is still inside its second event (as clicks
    // during its wait would be): the first run must neither send again, nor write its end
    // line, nor stop the new run.
    host.third = {0, 9, true};
    bool restarted = false;
    host.atSend = [&](int sent) {
        if (sent == 2 && !restarted) {
            restarted = true;
            run.Stop();
            host.third = {0x40, 0x41, true};
            run.Start();
        }
    };
    run.Start();
    // The stop takes back the first run's second message, which has not left (the clock
    // stands still).
    EXPECT_EQ(host.trace,
              (QStringList{"B0 00 00", "B0 00 01", "back after 0", "B0 00 40", "B0 00 41", "end"}));
    EXPECT_EQ(host.lines.count(BulkPassEndLine), 1);
    EXPECT_FALSE(run.Running());
}

} // namespace
