#include "app/SaveFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvedra {

namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// The system's reasons in the program's language. `node` tells a FIFO's or device's ENXIO.
QString ErrnoText(int error, bool node = false) {
    switch (error) {
    case EACCES:
    case EPERM: return QStringLiteral("permission refusée");
    case ENOENT: return QStringLiteral("le dossier n'existe pas");
    case ENOTDIR: return QStringLiteral("un élément du chemin n'est pas un dossier");
    case EISDIR: return QStringLiteral("c'est un dossier");
    case EROFS: return QStringLiteral("système de fichiers en lecture seule");
    case ENOSPC: return QStringLiteral("plus de place sur le périphérique");
    case EDQUOT: return QStringLiteral("quota de disque dépassé");
    case EFBIG: return QStringLiteral("fichier trop grand");
    case EIO: return QStringLiteral("erreur d'entrée-sortie");
    case ELOOP: return QStringLiteral("trop de liens symboliques");
    case ENAMETOOLONG: return QStringLiteral("nom trop long");
    case ENXIO:
        return node ? QStringLiteral("aucun programme ne lit ce tube")
                    : QStringLiteral("le périphérique est absent");
    case EPIPE: return QStringLiteral("le programme qui lisait ce tube l'a fermé");
    case ETIMEDOUT:
        return QStringLiteral("rien n'a été lu depuis %1 s").arg(TFileSaver::StallMs / 1000);
    case EBUSY: return QStringLiteral("le fichier ou le périphérique est occupé");
    case ETXTBSY: return QStringLiteral("le fichier est un programme en cours d'exécution");
    case EMFILE:
    case ENFILE: return QStringLiteral("trop de fichiers ouverts");
    default: return QStringLiteral("erreur système n° %1").arg(error);
    }
}

// While it lives, a write to a pipe whose reader has gone fails with EPIPE instead of ending
// the program with SIGPIPE; a SIGPIPE raised meanwhile is taken before the mask is lifted.
class TNoSigpipe {
public:
    TNoSigpipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~TNoSigpipe() {
        if (!pendingBefore_) {
            const timespec none = {};
            while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    TNoSigpipe(const TNoSigpipe&) = delete;
    TNoSigpipe& operator=(const TNoSigpipe&) = delete;

private:
    sigset_t pipe_, old_;
    bool pendingBefore_ = false;
};

// Writes all of `bytes`, waiting at most StallMs each time for room: a descriptor that would
// block (a FIFO or device opened so) is polled when it is full; a blocking one that is no
// regular file (the program's own output, a pipe) is polled before each write, and given no
// more than one pipe buffer's worth at a time, which a ready pipe takes without blocking.
// 0, or the errno of the failure.
int WriteAll(int fd, const QByteArray& bytes) {
    const TNoSigpipe noSigpipe;
    struct stat st;
    const int flags = ::fcntl(fd, F_GETFL);
    const bool mayBlock =
        flags >= 0 && !(flags & O_NONBLOCK) && ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
    auto waitForRoom = [fd]() -> int {
        pollfd room = {fd, POLLOUT, 0};
        const int ready = ::poll(&room, 1, TFileSaver::StallMs);
        if (ready == 0) return ETIMEDOUT;
        if (ready < 0 && errno != EINTR) return errno;
        return 0; // room, or a hang-up that the next write reports
    };
    const char* data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        if (mayBlock)
            if (const int error = waitForRoom()) return error;
        const ssize_t n = ::write(fd, data, mayBlock ? std::min<size_t>(left, PIPE_BUF) : left);
        if (n > 0) {
            data += n;
            left -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const int error = waitForRoom()) return error;
            continue;
        }
        return n < 0 ? errno : EIO;
    }
    return 0;
}

// Follows `path` through its symbolic links to the name that is no link: an existing file,
// or the name a dangling link points at. Empty, with `error` set, on a loop.
QString FollowLinks(const QString& path, int& error) {
    QString p = QFileInfo(path).absoluteFilePath();
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(Native(p).constData(), &st) != 0) return p; // missing: the name to create
        if (!S_ISLNK(st.st_mode)) return p;
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(Native(p).constData(), buffer, sizeof buffer);
        if (n < 0) {
            error = errno;
            return {};
        }
        const QString to = QFile::decodeName(QByteArray(buffer, n));
        p = QFileInfo(to).isAbsolute() ? to : QFileInfo(p).absolutePath() + u'/' + to;
    }
    error = ELOOP;
    return {};
}

