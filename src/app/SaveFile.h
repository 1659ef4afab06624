#pragma once
// Reading and writing whole files (settings, the monitor log, .syx files, reports) without ever
// replacing what the user's path stands for, nor waiting without end on a FIFO or a device.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace sonvedra {

// True when `path`, or the folder it would be written in, is marked read-only (no write
// permission bit set for anyone).
bool IsMarkedReadOnly(const QString& path);

// How a save reaches the file a path names. The path is followed through its symbolic links
// first: a link is never replaced, its target is written.
enum class TSaveWay : uint8_t {
    // A regular file of one link, or no file yet (a dangling link included): the content is
    // written to a new file beside it, which is then renamed over it, so a failure leaves any
    // previous file whole and nothing half-written. Its permissions and owner are kept. A file
    // that is a mount point of its own (bind-mounted into a container) is written in place.
    Replace,
    // A regular file of several hard links, a FIFO or a character device (/dev/null, a
    // terminal): written into, from its start, so the links and the node stay what they
    // were. A regular file is cut to the new length afterwards.
    InPlace,
    // One of the program's own standard streams (the path is /dev/stdout, or the file the
    // output was sent to): written through that stream, after what the program printed there.
    Stream,
};

// One save, in two steps, so that a report can be opened before a long run and written at its
// end: Open decides the way, checks the file can be written and opens it; Commit writes the
// content and finishes. A saver dropped before its Commit leaves the file as it was (a new
// file beside it removed). Refused with a reason: a folder, a block device, a socket, a file
// or folder marked read-only (IsMarkedReadOnly, also for a user who could override the bits:
// they are the user's way of saying "leave this alone"). A FIFO without reader is refused at
// Open; one whose reader stops reading fails after StallMs, and so does a standard output
// whose reader stops. Reasons are French.
class TFileSaver {
public:
    static constexpr int StallMs = 5000;

    TFileSaver() = default;
    ~TFileSaver();
    TFileSaver(const TFileSaver&) = delete;
    TFileSaver& operator=(const TFileSaver&) = delete;

    bool Open(const QString& path, QString* reason = nullptr);
    // The program's standard output, whatever it is.
    bool OpenStandardOutput(QString* reason = nullptr);
    bool Commit(const QByteArray& bytes, QString* reason = nullptr);

    TSaveWay Way() const { return way_; }

private:
    bool Fail(QString* reason, const QString& why);
    void Drop();

    TSaveWay way_ = TSaveWay::Replace;
    int fd_ = -1;
    bool regular_ = false;
    QString target_; // the file a Replace renames over
    QString temp_;   // the new file beside it
};

// Writes `bytes` as the whole content of `path` with a TFileSaver. On failure `reason` (when
// given) receives why, in French.
bool SaveWholeFile(const QString& path, const QByteArray& bytes, QString* reason = nullptr);

enum class TReadResult {
    Read,       // whole
    Missing,    // no such file (a dangling link included)
    Unreadable, // a folder, a socket, no permission, a read error
    TooLong,    // more than the limit: `bytes` holds its first limit + 1 bytes
};

// Reads the file at `path`, at most `maxBytes` + 1 bytes. A FIFO or a device is read for what
// it holds at once, never waited on: a FIFO nobody writes to reads empty. `reason` (when
// given) receives why a file is Unreadable, in French.
TReadResult ReadFileAtOnce(const QString& path, qint64 maxBytes, QByteArray& bytes,
                           QString* reason = nullptr);

// The French sentence a window shows when saving `path` failed for `reason`.
QString SaveFailedText(const QString& path, const QString& reason);

// Saves `lines` to `path` as UTF-8 text without byte-order mark, each line followed by "\n"
// (an empty list gives an empty file), with SaveWholeFile. On failure returns false and
// `errorText` (when given) receives a French sentence naming the path and the reason.
bool SaveTextLines(const QString& path, const QStringList& lines, QString* errorText = nullptr);

} // namespace sonvedra
