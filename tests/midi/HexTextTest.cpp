// The hex-text module: both readings of a lone last digit, and where a read stops.
#include <gtest/gtest.h>

#include <vector>

#include "midi/HexText.h"

using namespace sonvedra;

namespace {

using Bytes = std::vector<uint8_t>;

// Digits are paired from the left, so "F07" gives F0 and leaves the 7 alone: it becomes 07 under
// OwnByte and is dropped under Ignored.
TEST(HexText, DigitsToBytesByTheLoneDigitRule) {
    constexpr auto Own = TLoneHexDigit::OwnByte;
    constexpr auto Ignored = TLoneHexDigit::Ignored;
    const struct {
        const char* digits;
        TLoneHexDigit lone;
        // Room in bytes, not digits. With room for 2, "F001" fits exactly and is Ok, while
        // "F00102" has a third byte left and is Full.
        std::size_t capacity;
        THexRead read;
        Bytes bytes;
    } cases[] = {
        {"F07", Own, 8, THexRead::Ok, {0xF0, 0x07}},
        {"F07", Ignored, 8, THexRead::Ok, {0xF0}},
        {"7", Own, 8, THexRead::Ok, {0x07}},
        {"7", Ignored, 8, THexRead::Ok, {}},
        {"", Own, 8, THexRead::Ok, {}},
        {"f07e", Ignored, 8, THexRead::Ok, {0xF0, 0x7E}},
        {"F04G", Own, 8, THexRead::NotHex, {0xF0}},
        {"F0G", Own, 8, THexRead::NotHex, {0xF0}}, // a lone digit that is not one
        {"F0G", Ignored, 8, THexRead::Ok, {0xF0}}, // ignored before it is read
        {"F00102", Own, 2, THexRead::Full, {0xF0, 0x01}},
        {"F001", Own, 2, THexRead::Ok, {0xF0, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.digits) + (c.lone == Own ? " own" : " ignored"));
        // One byte more than the call is told of; its 0xAA mark shows a write past the end.
        Bytes out(c.capacity + 1, 0xAA);
        // Starts nonzero so that rows expecting no bytes show the call itself sets the count.
        std::size_t count = 99;
        EXPECT_EQ(
            HexDigitsToBytes(QString::fromLatin1(c.digits), c.lone, out.data(), c.capacity, count),
            c.read);
        // Checked after NotHex and Full too: bytes read before the stop stay stored and counted.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + std::ptrdiff_t(count)), c.bytes);
        EXPECT_EQ(out[c.capacity], 0xAA) << "nothing past the capacity";
    }
}

TEST(HexText, ByteTextIsTwoUpperCaseDigits) {
    EXPECT_EQ(HexByteText(0x0A), "0A");
    EXPECT_EQ(HexByteText(0xF7), "F7");
    std::string text;
    AppendHexByte(text, 0x00);
    AppendHexByte(text, 0xBC);
    EXPECT_EQ(text, "00BC");
}

} // namespace
