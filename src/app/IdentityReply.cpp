/*
 * Builds the identity request, reads received bytes into a TIdentityReply and renders that as
 * French text or JSON. Reading has two stages: the header decides whether the message is a reply
 * at all, and if not nothing is returned; the data bytes and the length then decide whether its
 * fields can be told apart. A reply that fails the second stage is still returned, with its raw
 * bytes and a Deviation but Readable false, and both writers test that flag before they touch the
 * fields. No state is kept between calls.
 */
#include "app/IdentityReply.h"

#include <QJsonValue>
#include <QStringList>

#include "app/LogLines.h"
#include "app/MidiManufacturers.h"
#include "midi/MidiType.h"

namespace sonvedra {

namespace {

constexpr uint8_t NonRealTime = 0x7E;
constexpr uint8_t GeneralInformation = 0x06;
constexpr uint8_t IdentityReplyId = 0x02;

// Two digits, zero-padded; arg() gives lowercase digits, hence toUpper: 10 becomes "0A".
QString Hex(uint8_t byte) {
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}
QString Hex14(uint16_t value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}
template <std::size_t N> QString Bytes(const std::array<uint8_t, N>& b) {
    return BytesText(b.data(), N);
}

// Reads the fields that follow the sub-ids, at `at`, into `r`. False when the length does not
// fit exactly one manufacturer id's form.
bool ReadFields(const uint8_t* bytes, std::size_t count, std::size_t at, TIdentityReply& r) {
    // Without this test, bytes[at] below could lie past the end.
    if (at >= count) return false;
    // A leading 00 announces a three-byte id; any other value is the whole id.
    const std::size_t idLength = bytes[at] == 0x00 ? 3 : 1;
    // After the id come family (2), member (2), revision (4) and the closing F7 (1). With at = 5
    // that makes 15 bytes for a short id and 17 for a long one. The exact match also keeps every
    // index below within the message.
    if (count != at + idLength + 2 + 2 + 4 + 1) return false;
    r.Manufacturer.assign(bytes + at, bytes + at + idLength);
    at += idLength;
    r.Family = {bytes[at], bytes[at + 1]};
    r.Member = {bytes[at + 2], bytes[at + 3]};
    r.Revision = {bytes[at + 4], bytes[at + 5], bytes[at + 6], bytes[at + 7]};
    return true;
}

} // namespace

std::vector<uint8_t> IdentityRequest(uint8_t deviceId) {
    // The mask keeps the device id a data byte: 0xFF goes out as 7F, where a set high bit would be
    // a status byte inside the message.
    return {0xF0, NonRealTime, uint8_t(deviceId & 0x7F), GeneralInformation, 0x01, 0xF7};
}

QString TIdentityReply::RevisionText() const {
    QString text;
    // One unprintable byte voids the whole text: 32 2E 33 33 gives "2.33", while 00 01 00 00 gives
    // an empty string.
    for (uint8_t b : Revision) {
        if (b < 0x20 || b > 0x7E) return {};
        text += QLatin1Char(char(b));
    }
    return text;
}

QString TIdentityReply::ManufacturerName() const {
    // The qualification is needed: inside the class the plain name finds this member, which takes
    // no argument.
    return sonvedra::ManufacturerName(Manufacturer);
}

std::optional<TIdentityReply> ReadIdentityReply(const uint8_t* bytes, std::size_t count) {
    // The minimum of 5 covers the reads of bytes[2] to bytes[4] below.
    if (!bytes || count < 5 || bytes[0] != 0xF0 || bytes[1] != NonRealTime) return std::nullopt;
    const bool standard = bytes[3] == GeneralInformation && bytes[4] == IdentityReplyId;
    // Seen in the field: the device id left out, the sub-ids right after 7E. The two forms
    // cannot be confused (the standard one has 06 where this one has 02).
    const bool noDeviceId = bytes[2] == GeneralInformation && bytes[3] == IdentityReplyId;
    if (!standard && !noDeviceId) return std::nullopt;

    TIdentityReply r;
    r.Raw.assign(bytes, bytes + count);
    QStringList faults;
    // The last byte must be F7 and everything between it and the leading F0 must be below 0x80.
    // Raw is already filled, so a rejected message can still be shown.
    bool dataBytes = bytes[count - 1] == 0xF7;
    for (std::size_t i = 1; i + 1 < count; ++i)
        dataBytes = dataBytes && bytes[i] < 0x80;
    if (!dataBytes) {
        r.Deviation = QStringLiteral("message mal terminé ou octet d'état en son sein");
        return r;
    }
    // Offset of the manufacturer id: after F0 7E, device, 06 02 in the standard form, one less
    // without the device id.
    const std::size_t fields = standard ? 5 : 4;
    // Only the exact lengths of the two manufacturer id forms are read: a reply a byte short
    // or long could be missing any of its fields. (Without its device id, the length also
    // keeps it apart from a sample data packet of device 06, F0 7E 06 02 and 123 bytes.)
    if (!ReadFields(bytes, count, fields, r)) {
        // The header plus 10 or 12: 15 or 17 bytes expected in the standard form, 14 or 16 without
        // the device id.
        r.Deviation = QStringLiteral("longueur de %1 octets, illisible (%2 ou %3 attendus)")
                          .arg(count)
                          .arg(fields + 10)
                          .arg(fields + 12);
        return r;
    }
    r.Readable = true;
    // A missing device id is the one fault that leaves a reply readable; DeviceId then stays unset
    // and the reply is not compliant.
    if (standard)
        r.DeviceId = bytes[2];
    else
        faults << QStringLiteral("l'octet du numéro d'appareil manque");
    r.Compliant = faults.isEmpty();
    r.Deviation = faults.join(QStringLiteral(" ; "));
    return r;
}

std::optional<TIdentityReply> IdentityReplyOf(const TMyMidiEvent& event) {
    if (!event.IsSysex()) return std::nullopt;
    return ReadIdentityReply(event.Sysex, event.SysexLength);
}

QString IdentityReportText(const std::vector<TIdentityReply>& replies) {
    if (replies.empty()) return QStringLiteral("aucune réponse");
    QStringList parts;
    for (std::size_t i = 0; i < replies.size(); ++i)
        parts << QStringLiteral("Réponse %1 sur %2\n").arg(i + 1).arg(replies.size()) +
                     IdentityReplyText(replies[i]);
    return parts.join(QStringLiteral("\n\n"));
}

QString IdentityReplyText(const TIdentityReply& r) {
    QStringList lines;
    const QString raw = BytesText(r.Raw.data(), r.Raw.size());
    // The fields of an unreadable reply still hold their defaults, so printing them would show
    // values the device did not send.
    if (!r.Readable) {
        lines << QStringLiteral("Réponse illisible : %1").arg(r.Deviation)
              << QStringLiteral("Octets : %1").arg(raw);
        return lines.join(QLatin1Char('\n'));
    }
    lines << QStringLiteral("Appareil : %1")
                 .arg(r.DeviceId ? QStringLiteral("%1 (%2)").arg(Hex(*r.DeviceId)).arg(*r.DeviceId)
                                 : QStringLiteral("(absent)"));
    const QString name = r.ManufacturerName();
    lines << QStringLiteral("Fabricant : %1 (%2)")
                 .arg(BytesText(r.Manufacturer.data(), r.Manufacturer.size()),
                      name.isEmpty() ? QStringLiteral("inconnu de la liste MMA/AMEI") : name);
    // Shown as the 14-bit value in hex and decimal, then the bytes as sent: 05 01 is 5 + 1 * 128 =
    // 133, or 0085.
    lines << QStringLiteral("Famille : %1 = %2 (octets %3)")
                 .arg(Hex14(r.FamilyValue()))
                 .arg(r.FamilyValue())
                 .arg(Bytes(r.Family));
    lines << QStringLiteral("Modèle : %1 = %2 (octets %3)")
                 .arg(Hex14(r.MemberValue()))
                 .arg(r.MemberValue())
                 .arg(Bytes(r.Member));
    const QString revision = r.RevisionText();
    // Both strings go into one arg() call: the revision may contain a percent sign and a digit,
    // which a second chained arg() would take for a placeholder.
    lines << (revision.isEmpty() ? QStringLiteral("Version du logiciel : %1").arg(Bytes(r.Revision))
                                 : QStringLiteral("Version du logiciel : %1 « %2 »")
                                       .arg(Bytes(r.Revision), revision));
    lines << (r.Compliant ? QStringLiteral("Conformité : conforme")
                          : QStringLiteral("Conformité : non conforme (%1)").arg(r.Deviation));
    lines << QStringLiteral("Octets : %1").arg(raw);
    return lines.join(QLatin1Char('\n'));
}

QJsonObject IdentityReplyJson(const TIdentityReply& r) {
    QJsonObject o;
    o.insert(QStringLiteral("raw"), BytesText(r.Raw.data(), r.Raw.size()));
    o.insert(QStringLiteral("readable"), r.Readable);
    o.insert(QStringLiteral("compliant"), r.Compliant);
    o.insert(QStringLiteral("deviation"), r.Deviation);
    // An unreadable reply has only the four keys above, so a consumer must look at "readable"
    // first.
    if (!r.Readable) return o;
    // A default QJsonValue is null: the key is present even when the reply has no device id.
    o.insert(QStringLiteral("deviceId"), r.DeviceId ? QJsonValue(int(*r.DeviceId)) : QJsonValue());
    o.insert(QStringLiteral("manufacturerId"),
             BytesText(r.Manufacturer.data(), r.Manufacturer.size()));
    const QString name = r.ManufacturerName();
    o.insert(QStringLiteral("manufacturer"), name.isEmpty() ? QJsonValue() : QJsonValue(name));
    o.insert(QStringLiteral("family"), int(r.FamilyValue()));
    o.insert(QStringLiteral("familyBytes"), Bytes(r.Family));
    o.insert(QStringLiteral("member"), int(r.MemberValue()));
    o.insert(QStringLiteral("memberBytes"), Bytes(r.Member));
    o.insert(QStringLiteral("revision"), Bytes(r.Revision));
    const QString revision = r.RevisionText();
    o.insert(QStringLiteral("revisionText"),
             revision.isEmpty() ? QJsonValue() : QJsonValue(revision));
    return o;
}

} // namespace sonvedra
