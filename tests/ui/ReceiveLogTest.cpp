// The receive monitor: the line of every kind of message, the filters, pause, the line
// limit, the log switches, the echo, and picking a line to show or send again.
#include <QRegularExpression>
#include <QSpinBox>

#include "MainWindowFixture.h"
#include "support/ReceivedLineCases.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

// Feeds raw bytes to two scripted inputs and checks what the monitor makes of them: log lines,
// counters, labels and bytes sent on. Receive numbers the inputs from 0 while MidiInPorts numbers
// them from 1, and its last argument here matches the messages that get past the port's filter.
// Messages can be held back at two levels: dropped at the port, they are not even counted; hidden
// in the log, they are still counted and echoed. The last tests put lines in with Log_AddLine and
// pick them with ClickLine, whose flag tells a double click, which sends, from a single one, which
// only shows.
class ReceiveLogTest : public MainWindowFixture {
protected:
    void SetUp() override { Start({"Keys", "Pads"}, {"Synth"}); }
    // Setting a box to the state it already has emits no toggled signal, so the window's handler
    // does not run; a test that needs the handler must really change the state.
    void Tick(const char* box, bool on = true) { Find<QCheckBox>(box)->setChecked(on); }
};

TEST_F(ReceiveLogTest, EveryMessageHasItsLine) {
    // Counted apart from the program, to compare with the two labels at the end.
    int32_t in1 = 0, in2 = 0;
    const auto& cases = ReceivedLineCases();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(Receive(c.input, c.bytes));
        (c.input == 0 ? in1 : in2)++;
        EXPECT_EQ(LastLine(), QString::fromLatin1(c.line));
        // The text kept for the last message must follow every line, whichever input it came from.
        EXPECT_EQ(window->LastMidiInText(), QString::fromLatin1(c.line));
    }
    // Equality also shows that the log was empty after the start and that no message made two
    // lines.
    EXPECT_EQ(Lines().size(), qsizetype(cases.size()));
    EXPECT_EQ(Find<QLabel>("cntMidiIn1")->text(), QString::number(in1));
    EXPECT_EQ(Find<QLabel>("cntMidiIn2")->text(), QString::number(in2));
}

TEST_F(ReceiveLogTest, LongSysexShowsItsFirst500BytesThenF7) {
    Bytes block(1024);
    // The remainder stays below 0x70, so no filler byte has its top bit set and none can be taken
    // for a status byte that would end the block early.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i % 0x70);
    block.front() = 0xF0;
    block.back() = 0xF7;
    ASSERT_TRUE(Receive(0, block));
    QString shown;
    // The 500 bytes include the leading F0. The F7 expected after them is added by the log, as the
    // block's own is at the far end, and the length in brackets is still that of the whole block.
    for (std::size_t i = 0; i < 500; ++i)
        shown += QStringLiteral("%1 ").arg(block[i], 2, 16, QLatin1Char('0')).toUpper();
    EXPECT_EQ(LastLine(), "[MIDI-In1] - " + shown + "F7 (Sysex - 1024)");
}

TEST_F(ReceiveLogTest, ActiveSensingAndClockAreDroppedAtThePort) {
    // Active Sensing is filtered from the start, though its box is unticked.
    ASSERT_TRUE(Receive(0, {0xFE, 0xF8}));
    EXPECT_EQ(Lines(), QStringList{"[MIDI-In1] - F8 (Timing Clock)"});
    EXPECT_EQ(MidiIn1Count, 1);

    Tick("cbMidiInFilterTimeCode");
    // The box is named after time code, but what it drops here is F8, the Timing Clock. Port 2 is
    // looked at to show that the filter applies to both inputs.
    EXPECT_EQ(MidiInPorts[2]->FilteredMessages(), msgActiveSensing | msgMidiTimeCode);
    // Three of these four messages are dropped at the port, so the count rises by one only, from 1
    // to 2.
    ASSERT_TRUE(Receive(0, {0xF8, 0xFE, 0xF8, 0x90, 0x3C, 0x40}));
    EXPECT_EQ(MidiIn1Count, 2) << "neither counted nor logged";
    EXPECT_EQ(LastLine(), "[MIDI-In1] - 90 3C 40 (Note On)");

    // The filter is on while its box is unticked, so unticking alone would change nothing: the box
    // has to be ticked first for the untick to reach the port.
    Tick("cbMidiInFilterActiveSensing");
    Tick("cbMidiInFilterActiveSensing", false);
    Tick("cbMidiInFilterTimeCode", false);
    EXPECT_EQ(MidiInPorts[1]->FilteredMessages(), 0);
    ASSERT_TRUE(Receive(0, {0xFE}));
    EXPECT_EQ(LastLine(), "[MIDI-In1] - FE (Active Sensing)");
}

