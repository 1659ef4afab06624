// The one writer of the log's lines: every kind of line from its entry, the time stamp, and
// the name and bytes a received message is reported with on the command line.
#include <gtest/gtest.h>

#include "app/LogLines.h"
#include "midi/MidiType.h"
#include "support/ReceivedLineCases.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

// Builds an event from raw bytes, status first. An empty list throws from at(0), and data bytes
// that are not given keep the event's defaults.
std::unique_ptr<TMyMidiEvent> EventOf(const std::vector<uint8_t>& bytes) {
    auto event = std::make_unique<TMyMidiEvent>();
    event->MidiMessage = bytes.at(0);
    // A block goes in whole, with its length narrowed to 16 bits, so it must not exceed 65535
    // bytes.
    if (bytes[0] == 0xF0) {
        event->SetSysex(bytes.data(), uint16_t(bytes.size()));
    } else {
        if (bytes.size() > 1) event->Data1 = bytes[1];
        if (bytes.size() > 2) event->Data2 = bytes[2];
    }
    return event;
}

TEST(LogLine, EveryReceivedKindHasItsLine) {
    for (const auto& c : ReceivedLineCases()) {
        SCOPED_TRACE(c.line);
        const auto event = EventOf(c.bytes);
        // The case's input counts from 0 while the line's number counts from 1.
        EXPECT_EQ(LogLine(TReceivedLine{int(c.input) + 1, event.get()}), QLatin1String(c.line));
    }
}

TEST(LogLine, EachEntryKind) {
    // The entries below hold plain pointers to these events, so the events must outlive the table.
    const auto cc = EventOf({0xB3, 0x07, 0x10});
    const auto pc = EventOf({0xC4, 0x05});
    const auto note = EventOf({0x93, 0x3C, 0x40});
    const auto data = EventOf({0x3C, 0x40});
    const uint8_t bulk[] = {0xB0, 0x01, 0x7F};
    struct Case {
        const char* what;
        TLogEntry entry;
        const char* line;
    };
    // The two flags of a received line hide Control Change and Program Change, in that order. They
    // act independently and leave other kinds alone, so a note is shown even with both set. A
    // hidden line, a lone data byte and a missing event all give an empty text, whereas an echo of
    // a hidden line keeps its prefix.
    const Case cases[] = {
        {"CC hidden", TReceivedLine{1, cc.get(), true, false}, ""},
        {"CC shown while PC hidden", TReceivedLine{2, cc.get(), false, true},
         "[MIDI-In2] - B3 07 10 (Control Change)"},
        {"PC hidden", TReceivedLine{1, pc.get(), false, true}, ""},
        {"note under both filters", TReceivedLine{1, note.get(), true, true},
         "[MIDI-In1] - 93 3C 40 (Note On)"},
        {"a data byte", TReceivedLine{1, data.get()}, ""},
        {"no event", TReceivedLine{1, nullptr}, ""},
        {"sent", TSentLine{QStringLiteral("90 3C 40")}, "[Midi-Out] - 90 3C 40"},
        {"echo", TEchoLine{QStringLiteral("[MIDI-In1] - 90 3C 40 (Note On)")},
         "Echo In->Out => [MIDI-In1] - 90 3C 40 (Note On)"},
        {"echo of a hidden line", TEchoLine{QString()}, "Echo In->Out => "},
        {"bulk", TBulkLine{bulk, 3}, "B0 01 7F"},
        {"bulk of nothing", TBulkLine{nullptr, 0}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LogLine(c.entry), QLatin1String(c.line));
    }
}

TEST(LogLine, StampedLineTakesThePrefixUnlessEmpty) {
    // The 42 milliseconds must be padded to three digits, as 042, and the hour and seconds to two.
    const QTime at(14, 5, 9, 42);
    EXPECT_EQ(StampedLine(QStringLiteral("[MIDI-In1] - 90 3C 40 (Note On)"), at),
              QStringLiteral("[14:05:09:042] [MIDI-In1] - 90 3C 40 (Note On)"));
    // Without a time the line comes back unchanged.
    EXPECT_EQ(StampedLine(QStringLiteral("FE"), std::nullopt), QStringLiteral("FE"));
    EXPECT_EQ(StampedLine(QString(), at), QString()) << "a line the log skips stays skipped";
}

TEST(LogLine, MessageNameAndBytes) {
    // A block of 600 bytes, longer than the 500 at which the log line stops, framed by F0 and F7.
    std::vector<uint8_t> big(600, 0x11);
    big.front() = 0xF0;
    big.back() = 0xF7;
    struct Case {
        std::vector<uint8_t> bytes;
        const char* name;
        const char* text; // null: compare with the whole block
    };
    // A Note On with velocity 0 is named Note Off, yet its bytes still show the 90 that was
    // received. A data byte without a status has neither name nor text.
    const Case cases[] = {
        {{0x90, 0x3C, 0x40}, "Note On", "90 3C 40"},
        {{0x90, 0x3C, 0x00}, "Note Off", "90 3C 00"},
        {{0xC2, 0x05}, "Program Change", "C2 05"},
        {{0xF2, 0x10, 0x20}, "Song Position Pointer", "F2 10 20"},
        {{0xF1, 0x25}, "MTC Quarter Frame", "F1 25"},
        {{0xFE}, "Active Sensing", "FE"},
        // The line stops at 500 bytes and leaves out an odd block's last; these do not.
        {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0xF7}, "System Exclusive", "F0 43 10 4C 00 00 F7"},
        {big, "System Exclusive", nullptr},
        {{0x40}, "", ""},
    };
    for (const auto& c : cases) {
        const auto event = EventOf(c.bytes);
        // Serves as the expected text for the long block, so that case checks that nothing is cut.
        const QString whole = BytesText(c.bytes.data(), c.bytes.size());
        // Twenty characters, about seven bytes, are enough to tell the cases apart in a failure
        // message.
        SCOPED_TRACE(whole.left(20).toStdString());
        EXPECT_EQ(MessageName(*event), QLatin1String(c.name));
        EXPECT_EQ(MessageBytesText(*event), c.text ? QLatin1String(c.text) : whole);
    }
}

} // namespace
