#pragma once
// Messages the tests send.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sonvedra::testing {

// A system-exclusive message of `length` bytes (at least two): F0, then at position i the data
// byte (i * step + offset) mod 128, then F7.
inline std::vector<uint8_t> TestSysex(std::size_t length, unsigned step = 7, unsigned offset = 0) {
    std::vector<uint8_t> b(length);
    for (std::size_t i = 0; i < length; ++i)
        b[i] = uint8_t((i * step + offset) % 0x80);
    b.front() = 0xF0;
    b.back() = 0xF7;
    return b;
}

// `count` Note Ons numbered in their two data bytes (14 bits), the channel turning as well.
inline std::vector<std::vector<uint8_t>> NumberedNotes(int count) {
    std::vector<std::vector<uint8_t>> messages;
    messages.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        messages.push_back(
            {uint8_t(0x90 | (i & 0x0F)), uint8_t((i >> 7) & 0x7F), uint8_t(i & 0x7F)});
    return messages;
}

// One short message of each length and kind: channel messages and system common ones.
inline std::vector<std::vector<uint8_t>> ShortMessageSamples() {
    return {{0x90, 0x3C, 0x40}, {0x80, 0x3C, 0x40}, {0xB3, 0x07, 0x7F},
            {0xC5, 0x05},       {0xE0, 0x00, 0x40}, {0xF1, 0x21},
            {0xF2, 0x10, 0x20}, {0xF3, 0x02},       {0xF6}};
}

// Every real-time byte.
inline std::vector<std::vector<uint8_t>> RealTimeSamples() {
    return {{0xF8}, {0xFA}, {0xFB}, {0xFC}, {0xFE}, {0xFF}};
}

} // namespace sonvedra::testing
