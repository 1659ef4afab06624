#include "Monprocs.h"

#include <algorithm>

namespace sonvedra {

std::string HexPairsText(const uint8_t* bytes, uint16_t count) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    if (!bytes) return text;
    const uint16_t shown = std::min(count, HexPairsMaxBytes);
    text.reserve(shown * 3u);
    for (uint16_t i = 0; i < shown; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
        text += ' ';
    }
    return text;
}

} // namespace sonvedra