TEST_F(ReceiveLogTest, ControlAndProgramChangeFiltersHideTheLineOnly) {
    Tick("cbMidiInFilterCC");
    Tick("cbMidiInFilterPC");
    // These flags join the port's mask too, yet unlike Active Sensing such messages still arrive:
    // the count of 3 below includes both hidden ones.
    EXPECT_EQ(MidiInPorts[1]->FilteredMessages(), msgActiveSensing | msgMidiCC | msgMidiPC);
    ASSERT_TRUE(Receive(0, {0xB0, 0x01, 0x02, 0xC0, 0x05, 0x90, 0x3C, 0x40}, 3));
    EXPECT_EQ(Lines(), QStringList{"[MIDI-In1] - 90 3C 40 (Note On)"});
    EXPECT_EQ(MidiIn1Count, 3);

    // With the echo, a hidden line leaves the echo line bare, and the event still goes out.
    Tick("cbMidiInEchoToMidiOut");
    ASSERT_TRUE(Receive(0, {0xB3, 0x07, 0x10}));
    EXPECT_EQ(LastLine(), "Echo In->Out => ");
    EXPECT_EQ(Sent(), std::vector<Bytes>{Bytes({0xB3, 0x07, 0x10})});
}

TEST_F(ReceiveLogTest, EchoSendsIn1ToTheOutputAndSaysSo) {
    Tick("cbMidiInEchoToMidiOut");
    ASSERT_TRUE(Receive(0, {0x90, 0x3C, 0x40}));
    EXPECT_EQ(Lines(), (QStringList{"[MIDI-In1] - 90 3C 40 (Note On)",
                                    "Echo In->Out => [MIDI-In1] - 90 3C 40 (Note On)"}));
    EXPECT_EQ(Sent(), std::vector<Bytes>{Bytes({0x90, 0x3C, 0x40})});
    EXPECT_EQ(Find<QLabel>("cntMidiOut1")->text(), "1");
    EXPECT_FALSE(Find<TLedIndicator>("LedMidiOut")->LedOn()) << "an echo lights nothing";

    ASSERT_TRUE(Receive(1, {0x91, 0x3C, 0x40}));
    EXPECT_EQ(LastLine(), "[MIDI-In2] - 91 3C 40 (Note On)") << "In 2 is never echoed";
    EXPECT_EQ(Sent().size(), 1u);

    // Echo to a closed output: the event is counted and logged, the echo fails.
    CloseMidiOut(1);
    // The port is closed but the echo box is still ticked, so the echo is tried and fails.
    ASSERT_TRUE(Receive(0, {0x80, 0x3C, 0x00}));
    EXPECT_EQ(LastLine(), "[MIDI-In1] - 80 3C 00 (Note Off)");
    // Still the one echo made before the port was closed; a failed one is not counted and, as the
    // last line shows, not logged either.
    EXPECT_EQ(MidiOutCount, 1);
}

TEST_F(ReceiveLogTest, PauseStopsTheLinesButNotTheCounting) {
    auto* pause = Find<QPushButton>("btnRxPause");
    auto* paused = Find<QLabel>("lblMidiInPaused");
    ASSERT_TRUE(Receive(0, {0x90, 0x3C, 0x40}));
    pause->click();
    EXPECT_TRUE(paused->isVisible());
    // The caption stays the same while paused; the label beside it is what shows the state.
    EXPECT_EQ(pause->text(), "Pause (Rx)");
    // Ticked only now, so the echo line expected below can come only from the message received
    // during the pause.
    Tick("cbMidiInEchoToMidiOut");
    ASSERT_TRUE(Receive(0, {0x80, 0x3C, 0x00}));
    ASSERT_TRUE(Receive(1, {0xC0, 0x01}));
    // One message before the pause and one during it.
    EXPECT_EQ(MidiIn1Count, 2);
    EXPECT_EQ(MidiIn2Count, 1);
    // The echo line quotes the last line built before the pause.
    EXPECT_EQ(Lines(), (QStringList{"[MIDI-In1] - 90 3C 40 (Note On)",
                                    "Echo In->Out => [MIDI-In1] - 90 3C 40 (Note On)"}));

    pause->click();
    EXPECT_FALSE(paused->isVisible());
    ASSERT_TRUE(Receive(1, {0xC0, 0x02}));
    EXPECT_EQ(LastLine(), "[MIDI-In2] - C0 02 (Program Change)");
}

