#pragma once
// System-exclusive files (.syx: whole messages F0 ... F7 one after the other, nothing else)
// and the store of the system-exclusive messages received since start or the last clear.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace sonvedra {

// Largest message a file may hold: the most one event can carry.
inline constexpr qsizetype MaxSyxMessageBytes = 65535;
// Largest file read; a longer one is refused before it is read.
inline constexpr qint64 MaxSyxFileBytes = qint64(16) << 20;

// Outcome of reading a .syx file or buffer. Either Messages holds every message of the file,
// in order, and Error is empty; or the file is refused: Messages is empty, Error says why in
// French and ErrorOffset is the byte offset (from 0) the fault was found at, or -1 when the
// fault is not in the bytes (empty, too large or unreadable file).
struct TSyxReadResult {
    std::vector<QByteArray> Messages;
    QString Error;
    qint64 ErrorOffset = -1;
    bool Ok() const { return Error.isEmpty(); }
};

// Splits `bytes` into messages. Safe on any content. Refused: an empty buffer; a byte other
// than F0 between messages; any status byte other than F7 inside a message (F0, F1..F6 and
// the real-time bytes F8..FF included: a file keeps no stream of interleaved traffic); a
// message longer than MaxSyxMessageBytes; a last message without F7. The two-byte message
// F0 F7 is accepted.
TSyxReadResult ParseSyx(const QByteArray& bytes);

// Reads the file at `path` with ParseSyx. Also refused: a file that cannot be read or is
// larger than MaxSyxFileBytes.
TSyxReadResult ReadSyxFile(const QString& path);

// Writes `messages` one after the other to `path`, at once (see SaveWholeFile). Refused,
// with nothing written: an empty list, or a message that ParseSyx would not read back as
// exactly one message. On failure returns false and `errorText` (when given) says why in French.
bool WriteSyxFile(const QString& path, const std::vector<QByteArray>& messages,
                  QString* errorText = nullptr);

// The whole system-exclusive messages received on either input, oldest first, up to a limit
// on their total size: a new message that goes past it pushes out the oldest ones, and
// DroppedCount says how many went since the last Clear. UI thread only.
class TSysexStore {
public:
    static constexpr qint64 DefaultLimitBytes = qint64(16) << 20;

    explicit TSysexStore(qint64 limitBytes = DefaultLimitBytes) : FLimitBytes(limitBytes) {}

    // Keeps a copy of the message when it is whole (ParseSyx reads exactly one message from
    // it); anything else (a cut block, stray bytes) is not kept and gives false.
    bool Add(const uint8_t* bytes, std::size_t length);
    void Clear();

    const std::deque<QByteArray>& Messages() const { return FMessages; }
    std::vector<QByteArray> MessageList() const { return {FMessages.begin(), FMessages.end()}; }
    qint64 TotalBytes() const { return FTotalBytes; }
    // Messages pushed out by the limit since start or the last Clear.
    uint64_t DroppedCount() const { return FDropped; }

private:
    qint64 FLimitBytes;
    std::deque<QByteArray> FMessages;
    qint64 FTotalBytes = 0;
    uint64_t FDropped = 0;
};

} // namespace sonvedra
