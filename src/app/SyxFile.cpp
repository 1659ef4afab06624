/*
 * Parses, reads and writes files of system-exclusive messages, and keeps a store of messages
 * bounded by their total size. ParseSyx sets the rules for all of it: the reader hands it a whole
 * file, while the writer and the store hand it one message at a time and require exactly one back.
 * A refusal covers the whole input, so no partial list of messages comes with an error.
 */
#include "app/SyxFile.h"

#include "app/SaveFile.h"
#include "midi/HexText.h"
#include "midi/MidiCons.h"

namespace sonvedra {

namespace {

// An offset of -1 means that no particular byte is at fault, as for an empty or unreadable file.
TSyxReadResult Refused(qint64 offset, const QString& why) {
    TSyxReadResult result;
    result.Error = why;
    result.ErrorOffset = offset;
    return result;
}

} // namespace

// Walks the bytes once, with `start` telling whether a message is open. Nothing may stand between
// two messages, not even padding or a real-time byte.
TSyxReadResult ParseSyx(const QByteArray& bytes) {
    if (bytes.isEmpty()) return Refused(-1, QStringLiteral("Le fichier est vide."));
    TSyxReadResult result;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype start = -1; // offset of the open message's F0, -1 between messages
    for (qsizetype i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (start < 0) {
            if (b != MIDI_BEGINSYSEX)
                return Refused(i, QStringLiteral("Octet %1 à la position %2 hors d'un message : "
                                                 "un message commence par F0.")
                                      .arg(HexByteText(b))
                                      .arg(i));
            start = i;
            continue;
        }
        // Byte i would be number i - start + 1 of the message, so one of exactly
        // MaxSyxMessageBytes, F0 and F7 included, still passes. Being tested before F7, the limit
        // also refuses an end that comes one byte late.
        if (i - start >= MaxSyxMessageBytes)
            return Refused(i, QStringLiteral("Le message commencé à la position %1 atteint la "
                                             "position %2 sans F7 : il dépasse %3 octets.")
                                  .arg(start)
                                  .arg(i)
                                  .arg(MaxSyxMessageBytes));
        if (b == MIDI_ENDSYSEX) {
            // The + 1 takes in the F7: a message from offset 10 to 15 is six bytes.
            result.Messages.push_back(bytes.mid(start, i - start + 1));
            start = -1;
        } else if (b >= 0x80) {
            // Real-time bytes such as F8 are refused here, unlike in MessagesFromText, and so is a
            // second F0.
            return Refused(i, QStringLiteral("Octet %1 à la position %2 dans le message commencé "
                                             "à la position %3 : seul F7 peut y suivre F0.")
                                  .arg(HexByteText(b))
                                  .arg(i)
                                  .arg(start));
        }
    }
    // The offset reported is the file size, one past the last byte, where the F7 was expected.
    if (start >= 0)
        return Refused(size,
                       QStringLiteral("Le message commencé à la position %1 n'est pas terminé "
                                      "par F7 à la fin du fichier (position %2).")
                           .arg(start)
                           .arg(size));
    return result;
}

TSyxReadResult ReadSyxFile(const QString& path) {
    // One byte more than allowed, so a file too large shows as such; a FIFO is never waited on.
    QByteArray bytes;
    // Set beforehand for the Missing case, since the read gives a reason only for an Unreadable
    // file.
    QString reason = QStringLiteral("le fichier n'existe pas");
    switch (ReadFileAtOnce(path, MaxSyxFileBytes, bytes, &reason)) {
    case TReadResult::Read: return ParseSyx(bytes);
    case TReadResult::TooLong:
        return Refused(-1, QStringLiteral("Le fichier « %1 » dépasse %2 Mio.")
                               .arg(path)
                               .arg(MaxSyxFileBytes >> 20));
    case TReadResult::Missing:
    case TReadResult::Unreadable: break;
    }
    // Both values go in with a single call, so a "%2" inside the path is not taken for a
    // placeholder.
    return Refused(-1, QStringLiteral("Impossible de lire « %1 » : %2.").arg(path, reason));
}

bool WriteSyxFile(const QString& path, const std::vector<QByteArray>& messages,
                  QString* errorText) {
    auto fail = [errorText](const QString& why) {
        if (errorText) *errorText = why;
        return false;
    };
    if (messages.empty()) return fail(QStringLiteral("Aucun message à enregistrer."));
    QByteArray bytes;
    for (std::size_t n = 0; n < messages.size(); ++n) {
        // Checking each message alone catches what the joined bytes would hide: F0 01 and 02 F7
        // are both incomplete, yet together they parse as one message. The file is touched only
        // after all have passed.
        const TSyxReadResult one = ParseSyx(messages[n]);
        if (!one.Ok() || one.Messages.size() != 1)
            return fail(QStringLiteral("Le message n° %1 n'est pas un message système exclusif "
                                       "complet : rien n'a été enregistré.")
                            .arg(n + 1));
        bytes += messages[n];
    }
    QString reason;
    if (!SaveWholeFile(path, bytes, &reason)) return fail(SaveFailedText(path, reason));
    return true;
}

// Takes exactly one complete message and returns false for anything else, leaving the store
// unchanged. The bytes are copied, so the caller's buffer may be reused afterwards.
bool TSysexStore::Add(const uint8_t* bytes, std::size_t length) {
    if (!bytes || length == 0 || length > std::size_t(MaxSyxMessageBytes)) return false;
    QByteArray message(reinterpret_cast<const char*>(bytes), qsizetype(length));
    const TSyxReadResult one = ParseSyx(message);
    if (!one.Ok() || one.Messages.size() != 1) return false;
    // The size must be counted before the move, which leaves `message` without a known content.
    FTotalBytes += message.size();
    FMessages.push_back(std::move(message));
    // The oldest messages go first. With a limit of 10 and messages of 6 and 3 bytes, adding 4
    // makes 13; dropping the 6 leaves 7.
    while (FTotalBytes > FLimitBytes && !FMessages.empty()) {
        FTotalBytes -= FMessages.front().size();
        FMessages.pop_front();
        ++FDropped;
    }
    return true;
}

// The count of dropped messages restarts too, while the size limit stays as set.
void TSysexStore::Clear() {
    FMessages.clear();
    FTotalBytes = 0;
    FDropped = 0;
}

} // namespace sonvedra
