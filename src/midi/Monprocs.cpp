/*
 * Turns the leading bytes of a block into hexadecimal text.
 */
#include "Monprocs.h"

#include <algorithm>

#include "HexText.h"

namespace sonvedra {

std::string HexPairsText(const uint8_t* bytes, uint16_t count) {
    std::string text;
    if (!bytes) return text;
    const uint16_t shown = std::min(count, HexPairsMaxBytes);
    // Three characters per byte; 500 bytes or more reserve 1500.
    text.reserve(shown * 3u);
    for (uint16_t i = 0; i < shown; ++i) {
        AppendHexByte(text, bytes[i]);
        text += ' ';
    }
    return text;
}

} // namespace sonvedra
