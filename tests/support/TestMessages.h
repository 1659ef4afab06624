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

} // namespace sonvedra::testing
