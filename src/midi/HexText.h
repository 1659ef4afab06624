#pragma once
// Hexadecimal digits both ways, for every text of bytes the program writes or reads.
#include <QChar>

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

} // namespace sonvedra
