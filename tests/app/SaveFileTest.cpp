/*
 * Runs the file saver and the non-waiting reader against real files, links, FIFOs, devices and
 * mounts in temporary folders. A save opens its target first and commits the content afterwards;
 * it either replaces the file or writes into the existing one, depending on what the path stands
 * for. The tests check the content, what kind of thing is still at the path, the French reason
 * given on failure, and that no stray file is left. Two tests fork, because they change the
 * standard output or the mounts of the process. The tests with a stalled reader last as long as
 * the saver's 5 s limit.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <utility>
#include <vector>

#include "app/SaveFile.h"
#include "support/TestFiles.h"

using namespace sonvedra;
using sonvedra::testing::ReadAll;
using sonvedra::testing::WriteAll;

TEST(SaveTextLines, WritesEachLineAsUtf8AndReplacesTheOldFileWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("journal.txt");
    // Far longer than the new text, so any remainder of the old content would show in the
    // comparison.
    WriteAll(path, QByteArray(5000, 'x'));

    // An empty line in the middle, then characters that take two, three and four bytes in UTF-8.
    const QStringList lines = {QStringLiteral("[MIDI-In1] - 90 3C 40 (Note On)"), QString(),
                               QStringLiteral("Écart type ♪ 🎹")};
    QString error;
    ASSERT_TRUE(SaveTextLines(path, lines, &error)) << error.toStdString();
    // Each line ends with a newline, the last one included, and the empty line leaves a bare
    // newline.
    EXPECT_EQ(ReadAll(path), QByteArray("[MIDI-In1] - 90 3C 40 (Note On)\n\n"
                                        "\xC3\x89"
                                        "cart type \xE2\x99\xAA \xF0\x9F\x8E\xB9\n"));
    // Hidden files are listed too, so a leftover temporary file with a dot in front would be
    // found.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"journal.txt"}));

    // Saving no lines empties the file; it does not leave the earlier text in place.
    ASSERT_TRUE(SaveTextLines(path, {}, &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(path), QByteArray());
}

TEST(SaveTextLines, FailsWithAFrenchReasonAndLeavesEverythingAsItWas) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray before = "ancien journal\n";
    WriteAll(dir.filePath("old.txt"), before);
    WriteAll(dir.filePath("plain-file"), "not a folder");
    ASSERT_TRUE(QDir(dir.path()).mkdir("locked"));
    WriteAll(dir.filePath("locked/old.txt"), before);
    const QString locked = dir.filePath("locked");
    const QFile::Permissions restore = QFile::permissions(locked);
    // Read and execute let the folder be listed and entered, but not have entries created or
    // renamed in it.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    struct Case {
        const char* what;
        QString path;
    };
    const Case cases[] = {
        {"new file in a read-only folder", dir.filePath("locked/new.txt")},
        {"existing file in a read-only folder", dir.filePath("locked/old.txt")},
        {"missing folder", dir.filePath("missing/new.txt")},
        {"folder that is a file", dir.filePath("plain-file/new.txt")},
        {"path that is a folder", dir.path()},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(SaveTextLines(c.path, {QStringLiteral("ligne")}, &error)) << c.what;
        EXPECT_TRUE(
            error.startsWith(QStringLiteral("Impossible d'enregistrer « %1 » : ").arg(c.path)))
            << c.what << ": " << error.toStdString();
        // The frame of the message and the path alone have exactly this length with an empty
        // reason, so anything longer contains a reason.
        EXPECT_GT(error.size(),
                  QStringLiteral("Impossible d'enregistrer «  » : .").size() + c.path.size())
            << c.what << ": no reason given";
    }

    // Write permission has to come back before the temporary folder is removed, or its content
    // could not be deleted.
    QFile::setPermissions(locked, restore);
    EXPECT_EQ(ReadAll(dir.filePath("locked/old.txt")), before);
    EXPECT_EQ(QDir(locked).entryList(QDir::Files | QDir::Hidden), QStringList({"old.txt"}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"old.txt", "plain-file"}));
    EXPECT_EQ(ReadAll(dir.filePath("old.txt")), before);
}

namespace {

// What the tests compare about a path before and after a save; the inode and link count show
// whether the same file is still there.
struct TNode {
    mode_t type = 0; // S_IFREG, S_IFLNK, S_IFIFO, S_IFCHR, S_IFDIR; 0 when missing
    ino_t inode = 0;
    nlink_t links = 0;
    mode_t mode = 0;
    uid_t owner = 0;
};

// Uses lstat, so a symbolic link is described itself and not its target. A failed call gives a
// node of zeros, whose type matches none of the kinds.
TNode NodeAt(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    // The mode word is split in two: the file type, and the permission bits with setuid, setgid
    // and sticky.
    return {mode_t(st.st_mode & S_IFMT), st.st_ino, st.st_nlink, mode_t(st.st_mode & 07777),
            st.st_uid};
}

// Descriptors a case opens (a FIFO's reader) and closes again.
struct TFds {
    std::vector<int> fds;
    // Closing here keeps a FIFO's reader open through both the save and its check.
    ~TFds() {
        for (const int fd : fds)
            ::close(fd);
    }
    int Add(int fd) {
        fds.push_back(fd);
        return fd;
    }
};

// Makes a single read of at most 65536 bytes. It does not wait on a descriptor opened with
// O_NONBLOCK, as the tests do.
QByteArray ReadNow(int fd) {
    QByteArray bytes(1 << 16, '\0');
    const ssize_t n = ::read(fd, bytes.data(), size_t(bytes.size()));
    // A failed read returns -1, which becomes an empty result rather than a negative size.
    bytes.resize(std::max<ssize_t>(n, 0));
    return bytes;
}

} // namespace

// Every kind of thing a path can name: what the save does to it, and what it leaves.
TEST(SaveWholeFile, WritesWhatThePathStandsForAndNeverReplacesALinkOrANode) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString d = dir.path();
    const QByteArray bytes = "[Log]\nLogItemMax=77\n";
    // Being longer than the new content, it reveals a write in place that fails to cut the file to
    // its new length.
    const QByteArray old = "an older and longer content than the new one\n";
    ASSERT_TRUE(QDir(d).mkdir("dotfiles"));
    ASSERT_TRUE(QDir(d).mkdir("locked"));
    TFds fds;
    // Set when the first case makes its file and read in that case's check, as the owner depends
    // on whether the chown was allowed.
    uid_t plainOwner = 0;

    struct Case {
        const char* what;
        std::function<QString()> make; // makes what the path names, gives the path
        bool saved;
        // Compared only when the save succeeds.
        TSaveWay way;
        // After the save: what is at the path, and where the content went.
        std::function<void(const QString& path, const char* what)> check;
    };
    // A regular file with one name is replaced, also when reached through a link. A second hard
    // link, a FIFO or a device has to be written in place, since a rename would put a new file
    // where the old object was. The lambdas share the folder, the contents and the descriptors by
    // reference, so these must outlive the table.
    const Case cases[] = {
        {"regular file keeps its mode and owner",
         [&] {
             WriteAll(d + "/plain.ini", old);
             ::chmod(QFile::encodeName(d + "/plain.ini").constData(), 0640);
             // Another user's file, where we may give it one (as root): it stays theirs.
             [[maybe_unused]] const int given =
                 ::chown(QFile::encodeName(d + "/plain.ini").constData(), 65534, gid_t(-1));
             // Read back after the chown, so the expected owner is right whether or not the change
             // was permitted.
             plainOwner = NodeAt(d + "/plain.ini").owner;
             return d + "/plain.ini";
         },
         true, TSaveWay::Replace,
         [&](const QString& p, const char* what) {
             EXPECT_EQ(NodeAt(p).type, mode_t(S_IFREG)) << what;
             EXPECT_EQ(NodeAt(p).mode, mode_t(0640)) << what;
             EXPECT_EQ(NodeAt(p).owner, plainOwner) << what;
             EXPECT_EQ(ReadAll(p), bytes) << what;
         }},
        {"new file", [&] { return d + "/new.ini"; }, true, TSaveWay::Replace,
         [&](const QString& p, const char* what) { EXPECT_EQ(ReadAll(p), bytes) << what; }},
        {"symlink into a dotfiles folder",
         [&] {
             WriteAll(d + "/dotfiles/sonvedra.ini", old);
             QFile::link(d + "/dotfiles/sonvedra.ini", d + "/linked.ini");
             return d + "/linked.ini";
         },
         true, TSaveWay::Replace,
         [&](const QString& p, const char* what) {
             // The link must survive; the new content belongs in the file it points to.
             EXPECT_EQ(NodeAt(p).type, mode_t(S_IFLNK)) << what;
             EXPECT_EQ(ReadAll(d + "/dotfiles/sonvedra.ini"), bytes) << what;
         }},
        {"dangling symlink, relative",
         [&] {
             ::symlink("dotfiles/yet-to-come.ini", QFile::encodeName(d + "/dangling.ini"));
             // The relative target counts from the link's folder, not from the working directory,
             // and does not exist until the save creates it.
             return d + "/dangling.ini";
         },
         true, TSaveWay::Replace,
         [&](const QString& p, const char* what) {
             EXPECT_EQ(NodeAt(p).type, mode_t(S_IFLNK)) << what;
             EXPECT_EQ(ReadAll(d + "/dotfiles/yet-to-come.ini"), bytes) << what;
         }},
        {"hard link",
         [&] {
             // Both names share one inode. Renaming a new file over the second would leave the
             // first with the old content.
             WriteAll(d + "/first-name.ini", old);
             ::link(QFile::encodeName(d + "/first-name.ini"),
                    QFile::encodeName(d + "/second-name.ini"));
             return d + "/second-name.ini";
         },
         true, TSaveWay::InPlace,
         [&](const QString& p, const char* what) {
             EXPECT_EQ(NodeAt(p).links, nlink_t(2)) << what;
             // The same inode under both names, together with a link count of 2, shows that the
             // pair was not split.
             EXPECT_EQ(NodeAt(p).inode, NodeAt(d + "/first-name.ini").inode) << what;
             EXPECT_EQ(ReadAll(d + "/first-name.ini"), bytes) << what << " (cut to its length)";
         }},
        {"FIFO with a reader",
         [&] {
             ::mkfifo(QFile::encodeName(d + "/read.fifo"), 0600);
             // With O_NONBLOCK this open returns at once although no writer exists yet. The reader
             // has to be there before the save, and what is saved then waits in the pipe.
             fds.Add(::open(QFile::encodeName(d + "/read.fifo"), O_RDONLY | O_NONBLOCK));
             return d + "/read.fifo";
         },
         true, TSaveWay::InPlace,
         [&](const QString& p, const char* what) {
             EXPECT_EQ(NodeAt(p).type, mode_t(S_IFIFO)) << what;
             // The last descriptor is this case's reader, because each check runs before the next
             // case makes its path.
             EXPECT_EQ(ReadNow(fds.fds.back()), bytes) << what;
         }},
        {"FIFO nobody reads",
         [&] {
             ::mkfifo(QFile::encodeName(d + "/unread.fifo"), 0600);
             // Opening a FIFO for writing normally blocks until a reader comes; here the save has
             // to fail instead.
             return d + "/unread.fifo";
         },
         false, TSaveWay::InPlace,
         [&](const QString& p, const char* what) {
             EXPECT_EQ(NodeAt(p).type, mode_t(S_IFIFO)) << what;
         }},
        {"symlink to /dev/null, to keep nothing",
         [&] {
             QFile::link("/dev/null", d + "/nothing.ini");
             return d + "/nothing.ini";
         },
         true, TSaveWay::InPlace,
         [&](const QString& p, const char* what) {
             // Neither the link nor the device may turn into a regular file, which for root would
             // damage the whole system.
             EXPECT_EQ(NodeAt(p).type, mode_t(S_IFLNK)) << what;
             EXPECT_EQ(NodeAt("/dev/null").type, mode_t(S_IFCHR)) << what;
         }},
        {"a device that refuses the bytes", [&] { return QStringLiteral("/dev/full"); }, false,
         TSaveWay::InPlace,
         [&](const QString& p, const char* what) {
             EXPECT_EQ(NodeAt(p).type, mode_t(S_IFCHR)) << what;
         }},
        {"directory", [&] { return d + "/dotfiles"; }, false, TSaveWay::Replace,
         [&](const QString& p, const char* what) {
             EXPECT_EQ(NodeAt(p).type, mode_t(S_IFDIR)) << what;
         }},
        {"folder marked read-only",
         [&] {
             // The file has to be written before the folder loses its write permission.
             WriteAll(d + "/locked/kept.ini", old);
             ::chmod(QFile::encodeName(d + "/locked").constData(), 0555);
             return d + "/locked/kept.ini";
         },
         false, TSaveWay::Replace,
         [&](const QString& p, const char* what) {
             EXPECT_EQ(ReadAll(p), old) << what;
             ::chmod(QFile::encodeName(d + "/locked").constData(), 0755);
             // The folder is writable again by now, so that it can be removed with the rest, and
             // the listing shows that the refused save left nothing in it.
             EXPECT_EQ(QDir(d + "/locked").entryList(QDir::Files | QDir::Hidden),
                       QStringList({"kept.ini"}))
                 << what;
         }},
        {"symlink loop",
         [&] {
             // The two links point at each other, so following them finds no file and the system
             // gives up with an error.
             QFile::link(d + "/loop-b", d + "/loop-a");
             QFile::link(d + "/loop-a", d + "/loop-b");
             return d + "/loop-a";
         },
         false, TSaveWay::Replace,
         [&](const QString& p, const char* what) {
             EXPECT_EQ(NodeAt(p).type, mode_t(S_IFLNK)) << what;
         }},
    };
    for (const Case& c : cases) {
        const QString path = c.make();
        TFileSaver saver;
        QString reason;
        // Commit runs only after a successful Open, and the reason comes from whichever step
        // failed.
        const bool saved = saver.Open(path, &reason) && saver.Commit(bytes, &reason);
        EXPECT_EQ(saved, c.saved) << c.what << ": " << reason.toStdString();
        if (!c.saved) {
            EXPECT_FALSE(reason.isEmpty()) << c.what;
            // These words mark a general system error; every failure in the table must have a
            // reason of its own.
            EXPECT_FALSE(reason.contains(QStringLiteral("erreur système"))) << c.what;
        }
        if (c.saved) {
            EXPECT_EQ(saver.Way(), c.way) << c.what;
        }
        c.check(path, c.what);
    }
    // No new file left beside any of them.
    EXPECT_EQ(QDir(d).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(".ini."),
              QStringList())
        << "stray files";
    EXPECT_EQ(QDir(d + "/dotfiles").entryList(QDir::Files | QDir::Hidden),
              QStringList({"sonvedra.ini", "yet-to-come.ini"}));
}

TEST(SaveWholeFile, ReasonsNameWhatWentWrongInFrench) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ::mkfifo(QFile::encodeName(dir.filePath("unread.fifo")), 0600);
    struct Case {
        QString path;
        QString reason;
    };
    // The reasons are compared whole, so a change of wording in the saver has to be made here too.
    // On Linux a write to /dev/full fails as if the disk were full.
    const Case cases[] = {
        {dir.filePath("unread.fifo"), "aucun programme ne lit ce tube"},
        {"/dev/full", "plus de place sur le périphérique"},
        {dir.path(), "c'est un dossier"},
        {dir.filePath("missing/new.ini"), "le dossier n'existe pas"},
    };
    for (const Case& c : cases) {
        QString reason;
        EXPECT_FALSE(SaveWholeFile(c.path, "x", &reason)) << c.path.toStdString();
        EXPECT_EQ(reason, c.reason) << c.path.toStdString();
    }
}

// A report is opened before a long run: until its Commit nothing changes, and a saver dropped
// unfinished leaves nothing behind.
TEST(TFileSaver, OpensFirstAndChangesNothingBeforeItsCommit) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("report.json");
    WriteAll(path, "previous");
    {
        // Leaves its scope without a Commit, so the destructor has to clean up whatever Open
        // prepared.
        TFileSaver saver;
        ASSERT_TRUE(saver.Open(path));
        EXPECT_EQ(ReadAll(path), "previous");
    }
    EXPECT_EQ(ReadAll(path), "previous");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"report.json"}));

    TFileSaver saver;
    ASSERT_TRUE(saver.Open(path));
    ASSERT_TRUE(saver.Commit("{}"));
    EXPECT_EQ(ReadAll(path), "{}");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"report.json"}));
}

// A reader that stops reading makes the save fail after a bounded wait, not hang.
TEST(TFileSaver, AFifoWhoseReaderStopsFailsInsteadOfWaitingForever) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("stuck.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path), 0600), 0);
    TFds fds;
    // Opened but not read from, so the pipe fills up and then takes nothing more.
    fds.Add(::open(QFile::encodeName(path), O_RDONLY | O_NONBLOCK));
    QString reason;
    // One mebibyte is more than a pipe holds by default on Linux (64 KiB), so the save cannot
    // finish without a reader taking bytes.
    EXPECT_FALSE(SaveWholeFile(path, QByteArray(1 << 20, 'x'), &reason));
    EXPECT_EQ(reason, QStringLiteral("rien n'a été lu depuis 5 s"));
    // A reader that closed: the write fails, and no SIGPIPE ends the program.
    const int reader = ::open(QFile::encodeName(path), O_RDONLY | O_NONBLOCK);
    // Open needs a reader at that moment, and the readers are closed only between Open and Commit,
    // so the failure falls on the write.
    TFileSaver saver;
    ASSERT_TRUE(saver.Open(path, &reason)) << reason.toStdString();
    ::close(reader);
    // The stalled reader from the first part must close as well, or the pipe would still have a
    // reader. Emptying the list first keeps the destructor from closing the same numbers again,
    // which by then may belong to other files.
    for (const int fd : std::exchange(fds.fds, {}))
        ::close(fd);
    EXPECT_FALSE(saver.Commit("x", &reason));
    EXPECT_EQ(reason, QStringLiteral("le programme qui lisait ce tube l'a fermé"));
}

// The program's output is a pipe that nobody reads any more: the report fails, bounded.
TEST(TFileSaver, AStandardOutputNobodyReadsFailsInsteadOfWaitingForever) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // A child process takes the pipe as its standard output, so the test program keeps its own.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        TFileSaver saver;
        QString reason;
        const bool opened = saver.OpenStandardOutput(&reason);
        const bool saved = opened && saver.Commit(QByteArray(1 << 20, 'x'), &reason);
        // A failed expectation in the child would not reach the parent, so the exit code carries
        // the result: 0 only if opening worked, the save failed and the reason is the expected
        // one. _exit skips the exit handlers and buffers copied from the parent.
        _exit(opened && !saved && reason == QStringLiteral("rien n'a été lu depuis 5 s") ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    // The pipe's read end stays open until the child has ended. Without any reader the write would
    // fail at once as a closed pipe instead of running into the time limit.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A file bind-mounted on its own, as a container's settings: no rename can replace it, the
// save writes it in place. Needs a mount namespace of its own (root): skipped without.
TEST(SaveWholeFile, AFileMountedOnItsOwnIsWrittenInPlace) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath("host.ini"), mounted = dir.filePath("sonvedra.ini");
    // Longer than the new content, so a write in place must also shorten the file.
    WriteAll(source, "host's old content, longer than the new one\n");
    WriteAll(mounted, "covered\n");
    // The mount is made in a child, so the parent's view of the files does not change.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Private, so that nothing of it reaches the machine's own mounts.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(QFile::encodeName(source).constData(), QFile::encodeName(mounted).constData(),
                    nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        QString reason;
        const bool saved = SaveWholeFile(mounted, "[Log]\nLogItemMax=77\n", &reason);
        _exit(saved ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // 77 means the child could not set up its mounts, which is told apart from 1, a failed save.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent sees the folder without the mount: the new content went through to the source,
    // and the file underneath the mount kept its own.
    EXPECT_EQ(ReadAll(source), "[Log]\nLogItemMax=77\n");
    EXPECT_EQ(ReadAll(mounted), "covered\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"host.ini", "sonvedra.ini"}));
}

TEST(ReadFileAtOnce, NeverWaitsOnAFifoOrADevice) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString d = dir.path();
    WriteAll(d + "/plain.ini", "[A]\nk=1\n");
    ::mkfifo(QFile::encodeName(d + "/silent.fifo"), 0600);
    ::mkfifo(QFile::encodeName(d + "/fed.fifo"), 0600);
    TFds fds;
    // A writer that wrote and stays: what it wrote is read, the rest not waited for.
    fds.Add(::open(QFile::encodeName(d + "/fed.fifo"), O_RDWR | O_NONBLOCK));
    // Four bytes wait in the FIFO while its writer stays open, so the end of the file does not
    // come.
    ASSERT_EQ(::write(fds.fds.back(), "[B]\n", 4), 4);
    // The target is not created, so the link leads nowhere and has to count as missing.
    QFile::link(d + "/gone.ini", d + "/dangling.ini");

    struct Case {
        QString path;
        TReadResult result;
        QByteArray bytes;
    };
    // The limit is 8 bytes and the plain file has exactly 8, so it still fits. The endless
    // /dev/zero is cut off at 9, one past the limit, which is how too much is noticed. A path
    // below a regular file counts as missing, and a folder as unreadable.
    const Case cases[] = {
        {d + "/plain.ini", TReadResult::Read, "[A]\nk=1\n"},
        {d + "/missing.ini", TReadResult::Missing, {}},
        {d + "/dangling.ini", TReadResult::Missing, {}},
        {d + "/plain.ini/below", TReadResult::Missing, {}},
        {d + "/silent.fifo", TReadResult::Read, {}},
        {d + "/fed.fifo", TReadResult::Read, "[B]\n"},
        {"/dev/null", TReadResult::Read, {}},
        {"/dev/zero", TReadResult::TooLong, QByteArray(9, '\0')},
        {d, TReadResult::Unreadable, {}},
    };
    for (const Case& c : cases) {
        // Filled beforehand to show that the old content is dropped for every result, also when
        // nothing could be read.
        QByteArray bytes = "stale";
        EXPECT_EQ(ReadFileAtOnce(c.path, 8, bytes), c.result) << c.path.toStdString();
        EXPECT_EQ(bytes, c.bytes) << c.path.toStdString();
    }
}
