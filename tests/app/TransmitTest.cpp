// The transmission service: what reaches the output, what the window is told, and the
// conversion of system-exclusive text.
#include <vector>

#include "FakeMainView.h"
#include "app/LogLines.h"

using namespace sonvedra;
using namespace sonvedra::testing;
using platform::MMSYSERR_ERROR;

namespace {

using Bytes = std::vector<uint8_t>;

using TransmitTest = OpenOutputFixture;

// Each case is sent through slot 1 and then checked in four places: the bytes on the wire, the
// global counter, the window's refresh and activity counts, and the log lines.
TEST_F(TransmitTest, SendsAndShowsEachMessage) {
    struct Case {
        // The bytes and the count are separate, so a case can pass a count smaller than its array,
        // as the last one does.
        Bytes bytes;
        uint16_t count;
        bool log;
        Bytes wire;      // what reaches the device
        QString logText; // handed to the log, empty for none
    };
    const Case cases[] = {
        {{0x90, 0x3C, 0x40}, 3, true, {0x90, 0x3C, 0x40}, "90 3C 40"},
        {{0xFA}, 1, true, {0xFA}, "FA"},
        {{0xF8}, 1, false, {0xF8}, ""},
        {{0xC0, 0x05}, 2, true, {0xC0, 0x05}, "C0 05"},
        {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
         6,
         true,
         {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
         "F0 7E 7F 06 01 F7"},
        // A short message carries its first three bytes only.
        {{0x90, 0x3C, 0x40, 0x7F}, 4, false, {0x90, 0x3C, 0x40}, ""},
        // Only the counted bytes are taken; an uncounted data byte goes out as 0.
        {{0x90, 0x3C, 0x40}, 2, true, {0x90, 0x3C, 0x00}, "90 3C"},
    };
    // MidiOutCount is not reset between cases, so the expected value grows with them.
    int32_t expectedCount = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(BytesText(c.bytes.data(), c.bytes.size()).toStdString());
        // Sent bytes and log lines are cleared before each send and can be compared whole. The
        // refresh and activity counters keep running, so their values are noted first and the
        // difference is checked.
        script->ClearSent();
        view.outLines.clear();
        const int refreshes = view.refreshes, lit = view.outActivity;
        SendMidiMessage(1, c.bytes.data(), c.count, c.log);
        ++expectedCount;
        EXPECT_EQ(SentSoFar(), std::vector<Bytes>{c.wire});
        EXPECT_EQ(MidiOutCount, expectedCount);
        EXPECT_EQ(view.refreshes, refreshes + 1);
        EXPECT_EQ(view.outActivity, lit + 1);
        // An unlogged message still refreshes the window and lights the activity; only the log
        // line is left out.
        EXPECT_EQ(view.outLines, c.logText.isEmpty() ? QStringList{} : QStringList{c.logText});
    }
}

// 60000 bytes still fit the 16-bit count, whose maximum is 65535. The block must arrive as one
// message with F0 and F7 at its ends, not cut into pieces.
TEST_F(TransmitTest, SendsAWholeLargeBlock) {
    Bytes block(60000, 0x55);
    block.front() = 0xF0;
    block.back() = 0xF7;
    SendMidiMessage(1, block.data(), uint16_t(block.size()), false);
    EXPECT_EQ(SentSoFar(), std::vector<Bytes>{block});
}

// Three conditions make a send return quietly: the application is closing, the count is 0, or the
// pointer is null. None of them raises, in contrast to a closed port.
TEST_F(TransmitTest, NothingHappensWhenThereIsNothingToSend) {
    const Bytes note{0x90, 0x3C, 0x40};
    AppClosing.Raise();
    SendMidiMessage(1, note.data(), 3, true);
    // The flag is lowered again so that the next two calls are stopped by their own zero count and
    // null pointer.
    AppClosing.Lower();
    SendMidiMessage(1, note.data(), 0, true);
    SendMidiMessage(1, nullptr, 3, true);
    EXPECT_TRUE(SentSoFar().empty());
    EXPECT_EQ(MidiOutCount, 0);
    EXPECT_EQ(view.TouchCount(), 0);
}

// A send that cannot be carried out raises EMidiOutputError, and it must do so before the message
// is counted, logged or shown.
TEST_F(TransmitTest, RefusedSendsRaiseAndShowNothing) {
    const Bytes note{0x90, 0x3C, 0x40};
    const Bytes sysex{0xF0, 0x01, 0xF7};

    // A driver error.
    script->Fail("midiOutShortMsg", MMSYSERR_ERROR, 1);
    EXPECT_THROW(SendMidiMessage(1, note.data(), 3, true), EMidiOutputError);
    // A closed port.
    CloseMidiOut(1);
    // The view is replaced by a new one after the close, so the touch count checked at the end
    // starts from here.
    view = FakeMainView{};
    EXPECT_THROW(SendMidiMessage(1, note.data(), 3, true), EMidiOutputError);
    // A system-exclusive message has to raise on the closed port just as a short one does.
    EXPECT_THROW(SendMidiMessage(1, sysex.data(), 3, true), EMidiOutputError);
    // A slot that does not exist.
    EXPECT_THROW(SendMidiMessage(2, note.data(), 3, true), EMidiOutputError);

    EXPECT_TRUE(SentSoFar().empty());
    EXPECT_EQ(MidiOutCount, 0);
    EXPECT_EQ(view.TouchCount(), 0);
}

// By the time the log is written the message has already left. An exception from the window must
// therefore stay inside SendMidiMessage, or the caller would take a completed send for a failed
// one.
TEST_F(TransmitTest, LogFailureDoesNotUndoTheSend) {
    const Bytes note{0x90, 0x3C, 0x40};
    struct ThrowingLog : FakeMainView {
        void Log_Add_MidiOutEvent(const QString&) override { throw std::runtime_error("log"); }
    } failing;
    SetMainView(&failing);
    EXPECT_NO_THROW(SendMidiMessage(1, note.data(), 3, true));
    EXPECT_EQ(SentSoFar().size(), 1u);
    EXPECT_EQ(MidiOutCount, 1);
    // The global view pointer must leave the local object before that object goes out of scope.
    SetMainView(&view);
}

// A null view is allowed: the message is sent and counted, and the display steps are skipped.
TEST_F(TransmitTest, SendsWithoutAWindow) {
    const Bytes note{0x90, 0x3C, 0x40};
    SetMainView(nullptr);
    SendMidiMessage(1, note.data(), 3, true);
    EXPECT_EQ(SentSoFar().size(), 1u);
    EXPECT_EQ(MidiOutCount, 1);
    SetMainView(&view);
}

// ---- System-exclusive text ----------------------------------------------------------------

TEST(SysexTextToBytes, ConvertsGroupsOfTwoDigits) {
    struct Case {
        const char* text;
        bool complete;
        Bytes bytes;
    };
    // Digits are paired from the left, and a lone last digit is a byte by itself, so F07 gives F0
    // 07. A $ may stand before a group. Tabs and line ends are accepted around the text but not
    // between groups, and +1 is refused although a general number parser would take it.
    const Case cases[] = {
        {"F0 7E 7F 06 01 F7", true, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}},
        {"$F0$43F7", true, {0xF0, 0x43, 0xF7}},
        {"F07", true, {0xF0, 0x07}},
        {"f0 7e", true, {0xF0, 0x7E}},
        {" \t F0 41 \r\n", true, {0xF0, 0x41}},
        {"7", true, {0x07}},
        {"   ", true, {}},
        // Stops at a group that is not hexadecimal, keeping what came before.
        {"F0 4G F7", false, {0xF0}},
        {"F0\t41", false, {0xF0}},
        {"F0 +1", false, {0xF0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t buffer[16];
        // 99 is the answer of no case, so the comparison below also shows that the count was
        // written, even for the text of spaces, which sets it to 0.
        uint16_t count = 99;
        EXPECT_EQ(SysexTextToBytes(QString::fromLatin1(c.text), buffer, sizeof buffer, count),
                  c.complete);
        EXPECT_EQ(Bytes(buffer, buffer + count), c.bytes);
    }
}

// Text with no characters at all succeeds without touching the count, unlike text made of spaces.
// A caller has to set the count beforehand if it may pass empty text.
TEST(SysexTextToBytes, EmptyTextLeavesTheCount) {
    uint8_t buffer[4];
    uint16_t count = 3;
    EXPECT_TRUE(SysexTextToBytes(QString(), buffer, sizeof buffer, count));
    EXPECT_EQ(count, 3);
}

TEST(SysexTextToBytes, NeverWritesPastTheBuffer) {
    // Guard bytes after a four-byte buffer must stay untouched.
    uint8_t memory[8] = {0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA};
    uint16_t count = 0;
    // Seven groups meet a size of four. The call reports failure but keeps the four bytes that
    // fit, and the count tells how many were written.
    EXPECT_FALSE(SysexTextToBytes("F0 01 02 03 04 05 F7", memory, 4, count));
    EXPECT_EQ(count, 4);
    EXPECT_EQ(Bytes(memory, memory + 8), (Bytes{0xF0, 0x01, 0x02, 0x03, 0xAA, 0xAA, 0xAA, 0xAA}));

    // With a size of 0 even one group is too many. The count must drop from the 4 left by the
    // previous call to 0.
    EXPECT_FALSE(SysexTextToBytes("F0", memory, 0, count));
    EXPECT_EQ(count, 0);
}

} // namespace
