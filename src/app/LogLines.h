#pragma once
// The text of the monitor log's lines, and reading bytes back out of a line.
#include <QString>
#include <QTime>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "midi/HexText.h"

namespace sonvedra {

class TMyMidiEvent;

// "90 3C 40": each byte as two upper-case hexadecimal digits, single spaces between.
QString BytesText(const uint8_t* bytes, std::size_t count);

// A received system-exclusive block as the log shows it: its first pairs of bytes (at most
// 500 bytes; the last byte of an odd length is not shown), each followed by a space, then
// "F7" when an "F0" shows without its "F7".
QString SysexLogText(const uint8_t* bytes, uint16_t length);

// What a line of the log says; LogLine writes every kind, for the window and the command line.
// An event received on input `Input` (1 or 2); Control Change or Program Change while their
// box is ticked gives no line.
struct TReceivedLine {
    int Input = 1;
    const TMyMidiEvent* Event = nullptr;
    bool HideCC = false;
    bool HidePC = false;
};
// Bytes sent through the transmission service, as BytesText writes them.
struct TSentLine {
    QString Bytes;
};
// The echo of an event of MIDI In 1 to the output, quoting the event's line (empty when the
// event had none).
struct TEchoLine {
    QString Received;
};
// One message of the bulk sender, in its own window.
struct TBulkLine {
    const uint8_t* Bytes = nullptr;
    std::size_t Count = 0;
};
using TLogEntry = std::variant<TReceivedLine, TSentLine, TEchoLine, TBulkLine>;

// Whether LogLine gives `r` a line (not a data byte, not a hidden kind, an event).
bool HasLine(const TReceivedLine& r);

// "[MIDI-In1] - 90 3C 40 (Note On)", "[Midi-Out] - 90 3C 40", "Echo In->Out => ...", "90 3C 40".
// Empty for a received data byte, a hidden kind, or no event.
QString LogLine(const TLogEntry& entry);

// The name a received event goes by in its line ("Note On", "Note Off" for a Note On of
// velocity 0, "System Exclusive"); empty for a data byte.
QString MessageName(const TMyMidiEvent& event);
// The bytes of a received event in the log's byte text ("90 3C 40"): a short message's status
// and the data bytes its kind carries, a system-exclusive block whole.
QString MessageBytesText(const TMyMidiEvent& event);

// "[14:05:09:042] ": the time stamp put before a line while "Horodater" is ticked.
QString TimeStampPrefix(const QTime& time);
// `line` as the log shows it: after the time stamp of `stamp` when there is one. An empty
// line stays empty (the log skips it).
QString StampedLine(const QString& line, const std::optional<QTime>& stamp);
// The time of day of `momentUs` on the steady clock, from the time of day and the steady
// clock read together (`nowTime`, `nowUs`): moments keep their distances to the millisecond.
QTime TimeOfDayAt(int64_t momentUs, const QTime& nowTime, int64_t nowUs);

// The bytes part of a log line: what follows the first " -" (the space after it stays), up
// to the first "(". A line without " - " is taken whole.
QString LinePayload(const QString& line);

// Outcome of reading the bytes of a payload for sending again.
enum class TPayloadParse : uint8_t {
    Ok,      // every pair read
    BadPair, // stopped at a pair that is not hexadecimal; the bytes before it are kept
    TooLong, // more bytes than one message can carry; nothing kept
};
// Largest message that can be sent again: one whole system-exclusive block.
inline constexpr std::size_t MaxResendBytes = 65535;
// Spaces removed, then two hexadecimal digits (either case) per byte; a last single digit
// is ignored.
TPayloadParse PayloadBytes(const QString& payload, std::vector<uint8_t>& bytes);

} // namespace sonvedra
