// Reading identity replies: the two manufacturer id forms, a reply that leaves out its device
// id, replies that cannot be read without doubt, and messages that are no reply at all.
#include <gtest/gtest.h>

#include <QJsonObject>

#include "app/IdentityReply.h"
#include "app/MidiManufacturers.h"

using namespace sonvedra;

namespace {

using Bytes = std::vector<uint8_t>;

// Without an argument the request puts 0x7F in the device byte, which MIDI uses to address all
// devices; a given id such as 0x10 replaces that one byte and nothing else.
TEST(IdentityReply, RequestAsksTheGivenDevice) {
    EXPECT_EQ(IdentityRequest(), (Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    EXPECT_EQ(IdentityRequest(0x10), (Bytes{0xF0, 0x7E, 0x10, 0x06, 0x01, 0xF7}));
}

// Each row goes through the reader and then through both renderings, text and JSON, so the fields
// and what is shown of them cannot drift apart. Family and member arrive low byte first with seven
// bits in each byte: 0E 02 is 0x02 << 7 | 0x0E = 0x010E, and 7F 7F is 0x3FFF.
TEST(IdentityReply, ReadsEachForm) {
    struct Case {
        const char* what;
        Bytes bytes;
        // Empty when the byte is missing, which is not the same as device 0x00 in the last row.
        std::optional<uint8_t> device;
        // A first byte of 0x00 announces a three-byte id; another first byte is the whole id.
        Bytes manufacturer;
        const char* name;
        uint16_t family, member;
        // The rows expect text for bytes from 0x20 to 0x7E, spaces kept, and an empty string for
        // control bytes such as 01 02 03 04.
        const char* revisionText;
        bool compliant;
    };
    // The four layouts differ in length: 15 or 17 bytes with a device id, 14 or 16 without one,
    // depending on whether the manufacturer id has one byte or three.
    const Case cases[] = {
        {"one-byte id (Roland)",
         {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x41, 0x0E, 0x02, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0xF7},
         0x10,
         {0x41},
         "Roland Corporation",
         0x010E,
         0x0003,
         "",
         true},
        {"three-byte id, 14-bit family and member",
         {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x00, 0x00, 0x0E, 0x7F, 0x7F, 0x01, 0x02, 0x31, 0x2E, 0x30,
          0x35, 0xF7},
         0x7F,
         {0x00, 0x00, 0x0E},
         "Alesis Studio Electronics",
         0x3FFF,
         0x0101,
         "1.05",
         true},
        {"no device id byte (seen in the field)",
         {0xF0, 0x7E, 0x06, 0x02, 0x3E, 0x0E, 0x00, 0x0B, 0x00, 0x32, 0x2E, 0x33, 0x33, 0xF7},
         std::nullopt,
         {0x3E},
         "Waldorf Electronics GmbH",
         0x000E,
         0x000B,
         "2.33",
         false},
        {"no device id, three-byte id",
         {0xF0, 0x7E, 0x06, 0x02, 0x00, 0x00, 0x0E, 0x01, 0x00, 0x02, 0x00, 0x01, 0x02, 0x03, 0x04,
          0xF7},
         std::nullopt,
         {0x00, 0x00, 0x0E},
         "Alesis Studio Electronics",
         1,
         2,
         "",
         false},
        {"an id the list does not have",
         {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x7F, 0x7E, 0x00, 0x00, 0x00, 0x00, 0x20, 0x20, 0x20,
          0x7E, 0xF7},
         0x00,
         {0x00, 0x7F, 0x7E},
         "",
         0,
         0,
         "   ~",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = ReadIdentityReply(c.bytes.data(), c.bytes.size());
        // Has to be an ASSERT, since the lines below dereference the result.
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->Readable);
        EXPECT_EQ(r->Raw, c.bytes);
        EXPECT_EQ(r->DeviceId, c.device);
        EXPECT_EQ(r->Manufacturer, c.manufacturer);
        EXPECT_EQ(r->ManufacturerName(), QString::fromUtf8(c.name));
        EXPECT_EQ(r->FamilyValue(), c.family);
        EXPECT_EQ(r->MemberValue(), c.member);
        EXPECT_EQ(r->RevisionText(), QLatin1String(c.revisionText));
        EXPECT_EQ(r->Compliant, c.compliant);
        // A deviation text is present exactly when the reply is not compliant; a missing device id
        // leaves the reply readable all the same.
        EXPECT_EQ(r->Deviation.isEmpty(), c.compliant);
        const QString text = IdentityReplyText(*r);
        EXPECT_TRUE(text.contains(c.compliant ? QStringLiteral("Conformité : conforme")
                                              : QStringLiteral("Conformité : non conforme")))
            << text.toStdString();
        EXPECT_EQ(IdentityReplyJson(*r).value(QStringLiteral("compliant")).toBool(), c.compliant);
    }
}

// Pins the whole report to the letter, so a change of wording, order or number format shows up
// here.
TEST(IdentityReply, TheFieldSeenReplyReadsInFull) {
    const Bytes b{0xF0, 0x7E, 0x06, 0x02, 0x3E, 0x0E, 0x00,
                  0x0B, 0x00, 0x32, 0x2E, 0x33, 0x33, 0xF7};
    const auto r = ReadIdentityReply(b.data(), b.size());
    ASSERT_TRUE(r);
    // Family and member appear as a combined value in hex and decimal, then as bytes in the order
    // received: 0E 00 reads as 000E = 14.
    EXPECT_EQ(IdentityReplyText(*r),
              QStringLiteral("Appareil : (absent)\n"
                             "Fabricant : 3E (Waldorf Electronics GmbH)\n"
                             "Famille : 000E = 14 (octets 0E 00)\n"
                             "Modèle : 000B = 11 (octets 0B 00)\n"
                             "Version du logiciel : 32 2E 33 33 « 2.33 »\n"
                             "Conformité : non conforme (l'octet du numéro d'appareil manque)\n"
                             "Octets : F0 7E 06 02 3E 0E 00 0B 00 32 2E 33 33 F7"));
    const QJsonObject o = IdentityReplyJson(*r);
    // The key must be present with a JSON null: value() gives Undefined for a missing key, and
    // isNull() is false for that.
    EXPECT_TRUE(o.value(QStringLiteral("deviceId")).isNull());
    EXPECT_EQ(o.value(QStringLiteral("manufacturerId")).toString(), QStringLiteral("3E"));
    EXPECT_EQ(o.value(QStringLiteral("family")).toInt(), 14);
    EXPECT_EQ(o.value(QStringLiteral("revisionText")).toString(), QStringLiteral("2.33"));
}

// Separates two kinds of failure: a message recognised as an identity reply but malformed gives a
// result with Readable false, while a message of another kind gives no result.
TEST(IdentityReply, DoubtfulRepliesAreUnreadableOthersAreNoReply) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool reply; // an identity reply, if unreadable
    };
    // The first row has 14 bytes, as many as a valid reply without device id, so length alone
    // cannot decide; the place of 06 02 does. The row with the three-byte id has 15 bytes, but its
    // leading 0x00 calls for 17.
    const Case cases[] = {
        {"one byte short",
         {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x41, 0x0E, 0x02, 0x03, 0x00, 0x00, 0x01, 0x00, 0xF7},
         true},
        {"one byte long",
         {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x41, 0x0E, 0x02, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
          0xF7},
         true},
        {"three-byte id cut short",
         {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x00, 0x0E, 0x02, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0xF7},
         true},
        {"no F7",
         {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x41, 0x0E, 0x02, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
         true},
        {"a status byte inside",
         {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x41, 0x8E, 0x02, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0xF7},
         true},
        {"just the sub-ids", {0xF0, 0x7E, 0x7F, 0x06, 0x02}, true},
        {"the request itself", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, false},
        {"real-time universal",
         {0xF0, 0x7F, 0x7F, 0x06, 0x02, 0x41, 0x0E, 0x02, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0xF7},
         false},
        {"another sysex", {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0xF7}, false},
        {"a short message", {0x90, 0x3C, 0x40}, false},
        {"too short to tell", {0xF0, 0x7E, 0x06, 0xF7}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = ReadIdentityReply(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(r.has_value(), c.reply);
        // Rows that are no reply end here, as there is nothing to dereference.
        if (!r) continue;
        EXPECT_FALSE(r->Readable);
        EXPECT_FALSE(r->Compliant);
        EXPECT_FALSE(r->Deviation.isEmpty());
        EXPECT_TRUE(IdentityReplyText(*r).startsWith(QStringLiteral("Réponse illisible : ")));
        // Fields that could not be read are left out of the JSON, not filled with a placeholder.
        EXPECT_FALSE(IdentityReplyJson(*r).contains(QStringLiteral("manufacturerId")));
    }
}

// The names come from a table keyed by the id bytes, and an id without an entry gives an empty
// name instead of an error.
TEST(IdentityReply, TheListIsBuiltInWithItsSource) {
    EXPECT_EQ(ManufacturerName({0x43}), QStringLiteral("Yamaha Corporation"));
    EXPECT_EQ(ManufacturerName({0x00, 0x00, 0x02}),
              QStringLiteral("Advanced Gravis Comp. Tech Ltd. (rescinded)"));
    EXPECT_EQ(ManufacturerName({0x45}), QString()) << "not assigned in the list";
    EXPECT_TRUE(ManufacturerListSource().contains(QStringLiteral("MMA / AMEI")));
}

} // namespace
