/*
 * Checks the hex text made from raw bytes, with its cap, and the name tables looked up by status
 * byte.
 */
#include <gtest/gtest.h>

#include <vector>

#include "midi/Monprocs.h"

using namespace sonvedra;

TEST(HexPairsText, EveryByteInOrderUpToTheCap) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::string text;
    };
    const Case cases[] = {
        {{}, ""},
        {{0x0A}, "0A "},
        {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, "F0 7E 7F 06 01 F7 "},
        // odd lengths show their last byte too
        {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0xF7}, "F0 43 10 4C 00 00 F7 "},
        {{0xab, 0xcd, 0xef}, "AB CD EF "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexPairsText(c.bytes.data(), uint16_t(c.bytes.size())), c.text);
    // A null pointer gives empty text even when the length says 10.
    EXPECT_EQ(HexPairsText(nullptr, 10), "");
}

TEST(HexPairsText, StopsAt500Bytes) {
    for (size_t length : {499u, 500u, 501u, 1024u, 65535u}) {
        std::vector<uint8_t> block(length, 0x11);
        const std::string text = HexPairsText(block.data(), uint16_t(length));
        // Two digits and a space per byte: 499 bytes give 1497 characters, 500 or more give 1500.
        EXPECT_EQ(text.size(), std::min<size_t>(length, 500) * 3) << length;
    }
}

TEST(MessageNames, IndexedByStatus) {
    // Integer division drops the channel: 0x9A - 0x80 is 26, and 26 / 16 is 1, the Note On entry.
    EXPECT_EQ(ChannelMessageNames[(0x9A - 0x80) / 16], "Note On");
    EXPECT_EQ(ChannelMessageNames[(0xE3 - 0x80) / 16], "Pitch Bend");
    EXPECT_EQ(SystemMessageNames[0xF8 - 0xF0], "Timing Clock");
    EXPECT_EQ(SystemMessageNames[0xFD - 0xF0], "Undefined");
    for (auto name : ChannelMessageNames)
        EXPECT_LE(name.size(), 24u);
    for (auto name : SystemMessageNames)
        EXPECT_LE(name.size(), 24u);
}
