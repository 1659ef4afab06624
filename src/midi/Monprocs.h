#pragma once
// Names of message kinds and the hexadecimal text of a system-exclusive block.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sonvedra {

// Indexed by (status - 0x80) / 16 for a status byte 0x80..0xFF.
inline constexpr std::array<std::string_view, 8> ChannelMessageNames = {
    "Note Off",           "Note On",    "Key Aftertouch", "Control Change", "Program Change",
    "Channel Aftertouch", "Pitch Bend", "System Message"};

// Indexed by the low nibble of a status byte 0xF0..0xFF.
inline constexpr std::array<std::string_view, 16> SystemMessageNames = {"System Exclusive",
                                                                        "MTC Quarter Frame",
                                                                        "Song Position Pointer",
                                                                        "Song Select",
                                                                        "Undefined",
                                                                        "Undefined",
                                                                        "Tune Request",
                                                                        "System Exclusive End",
                                                                        "Timing Clock",
                                                                        "Undefined",
                                                                        "Start",
                                                                        "Continue",
                                                                        "Stop",
                                                                        "Undefined",
                                                                        "Active Sensing",
                                                                        "System Reset"};

inline constexpr uint16_t HexPairsMaxBytes = 500;

// "F0 7E 7F " ...: every byte in order as two upper-case hexadecimal digits and one blank,
// for at most the first 500 bytes. A null `bytes` or a count of 0 gives "".
std::string HexPairsText(const uint8_t* bytes, uint16_t count);

} // namespace sonvedra