TEST_F(ReceiveLogTest, TheLimitDropsOneOldLinePerNewLine) {
    auto* limit = Find<QSpinBox>("seLogMaxEvents");
    auto add = [&](int from, int count) {
        for (int i = from; i < from + count; ++i)
            window->Log_AddLine(QStringLiteral("line %1").arg(i));
    };
    // Compares the whole log, so a line too many, missing or out of order fails as well.
    auto expectRange = [&](int first, int last) {
        QStringList expected;
        for (int i = first; i <= last; ++i)
            expected << QStringLiteral("line %1").arg(i);
        EXPECT_EQ(Lines(), expected);
    };
    ui->MemoLog->clear();
    limit->setValue(5);
    EXPECT_EQ(window->LogMaxEvents(), 5);
    add(0, 8);
    expectRange(3, 7);

    limit->setValue(8); // raising lets the log grow to the new limit
    add(8, 5);
    expectRange(5, 12);

    limit->setValue(3); // lowering does not shorten it: one out for one in
    // The log keeps its eight lines although the limit is 3: 13 and 14 come in, 5 and 6 go out.
    add(13, 2);
    expectRange(7, 14);

    Find<QPushButton>("btnLogClear")->click();
    EXPECT_TRUE(Lines().isEmpty());
    // The clearing empties the log only. No message was received in this test, so the text was
    // empty before it too.
    EXPECT_EQ(window->LastMidiInText(), "") << "untouched by the clearing";
}

// A burst drained at once reaches the log in one piece; the rule stays one line out for one
// line in.
TEST_F(ReceiveLogTest, ABurstFollowsTheSameLimit) {
    auto* limit = Find<QSpinBox>("seLogMaxEvents");
    // Five Note On messages with keys 1 to 5, so each line can be told by its number.
    const Bytes notes{0x90, 0x01, 0x40, 0x90, 0x02, 0x40, 0x90, 0x03,
                      0x40, 0x90, 0x04, 0x40, 0x90, 0x05, 0x40};
    auto line = [](int note) {
        // Decimal digits agree with the log's hexadecimal ones only for keys below 10, which is
        // enough for these five.
        return QStringLiteral("[MIDI-In1] - 90 %1 40 (Note On)").arg(note, 2, 10, QLatin1Char('0'));
    };

    ui->MemoLog->clear();
    window->Log_AddLine("old");
    limit->setValue(3);
    // With "old" there would be six lines; the limit of 3 drops "old" and the first two notes,
    // though all five arrive together.
    ASSERT_TRUE(Receive(0, notes, 5));
    EXPECT_EQ(Lines(), (QStringList{line(3), line(4), line(5)}));

    ui->MemoLog->clear();
    // Raised before the filling, or the limit of 3 would keep only the last three old lines.
    limit->setValue(10);
    for (int i = 0; i < 10; ++i)
        window->Log_AddLine(QStringLiteral("old %1").arg(i));
    limit->setValue(4); // lowered below the length: each new line drops one old line
    // Five lines in, five out: old 0 to old 4 go, and the log stays at ten lines, well above the
    // limit of 4.
    ASSERT_TRUE(Receive(0, notes, 5));
    QStringList expected;
    for (int i = 5; i < 10; ++i)
        expected << QStringLiteral("old %1").arg(i);
    for (int n = 1; n <= 5; ++n)
        expected << line(n);
    EXPECT_EQ(Lines(), expected);
    EXPECT_TRUE(ui->MemoLog->textCursor().atEnd());
}

