/*
 * Cuts typed hexadecimal text into words and walks them once, gathering one MIDI message at a
 * time. Between bytes it remembers the open message, the data bytes still due, whether a
 * system-exclusive block is open, and the running status. A finished message moves into the result
 * and leaves the gathering buffer empty. The first error clears what was gathered, so the caller
 * gets either all the messages or an error.
 */
#include "app/SendText.h"

#include <QRegularExpression>
#include <QStringList>

#include "app/LogLines.h"

namespace sonvedra {

namespace {

// Data bytes that follow a status byte other than F0, F7 and the real-time ones.
int DataBytesOf(uint8_t status) {
    // The mask drops the bit that separates Cx from Dx: C5 and D5 both give C0, while B0 gives A0
    // and E0 stays E0.
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 1 : 2; // Cx and Dx carry one
    if (status == 0xF1 || status == 0xF3) return 1;
    // Zero makes a status such as F6 a whole message as soon as it is read.
    return status == 0xF2 ? 2 : 0;
}

QString Hex(uint8_t b) { return BytesText(&b, 1); }

} // namespace

TSendText MessagesFromText(const QString& text) {
    TSendText result;
    // Drops the messages already cut, so a caller that overlooks Error still finds nothing to
    // send.
    auto fail = [&result](const QString& why) {
        result.Messages.clear();
        result.Error = why;
        return result;
    };
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = text.split(blanks, Qt::SkipEmptyParts);
    if (words.isEmpty()) return fail(QStringLiteral("aucun octet à envoyer"));

    std::vector<uint8_t> current; // the message being gathered
    std::size_t started = 0;      // position (from 1) of its first byte
    int need = 0;                 // data bytes it still waits for
    bool sysex = false;
    uint8_t running = 0;
    auto partial = [&] {
        return QStringLiteral("le message %1 commencé à l'octet %2 est incomplet")
            .arg(BytesText(current.data(), current.size()))
            .arg(started);
    };
    for (qsizetype i = 0; i < words.size(); ++i) {
        const std::size_t at = std::size_t(i) + 1;
        bool ok = false;
        const uint value = words[i].toUInt(&ok, 16);
        // toUInt alone would also take "9" or "0x90"; the length test holds each word to two
        // characters.
        if (words[i].size() != 2 || !ok)
            return fail(QStringLiteral("« %1 » (octet %2) n'est pas un octet : deux chiffres "
                                       "hexadécimaux attendus, comme « 90 3C 40 »")
                            .arg(words[i])
                            .arg(at));
        const auto b = uint8_t(value);
        if (sysex) {
            // Only F7 and the real-time bytes F8 to FF may appear among the data; another status
            // means the block was never closed.
            if (b >= 0x80 && b < 0xF8 && b != 0xF7)
                return fail(QStringLiteral("le SysEx commencé à l'octet %1 n'a pas de F7 avant "
                                           "l'octet d'état %2 (octet %3)")
                                .arg(started)
                                .arg(Hex(b))
                                .arg(at));
            current.push_back(b);
            // The count includes F0 and F7, so a block of exactly MaxSendBytes passes and the next
            // byte is refused.
            if (current.size() > MaxSendBytes)
                return fail(QStringLiteral("le SysEx commencé à l'octet %1 dépasse %2 octets")
                                .arg(started)
                                .arg(MaxSendBytes));
            if (b == 0xF7) {
                result.Messages.push_back(std::move(current));
                // A moved-from vector has no guaranteed content, and an empty `current` is what
                // marks the gap between two messages.
                current.clear();
                sysex = false;
            }
            continue;
        }
        if (b >= 0xF8) {
            if (!current.empty())
                return fail(QStringLiteral("l'octet temps réel %1 (octet %2) coupe le message %3")
                                .arg(Hex(b))
                                .arg(at)
                                .arg(BytesText(current.data(), current.size())));
            // Running status is left alone: 90 3C 40 F8 3E 40 gives 90 3C 40, then F8, then 90 3E
            // 40.
            result.Messages.push_back({b});
            continue;
        }
        // Comes before the F7 and F0 cases, so that 90 3C F0 is reported as the incomplete message
        // 90 3C begun at byte 1.
        if (b >= 0x80 && !current.empty()) return fail(partial());
        if (b == 0xF7) return fail(QStringLiteral("F7 (octet %1) sans F0 qui l'ouvre").arg(at));
        if (b == 0xF0) {
            current = {b};
            started = at;
            sysex = true;
            // Data bytes after the closing F7 therefore need a new status.
            running = 0;
            continue;
        }
        if (b >= 0x80) {
            running = b < 0xF0 ? b : 0; // system common messages end running status
            need = DataBytesOf(b);
            current = {b};
            started = at;
        } else if (!current.empty()) {
            current.push_back(b);
            --need;
        } else if (running) {
            current = {running, b};
            started = at;
            // One data byte is already in place. After C0 05, a lone 06 becomes C0 06 with nothing
            // more due and completes below.
            need = DataBytesOf(running) - 1;
        } else {
            return fail(
                QStringLiteral("l'octet de données %1 (octet %2) ne suit aucun octet d'état")
                    .arg(Hex(b))
                    .arg(at));
        }
        if (need == 0) {
            result.Messages.push_back(std::move(current));
            current.clear();
        }
    }
    // An open block also leaves `current` filled, so it must be tested first to get its own
    // message.
    if (sysex)
        return fail(
            QStringLiteral("le SysEx commencé à l'octet %1 n'est pas terminé par F7").arg(started));
    if (!current.empty()) return fail(partial());
    return result;
}

} // namespace sonvedra
