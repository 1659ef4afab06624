/*
 * Turns MIDI events and log entries into display lines, and turns such a line back into bytes.
 * LogLine picks the format by the kind of entry; received messages pass HasLine first, then
 * ShapeOf, which gives the name and the number of data bytes to print. In the other direction,
 * LinePayload cuts the tag and the name off a line, and PayloadBytes reads the remaining hex
 * digits.
 */
#include "app/LogLines.h"

#include <algorithm>
#include <cmath>

#include "midi/MidiType.h"
#include "midi/Monprocs.h"

namespace sonvedra {

namespace {

QString InputTag(int input) {
    return QLatin1String("[MIDI-In") + QString::number(input) + QLatin1String("] - ");
}

QString Name(std::string_view name) {
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

} // namespace

QString BytesText(const uint8_t* bytes, std::size_t count) {
    QString text;
    if (!bytes) return text;
    // Two digits and a space for each byte.
    text.reserve(static_cast<qsizetype>(count * 3));
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += QLatin1Char(' ');
        AppendHexByte(text, bytes[i]);
    }
    return text;
}

QString SysexLogText(const uint8_t* bytes, uint16_t length) {
    // An odd length is rounded down to whole pairs, so a 5-byte message ending in F7 loses that F7
    // here and gets it back below. A dump cut at HexPairsMaxBytes is closed with F7 in the same
    // way, so the text can be shorter than the length that ReceivedLine prints beside it.
    const auto shown =
        static_cast<uint16_t>(std::min<unsigned>(length - length % 2u, HexPairsMaxBytes));
    QString text = QString::fromLatin1(HexPairsText(bytes, shown));
    if (text.contains(QLatin1String("F0")) && !text.contains(QLatin1String("F7"))) {
        if (!text.endsWith(QLatin1Char(' '))) text += QLatin1Char(' ');
        text += QLatin1String("F7");
    }
    return text;
}

namespace {

// The name and the number of data bytes of a short message's line.
struct TShape {
    std::string_view Name;
    int DataBytes = 0;
};

// Needs a status of at least 0x80, since the name tables are indexed from there; callers rule out
// lower values first.
TShape ShapeOf(const TMyMidiEvent& event) {
    const uint8_t s = event.MidiMessage;
    if (s < 0xF0) {
        const bool silentNote = (s & 0xF0) == MIDI_NOTEON && event.Data2 == 0;
        // The channel is dropped by the division: 0xB3 gives 51 / 16 = 3. A Note On with velocity
        // 0 takes entry 0, the name used for status 0x80.
        return {ChannelMessageNames[silentNote ? 0 : (s - 0x80) / 16],
                (s >= 0xC0 && s <= 0xDF) ? 1 : 2};
    }
    return {SystemMessageNames[s - 0xF0], (s == MIDI_MTC_QUARTERFRAME || s == MIDI_SONGSELECT) ? 1
                                          : s == MIDI_SONGPOSITION                             ? 2
                                                                                               : 0};
}

void AppendShortBytes(QString& text, const TMyMidiEvent& event, int dataBytes) {
    AppendHexByte(text, event.MidiMessage);
    if (dataBytes >= 1) {
        text += QLatin1Char(' ');
        AppendHexByte(text, event.Data1);
    }
    if (dataBytes >= 2) {
        text += QLatin1Char(' ');
        AppendHexByte(text, event.Data2);
    }
}

QString ReceivedLine(const TReceivedLine& r) {
    // Also guarantees a non-null event and a status that ShapeOf accepts.
    if (!HasLine(r)) return {};
    const TMyMidiEvent& event = *r.Event;
    const uint8_t s = event.MidiMessage;

    QString line;
    line.reserve(48); // a channel message's line, in one allocation
    line += InputTag(r.Input);
    if (s == MIDI_BEGINSYSEX) {
        line += SysexLogText(event.Sysex, event.SysexLength);
        line += QStringLiteral(" (Sysex - %1)").arg(event.SysexLength);
        return line;
    }
    const TShape shape = ShapeOf(event);
    AppendShortBytes(line, event, shape.DataBytes);
    line += QLatin1String(" (");
    line += QLatin1String(shape.Name.data(), qsizetype(shape.Name.size())); // no copy of its own
    line += QLatin1Char(')');
    return line;
}

} // namespace

bool HasLine(const TReceivedLine& r) {
    if (!r.Event) return false;
    const uint8_t s = r.Event->MidiMessage;
    if (s < 0x80) return false;
    // Masking off the low four bits hides the message on all 16 channels.
    if (r.HideCC && (s & 0xF0) == MIDI_CONTROLCHANGE) return false;
    if (r.HidePC && (s & 0xF0) == MIDI_PROGRAMCHANGE) return false;
    return true;
}

QString LogLine(const TLogEntry& entry) {
    struct {
        QString operator()(const TReceivedLine& r) const { return ReceivedLine(r); }
        QString operator()(const TSentLine& s) const {
            return QLatin1String("[Midi-Out] - ") + s.Bytes;
        }
        QString operator()(const TEchoLine& e) const {
            return QLatin1String("Echo In->Out => ") + e.Received;
        }
        QString operator()(const TBulkLine& b) const { return BytesText(b.Bytes, b.Count); }
    } write;
    // A kind of entry that none of the overloads accepts does not compile, so a new one needs its
    // own operator here.
    return std::visit(write, entry);
}

QString MessageName(const TMyMidiEvent& event) {
    if (event.MidiMessage < 0x80) return {};
    return Name(ShapeOf(event).Name);
}

QString MessageBytesText(const TMyMidiEvent& event) {
    // Unlike the log line, this gives the whole Sysex, with no limit and no F7 added.
    if (event.MidiMessage == MIDI_BEGINSYSEX) return BytesText(event.Sysex, event.SysexLength);
    QString text;
    if (event.MidiMessage < 0x80) return text;
    AppendShortBytes(text, event, ShapeOf(event).DataBytes);
    return text;
}

QString TimeStampPrefix(const QTime& time) {
    return QStringLiteral("[%1:%2:%3:%4] ")
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'))
        .arg(time.msec(), 3, 10, QLatin1Char('0'));
}

QString StampedLine(const QString& line, const std::optional<QTime>& stamp) {
    // A hidden message has an empty line, which must stay empty and not become a lone time stamp.
    if (line.isEmpty() || !stamp) return line;
    return TimeStampPrefix(*stamp) + line;
}

QTime TimeOfDayAt(int64_t momentUs, const QTime& nowTime, int64_t nowUs) {
    const int64_t backMs = std::llround(double(nowUs - momentUs) / 1000.0); // either way
    // The clamp to one day keeps the value within int, and QTime wraps at midnight: 2,500,000 us
    // before 00:00:01.000 gives 23:59:58.500.
    return nowTime.addMSecs(-int(std::clamp<int64_t>(backMs, -86'400'000, 86'400'000)));
}

QString LinePayload(const QString& line) {
    QString payload = line;
    // The first " - " is the one after the tag, as the hyphen inside "[MIDI-In1]" has no spaces
    // around it. From "[MIDI-In1] - 90 3C 40 (name)" this leaves " 90 3C 40 ", whose outer spaces
    // PayloadBytes removes.
    const qsizetype dash = payload.indexOf(QLatin1String(" - "));
    if (dash >= 0) payload.remove(0, dash + 2);
    const qsizetype paren = payload.indexOf(QLatin1Char('('));
    if (paren >= 0) payload.truncate(paren);
    return payload;
}

TPayloadParse PayloadBytes(const QString& payload, std::vector<uint8_t>& bytes) {
    bytes.clear();
    QString digits = payload;
    digits.remove(QLatin1Char(' '));
    // Checked before the buffer is sized; on TooLong, `bytes` stays empty. The halving drops an
    // odd last digit: "90 3C 4" has five digits and makes room for two bytes.
    if (static_cast<std::size_t>(digits.size() / 2) > MaxResendBytes) return TPayloadParse::TooLong;
    bytes.resize(static_cast<std::size_t>(digits.size() / 2));
    std::size_t count = 0;
    const THexRead read =
        HexDigitsToBytes(digits, TLoneHexDigit::Ignored, bytes.data(), bytes.size(), count);
    bytes.resize(count);
    return read == THexRead::Ok ? TPayloadParse::Ok : TPayloadParse::BadPair;
}

} // namespace sonvedra
