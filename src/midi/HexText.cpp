/*
 * Turns a run of hexadecimal digits into bytes, stopping at the first group it cannot read or
 * store.
 */
#include "HexText.h"

namespace sonvedra {

THexRead HexDigitsToBytes(QStringView digits, TLoneHexDigit lone, uint8_t* out,
                          std::size_t capacity, std::size_t& count) noexcept {
    count = 0;
    // Ignored rounds an odd length down: "F07" ends at 2 and gives F0 alone, while OwnByte ends at
    // 3.
    const qsizetype end =
        lone == TLoneHexDigit::Ignored ? digits.size() - digits.size() % 2 : digits.size();
    for (qsizetype i = 0; i < end; i += 2) {
        if (count >= capacity) return THexRead::Full;
        const bool pair = i + 1 < end;
        const int high = HexDigitValue(digits[i]);
        const int low = pair ? HexDigitValue(digits[i + 1]) : 0;
        if (high < 0 || low < 0) return THexRead::NotHex;
        out[count++] = static_cast<uint8_t>(pair ? high * 16 + low : high);
    }
    return THexRead::Ok;
}

} // namespace sonvedra