// Lines of a burst are written when it reaches the log: each echo line still quotes its own
// message, a hidden one included, and the last line built is the burst's last.
TEST_F(ReceiveLogTest, EchoLinesOfABurstQuoteTheirOwnMessage) {
    Tick("cbMidiInFilterCC");
    Tick("cbMidiInEchoToMidiOut");
    ui->MemoLog->clear();
    // Three messages make five lines: the Control Change in the middle has no line of its own,
    // only the bare echo line.
    ASSERT_TRUE(Receive(0, {0x90, 0x01, 0x40, 0xB0, 0x07, 0x10, 0x80, 0x02, 0x00}, 3));
    EXPECT_EQ(Lines(), (QStringList{"[MIDI-In1] - 90 01 40 (Note On)",
                                    "Echo In->Out => [MIDI-In1] - 90 01 40 (Note On)",
                                    "Echo In->Out => ", "[MIDI-In1] - 80 02 00 (Note Off)",
                                    "Echo In->Out => [MIDI-In1] - 80 02 00 (Note Off)"}));
    EXPECT_EQ(window->LastMidiInText(), "[MIDI-In1] - 80 02 00 (Note Off)");
}

TEST_F(ReceiveLogTest, DisabledLogAddsNothingButCountersRun) {
    Tick("cbLogDisabled");
    Tick("cbMidiInEchoToMidiOut");
    // Compared with a copy instead of an empty list, so the test does not depend on what the log
    // held before.
    const QStringList before = Lines();
    ASSERT_TRUE(Receive(0, {0x90, 0x3C, 0x40}));
    const uint8_t note[] = {0x80, 0x3C, 0x00};
    SendMidiMessage(1, note, 3, true);
    EXPECT_EQ(Lines(), before);
    EXPECT_EQ(MidiIn1Count, 1);
    // One echo and one direct send.
    EXPECT_EQ(MidiOutCount, 2);
    EXPECT_EQ(Find<QLabel>("cntMidiOut1")->text(), "2");
    // Lit by the direct send, since an echo leaves this LED dark.
    EXPECT_TRUE(Find<TLedIndicator>("LedMidiOut")->LedOn());
}

TEST_F(ReceiveLogTest, TimeStampsPrefixEachLine) {
    Tick("cbDTflag");
    ASSERT_TRUE(Receive(0, {0x90, 0x3C, 0x40}));
    const uint8_t note[] = {0x90, 0x3C, 0x40};
    SendMidiMessage(1, note, 3, true);
    // The last group takes all that follows the stamp, so the loop can gather the plain lines for
    // the comparison below.
    const QRegularExpression stamp(R"(^\[(\d\d):(\d\d):(\d\d):(\d\d\d)\] (.*)$)");
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 2);
    QStringList rest;
    for (const QString& line : lines) {
        const auto m = stamp.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        // The pattern only ensures two digits, so 99 would match; these bounds make it a time of
        // day. Three digits of milliseconds are in range as they are.
        EXPECT_LT(m.captured(1).toInt(), 24);
        EXPECT_LT(m.captured(2).toInt(), 60);
        EXPECT_LT(m.captured(3).toInt(), 60);
        rest << m.captured(5);
    }
    EXPECT_EQ(rest, (QStringList{"[MIDI-In1] - 90 3C 40 (Note On)", "[Midi-Out] - 90 3C 40"}));
    EXPECT_EQ(window->LastMidiInText(), "[MIDI-In1] - 90 3C 40 (Note On)")
        << "kept without its stamp";
}

// ---- Picking a line ------------------------------------------------------------------------

TEST_F(ReceiveLogTest, SingleClickShowsThePayloadOnly) {
    window->Log_AddLine("[MIDI-In1] - 90 3C 40 (Note On)");
    window->Log_AddLine("[Midi-Out] - B0 01 02");
    ClickLine(0, false);
    // The payload runs from just after the hyphen to just before the bracket, so the space at each
    // end belongs to it.
    EXPECT_EQ(Panel(1), " 90 3C 40 ");
    EXPECT_EQ(Panel(0), "");
    ClickLine(1, false);
    // With no bracket in the line, the payload runs to its end.
    EXPECT_EQ(Panel(1), " B0 01 02");
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(MidiOutCount, 0);
}