bool SameFile(const struct stat& a, int fd) {
    struct stat b;
    return ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int CloseChecked(int& fd) {
    const int result = ::close(fd) == 0 ? 0 : errno;
    fd = -1;
    return result == EINTR ? 0 : result;
}

} // namespace

bool IsMarkedReadOnly(const QString& path) {
    constexpr auto anyWrite =
        QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    QFileInfo file(path);
    if (file.isSymLink()) file = QFileInfo(file.symLinkTarget());
    if (file.exists() && !(file.permissions() & anyWrite)) return true;
    const QFileInfo folder(file.absolutePath());
    return folder.exists() && !(folder.permissions() & anyWrite);
}

TFileSaver::~TFileSaver() { Drop(); }

void TFileSaver::Drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.isEmpty()) ::unlink(Native(temp_).constData());
    temp_.clear();
}

bool TFileSaver::Fail(QString* reason, const QString& why) {
    Drop();
    if (reason) *reason = why;
    return false;
}

bool TFileSaver::OpenStandardOutput(QString* reason) {
    Drop();
    way_ = TSaveWay::Stream;
    regular_ = false;
    fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) return Fail(reason, ErrnoText(errno));
    return true;
}

bool TFileSaver::Open(const QString& path, QString* reason) {
    Drop();
    const QByteArray native = Native(path);
    struct stat st;
    const bool exists = ::stat(native.constData(), &st) == 0;
    if (!exists && errno != ENOENT) return Fail(reason, ErrnoText(errno));

    if (exists) {
        // Written through the stream itself: opened anew it would start at its beginning
        // (over what was printed) or, for a pipe, not at all.
        for (const int stream : {STDOUT_FILENO, STDERR_FILENO})
            if (SameFile(st, stream)) {
                way_ = TSaveWay::Stream;
                regular_ = false;
                fd_ = ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
                return fd_ >= 0 || Fail(reason, ErrnoText(errno));
            }
        if (S_ISDIR(st.st_mode)) return Fail(reason, QStringLiteral("c'est un dossier"));
        if (S_ISBLK(st.st_mode))
            return Fail(reason, QStringLiteral("c'est un périphérique de stockage, qu'un "
                                               "enregistrement effacerait"));
        if (S_ISSOCK(st.st_mode))
            return Fail(reason, QStringLiteral("c'est une prise (socket), pas un fichier"));
        const bool node = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
        if (node || st.st_nlink > 1) {
            regular_ = S_ISREG(st.st_mode);
            if (regular_ ? IsMarkedReadOnly(path) : !(st.st_mode & 0222))
                return Fail(reason, QStringLiteral("fichier ou dossier en lecture seule"));
            way_ = TSaveWay::InPlace;
            // Never waited on: a FIFO without reader is refused now, a full one waits bounded.
            const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (node ? O_NONBLOCK : 0);
            fd_ = ::open(native.constData(), flags);
            if (fd_ < 0) return Fail(reason, ErrnoText(errno, S_ISFIFO(st.st_mode)));
            return true;
        }
    }

    int linkError = 0;
    target_ = FollowLinks(path, linkError);
    if (target_.isEmpty()) return Fail(reason, ErrnoText(linkError));
    way_ = TSaveWay::Replace;
    regular_ = true;
    if (IsMarkedReadOnly(target_))
        return Fail(reason, QStringLiteral("fichier ou dossier en lecture seule"));
    if (exists && ::access(Native(target_).constData(), W_OK) != 0)
        return Fail(reason, ErrnoText(errno));

    const QFileInfo info(target_);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        const QString name =
            QStringLiteral("%1/.%2.%3")
                .arg(info.absolutePath(), info.fileName())
                .arg(qulonglong(QRandomGenerator::global()->generate()), 8, 16, QLatin1Char('0'));
        // 0666 less the umask, as any new file of the user's.
        fd_ = ::open(Native(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            temp_ = name;
        else if (errno != EEXIST)
            return Fail(reason, ErrnoText(errno));
    }
    if (fd_ < 0) return Fail(reason, ErrnoText(EEXIST));
    if (exists) {
        // The file stays the user's as it was: its mode, and its owner where we may set it.
        ::fchmod(fd_, st.st_mode & 07777);
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(fd_, st.st_uid, st.st_gid);
        }
    }
    return true;
}

