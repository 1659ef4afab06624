#pragma once
// Hexadecimal text both ways, for every text of bytes the program writes or reads: the digits,
// a byte as two digits, and runs of digits read two to a byte.
#include <QChar>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sonvedra {

// '0'..'9', 'A'..'F' for the low four bits of `nibble`.
constexpr char HexDigitChar(unsigned nibble) noexcept { return "0123456789ABCDEF"[nibble & 0x0F]; }

// 0-15 for a hexadecimal digit of either case, -1 for anything else.
constexpr int HexDigitValue(char16_t c) noexcept {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}
inline int HexDigitValue(QChar c) noexcept { return HexDigitValue(c.unicode()); }

// `byte` as two upper-case digits at the end of `text`.
inline void AppendHexByte(QString& text, uint8_t byte) {
    text += QLatin1Char(HexDigitChar(byte >> 4));
    text += QLatin1Char(HexDigitChar(byte));
}
inline void AppendHexByte(std::string& text, uint8_t byte) {
    text += HexDigitChar(byte >> 4);
    text += HexDigitChar(byte);
}
inline QString HexByteText(uint8_t byte) {
    QString text;
    AppendHexByte(text, byte);
    return text;
}

// What a lone last digit of an odd run means: the sysex editor's text reads "F07" as F0 07,
// a log line's payload ignores it.
enum class TLoneHexDigit : uint8_t { OwnByte, Ignored };

enum class THexRead : uint8_t {
    Ok,     // every group read
    NotHex, // stopped at a group that is not hexadecimal; the bytes before it are kept
    Full,   // stopped with `capacity` bytes written and groups left
};

// Reads `digits` (no separators) two digits to a byte into `out`, writing at most `capacity`
// bytes; `count` is the number written.
THexRead HexDigitsToBytes(QStringView digits, TLoneHexDigit lone, uint8_t* out,
                          std::size_t capacity, std::size_t& count) noexcept;

} // namespace sonvedra
