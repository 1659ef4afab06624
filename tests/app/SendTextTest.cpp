// Cutting typed bytes into messages: running status, system-exclusive blocks with real-time
// bytes inside, real-time bytes between messages, and every way the text can be wrong.
#include <gtest/gtest.h>

#include "app/SendText.h"

using namespace sonvedra;

namespace {

using Messages = std::vector<std::vector<uint8_t>>;

TEST(SendText, CutsTheTextIntoMessages) {
    struct Case {
        const char* text;
        Messages messages;
    };
    // Data bytes after a complete message reuse its status: 3E 40 after 90 3C 40 becomes 90 3E 40.
    // A real-time byte such as F8 or FE forms its own message between others without ending the
    // running status, but inside a block it stays in place as part of the block.
    const Case cases[] = {
        {"90 3C 40", {{0x90, 0x3C, 0x40}}},
        {"  90 3c 40\t", {{0x90, 0x3C, 0x40}}},
        {"90 3C 40 3E 40 40 00", {{0x90, 0x3C, 0x40}, {0x90, 0x3E, 0x40}, {0x90, 0x40, 0x00}}},
        {"C2 05 06 D0 7F", {{0xC2, 0x05}, {0xC2, 0x06}, {0xD0, 0x7F}}},
        {"F8 90 3C 40 FE 3E 40", {{0xF8}, {0x90, 0x3C, 0x40}, {0xFE}, {0x90, 0x3E, 0x40}}},
        {"F0 7E 7F 06 01 F7", {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}}},
        {"F0 43 F8 10 F7  90 3C 40", {{0xF0, 0x43, 0xF8, 0x10, 0xF7}, {0x90, 0x3C, 0x40}}},
        {"F2 10 20 F1 25 F3 05 F6", {{0xF2, 0x10, 0x20}, {0xF1, 0x25}, {0xF3, 0x05}, {0xF6}}},
        {"B0 07 64 F6 B1 07 00", {{0xB0, 0x07, 0x64}, {0xF6}, {0xB1, 0x07, 0x00}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TSendText r = MessagesFromText(QString::fromLatin1(c.text));
        EXPECT_TRUE(r.Ok()) << r.Error.toStdString();
        EXPECT_EQ(r.Messages, c.messages);
    }
}

TEST(SendText, MalformedTextIsAnErrorThatNamesTheByte) {
    struct Case {
        const char* text;
        // The messages have to contain this part, so the wording around it may change.
        const char* error; // a part of the error text
    };
    // Positions count the groups between spaces, from 1: 903C40 is one group and therefore byte 1.
    // A real-time byte may stand between messages or in a block, but not inside a short message,
    // and a new status before the data is complete makes the earlier message incomplete.
    const Case cases[] = {
        {"", "aucun octet"},
        {"   ", "aucun octet"},
        {"90 3G 40", "« 3G » (octet 2) n'est pas un octet"},
        {"903C40", "« 903C40 » (octet 1)"},
        {"90 3 40", "« 3 » (octet 2)"},
        {"3C 40", "l'octet de données 3C (octet 1) ne suit aucun octet d'état"},
        {"F6 3C", "l'octet de données 3C (octet 2)"},       // system common ends running status
        {"F0 01 F7 02", "l'octet de données 02 (octet 4)"}, // so does a block
        {"90 3C", "le message 90 3C commencé à l'octet 1 est incomplet"},
        {"90 3C 80 3C 00", "le message 90 3C commencé à l'octet 1 est incomplet"},
        {"90 3C F8 40", "l'octet temps réel F8 (octet 3) coupe le message 90 3C"},
        {"F0 7E 7F 06 01", "le SysEx commencé à l'octet 1 n'est pas terminé par F7"},
        {"F0 7E 90 F7", "pas de F7 avant l'octet d'état 90 (octet 3)"},
        {"90 3C 40 F7", "F7 (octet 4) sans F0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TSendText r = MessagesFromText(QString::fromLatin1(c.text));
        EXPECT_FALSE(r.Ok());
        EXPECT_TRUE(r.Messages.empty()) << "nothing is sent from a text with a fault";
        EXPECT_TRUE(r.Error.contains(QString::fromUtf8(c.error))) << r.Error.toStdString();
    }
}

TEST(SendText, ABlockMayFillOneMessageButNoMore) {
    // The length counts F0 and F7 as well, so the loop starts at 2: block(4) gives F0 01 01 F7.
    auto block = [](std::size_t length) {
        QString text = QStringLiteral("F0");
        for (std::size_t i = 2; i < length; ++i)
            text += QStringLiteral(" 01");
        return text + QStringLiteral(" F7");
    };
    // A block of exactly the limit must come back as one message, with nothing cut or split.
    const TSendText largest = MessagesFromText(block(MaxSendBytes));
    ASSERT_TRUE(largest.Ok()) << largest.Error.toStdString();
    ASSERT_EQ(largest.Messages.size(), 1u);
    EXPECT_EQ(largest.Messages[0].size(), MaxSendBytes);
    // A single byte more turns the whole text into an error; the block is not shortened to fit.
    const TSendText over = MessagesFromText(block(MaxSendBytes + 1));
    EXPECT_TRUE(over.Error.contains(QStringLiteral("dépasse 65535 octets")))
        << over.Error.toStdString();
    EXPECT_TRUE(over.Messages.empty());
}

} // namespace