bool TFileSaver::Commit(const QByteArray& bytes, QString* reason) {
    if (fd_ < 0) return Fail(reason, QStringLiteral("le fichier n'a pas été ouvert"));
    if (way_ == TSaveWay::InPlace && regular_ && ::lseek(fd_, 0, SEEK_SET) < 0)
        return Fail(reason, ErrnoText(errno));
    if (const int error = WriteAll(fd_, bytes)) return Fail(reason, ErrnoText(error, true));
    if (regular_) {
        if (way_ == TSaveWay::InPlace && ::ftruncate(fd_, off_t(bytes.size())) != 0)
            return Fail(reason, ErrnoText(errno));
        if (::fsync(fd_) != 0) return Fail(reason, ErrnoText(errno));
    }
    if (const int error = CloseChecked(fd_)) return Fail(reason, ErrnoText(error));
    if (way_ == TSaveWay::Replace) {
        if (::rename(Native(temp_).constData(), Native(target_).constData()) != 0) {
            // A file mounted on its own (a container's bind-mounted settings) cannot be
            // renamed over: it is written in place, as a hard link would be.
            if (errno != EBUSY && errno != EXDEV) return Fail(reason, ErrnoText(errno));
            fd_ = ::open(Native(target_).constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd_ < 0) return Fail(reason, ErrnoText(errno));
            way_ = TSaveWay::InPlace;
            const bool written = Commit(bytes, reason);
            Drop(); // the new file beside it
            return written;
        }
        temp_.clear();
        // The rename itself reaches the disk with its folder.
        const int folder = ::open(Native(QFileInfo(target_).absolutePath()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }
    return true;
}

bool SaveWholeFile(const QString& path, const QByteArray& bytes, QString* reason) {
    TFileSaver saver;
    return saver.Open(path, reason) && saver.Commit(bytes, reason);
}

TReadResult ReadFileAtOnce(const QString& path, qint64 maxBytes, QByteArray& bytes,
                           QString* reason) {
    bytes.clear();
    auto unreadable = [reason](const QString& why) {
        if (reason) *reason = why;
        return TReadResult::Unreadable;
    };
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer, and reading
    // it for data.
    const int fd = ::open(Native(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return TReadResult::Missing;
        return unreadable(ErrnoText(errno));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return unreadable(QStringLiteral("c'est un dossier"));
    }
    int error = 0;
    while (bytes.size() <= maxBytes) {
        const qint64 room = std::min<qint64>(maxBytes + 1 - bytes.size(), 1 << 16);
        const qsizetype at = bytes.size();
        bytes.resize(at + room);
        const ssize_t n = ::read(fd, bytes.data() + at, size_t(room));
        const int readError = n < 0 ? errno : 0;
        bytes.resize(at + std::max<qsizetype>(n, 0));
        if (n > 0 || readError == EINTR) continue;
        if (readError != EAGAIN && readError != EWOULDBLOCK) error = readError;
        break; // the end, or all a FIFO or device holds now
    }
    ::close(fd);
    if (error != 0) return unreadable(ErrnoText(error));
    return bytes.size() > maxBytes ? TReadResult::TooLong : TReadResult::Read;
}

QString SaveFailedText(const QString& path, const QString& reason) {
    return QStringLiteral("Impossible d'enregistrer « %1 » : %2.").arg(path, reason);
}

bool SaveTextLines(const QString& path, const QStringList& lines, QString* errorText) {
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toUtf8();
        bytes += '\n';
    }
    QString reason;
    if (SaveWholeFile(path, bytes, &reason)) return true;
    if (errorText) *errorText = SaveFailedText(path, reason);
    return false;
}

} // namespace sonvedra
