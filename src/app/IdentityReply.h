#pragma once
// The Universal Identity Request (Non-Real Time, General Information) and the reading of the
// replies: F0 7E <device> 06 02 <manufacturer: 1 byte, or 00 and 2> <family: 2 bytes, LSB
// first> <member: 2 bytes, LSB first> <software revision: 4 bytes> F7.
#include <QJsonObject>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sonvedra {

// The device id that every device answers to.
inline constexpr uint8_t AllDevicesId = 0x7F;
// F0 7E <device> 06 01 F7.
std::vector<uint8_t> IdentityRequest(uint8_t deviceId = AllDevicesId);

struct TIdentityReply {
    std::vector<uint8_t> Raw;
    // False when the bytes cannot be read without doubt: only Raw and Deviation then say
    // anything.
    bool Readable = false;
    bool Compliant = false;
    QString Deviation; // how the reply departs from the standard; empty if it keeps to it
    std::optional<uint8_t> DeviceId;   // none: the reply leaves its device id out
    std::vector<uint8_t> Manufacturer; // 1 byte, or 00 and 2 bytes
    std::array<uint8_t, 2> Family{};   // as sent, LSB first
    std::array<uint8_t, 2> Member{};
    std::array<uint8_t, 4> Revision{};

    // 14-bit values of the two-byte fields.
    uint16_t FamilyValue() const { return uint16_t(Family[0] | (Family[1] << 7)); }
    uint16_t MemberValue() const { return uint16_t(Member[0] | (Member[1] << 7)); }
    // The revision as text when all four bytes are printable ASCII ("2.33"); else empty.
    QString RevisionText() const;
    QString ManufacturerName() const; // from the MMA / AMEI list; empty when not listed
};

// The reply a message is, or nothing when it is no identity reply (the request itself, any
// other system-exclusive message, a short message). A message that says it is an identity
// reply but whose fields cannot be told apart comes back unreadable.
std::optional<TIdentityReply> ReadIdentityReply(const uint8_t* bytes, std::size_t count);

class TMyMidiEvent;
// The reply a received event is (ReadIdentityReply on its system-exclusive block).
std::optional<TIdentityReply> IdentityReplyOf(const TMyMidiEvent& event);

// The reply as lines "Name : value", in French, for the window and the command line.
QString IdentityReplyText(const TIdentityReply& reply);
// Every reply of a request, numbered ("Réponse 1 sur 3"), a blank line between two; when
// there is none, "aucune réponse".
QString IdentityReportText(const std::vector<TIdentityReply>& replies);
// The reply as a JSON object (the fields of the text, the numbers as numbers).
QJsonObject IdentityReplyJson(const TIdentityReply& reply);

} // namespace sonvedra
