#pragma once
// The text of the monitor log's lines, and reading bytes back out of a line.
#include <QString>
#include <QTime>
#include <cstddef>
#include <cstdint>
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

// The line of an event received on input `input` (1 or 2): "[MIDI-In1] - 90 3C 40 (Note On)".
// Empty for a data byte, and for Control Change or Program Change while their box is ticked.
QString MidiInEventLine(int input, const TMyMidiEvent& event, bool hideCC, bool hidePC);

inline const QString MidiOutLinePrefix = QStringLiteral("[Midi-Out] - ");
inline const QString EchoLinePrefix = QStringLiteral("Echo In->Out => ");

// "[14:05:09:042] ": the time stamp put before a line while "Horodater" is ticked.
QString TimeStampPrefix(const QTime& time);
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