TEST_F(ReceiveLogTest, DoubleClickSendsTheLineAgain) {
    // One line to double-click, with the payload to be shown, the blocks to be sent (none if the
    // line holds no bytes) and the status to be shown.
    struct Case {
        const char* line;
        const char* payload;
        std::vector<Bytes> sent;
        const char* status;
    };
    QString big = "[Midi-Out] - F0";
    Bytes bigBlock{0xF0};
    for (int i = 0; i < 400; ++i) {
        big += " 11";
        bigBlock.push_back(0x11);
    }
    big += " F7";
    bigBlock.push_back(0xF7);
    // Case holds bare pointers, so these two arrays must live as long as the table that points
    // into them.
    const QByteArray bigLine = big.toLatin1();
    // "[Midi-Out] -" is 12 characters long, so the payload starts with the space after the hyphen.
    const QByteArray bigPayload = bigLine.mid(12); // after "[Midi-Out] -"
    const Case cases[] = {
        {"[Midi-Out] - 90 3C 40", " 90 3C 40", {{0x90, 0x3C, 0x40}}, "Tx-OK"},
        {"[14:05:09:042] [MIDI-In2] - c2 05 (Program Change)", " c2 05 ", {{0xC2, 0x05}}, "Tx-OK"},
        {"[MIDI-In1] - F0 7E 7F 06 01 F7  (Sysex - 6)",
         " F0 7E 7F 06 01 F7  ",
         {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}},
         "Tx-OK"},
        {"Echo In->Out => [MIDI-In1] - 80 3C 00 (Note Off)",
         " 80 3C 00 ",
         {{0x80, 0x3C, 0x00}},
         "Tx-OK"},
        // More than the 300 bytes of old: one whole block.
        {bigLine.constData(), bigPayload.constData(), {bigBlock}, "Tx-OK"},
        // The bytes before a pair that is not hexadecimal still go out (a lone status byte
        // with its data bytes 0).
        {"[Midi-Out] - 90 ZZ 40", " 90 ZZ 40", {{0x90, 0x00, 0x00}}, "Tx-OK"},
        // Nothing to send.
        {"Aucun port MIDI In trouvé !", "Aucun port MIDI In trouvé !", {}, "Err-Fmt!"},
        {"[Midi-Out] - ", " ", {}, "Err-Fmt!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ui->MemoLog->clear();
        // Sent() gathers everything sent so far; cleared here, it holds this case's bytes alone.
        script->ClearSent();
        // A line above the target, so that picking the wrong line would show.
        window->Log_AddLine("first line");
        // If an accent becomes several Latin-1 characters here, it does so in the expected texts
        // below too, and the comparisons still hold.
        window->Log_AddLine(QString::fromLatin1(c.line));
        // The counter is not reset between cases, so only its rise is checked.
        const int32_t sentBefore = MidiOutCount;
        ClickLine(1, true);
        EXPECT_EQ(Panel(1), QString::fromLatin1(c.payload));
        EXPECT_EQ(Panel(0), QString::fromLatin1(c.status));
        EXPECT_EQ(Sent(), c.sent);
        EXPECT_EQ(MidiOutCount, sentBefore + int32_t(c.sent.size()));
        EXPECT_EQ(Lines().size(), 2) << "a re-send writes no line";
        const QTextCursor caret = ui->MemoLog->textCursor();
        EXPECT_EQ(caret.selectedText(), QString::fromLatin1(c.line))
            << "the whole line is selected";
    }
    // Unlike an echo, a re-send does light the LED.
    EXPECT_TRUE(Find<TLedIndicator>("LedMidiOut")->LedOn());
    EXPECT_EQ(Find<QLabel>("cntMidiOut1")->text(), QString::number(MidiOutCount));
}

TEST_F(ReceiveLogTest, ReSendOnAClosedPortSaysSo) {
    CloseMidiOut(1);
    window->Log_AddLine("[Midi-Out] - 90 3C 40");
    ClickLine(0, true);
    // Another status than Err-Fmt!: the line's bytes can be read, but the closed port does not
    // take them.
    EXPECT_EQ(Panel(0), "Err-Tx!");
    EXPECT_EQ(MidiOutCount, 0);
}

} // namespace
