// The real program as an installed copy runs it: from a folder it cannot write, ended by the
// session's SIGTERM. Its settings then live in the user's configuration folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "MainWindowFixture.h"
#include "support/TestFiles.h"

using namespace sonvedra::testing;

namespace {

// True once process `pid` handles SIGTERM itself: from then on the signal is a clean close.
bool CatchesSigterm(qint64 pid) {
    // SIGTERM is 15, so the mask is shifted right by 14: a mask of 0x4000 gives 1, one of 0x2,
    // SIGINT alone, gives 0.
    const QByteArray status = ReadAll(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// Starts the program, waits until it would close cleanly, sends SIGTERM; its exit code.
int RunUntilSigterm(const QString& exe, const QProcessEnvironment& env) {
    // Failures are negative, apart from any exit code: -1 the program did not start, -2 it did not
    // end after the signal and was killed, -3 it never caught SIGTERM or did not exit normally.
    QProcess p;
    p.setProcessEnvironment(env);
    // The program's own messages appear in the test's output, where they help to explain a failed
    // start.
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(exe, {});
    if (!p.waitForStarted(10000)) return -1;
    // The outcome is kept rather than returned at once: the signal is sent in either case so that
    // the process ends, and only then does a missing handler give -3.
    const bool ready = PumpUntil([&] { return CatchesSigterm(p.processId()); }, 30000);
    ::kill(pid_t(p.processId()), SIGTERM);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return -2;
    }
    if (!ready || p.exitStatus() != QProcess::NormalExit) return -3;
    return p.exitCode();
}

// It holds one setting and no [MidiDevice] section. In a saved file, 77 shows that these settings
// were read, and [MidiDevice] that the program wrote the file.
const QByteArray Beside = "[Log]\nLogItemMax=77\n";

} // namespace

TEST(InstalledRun, ReadOnlyFolderKeepsItsFileAndSavesToTheConfigurationFolder) {
    QTemporaryDir root;
    const QString bin = root.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString exe = bin + QStringLiteral("/sonvedra");
    ASSERT_TRUE(QFile::copy(QStringLiteral(SONVEDRA_EXECUTABLE), exe));
    WriteAll(bin + QStringLiteral("/sonvedra.ini"), Beside);
    // No one may write, but the execute bits stay: without them the folder could not be entered
    // nor the program in it started.
    const auto readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                          QFile::ReadOther | QFile::ExeOther;
    // Comes after the copy and the settings file, which could not be created in the folder any
    // more. Only the folder's mode changes; the files in it keep theirs.
    ASSERT_TRUE(QFile::setPermissions(bin, readOnly));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Keeps the test away from the user's own settings. The folder does not exist yet, so the
    // program has to create the whole path of `saved`.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    const QString saved = root.filePath(QStringLiteral("config/sonvedra/sonvedra.ini"));

    // First start: what lies beside the program is read, and the close saves it elsewhere.
    ASSERT_EQ(RunUntilSigterm(exe, env), 0);
    EXPECT_EQ(ReadAll(bin + QStringLiteral("/sonvedra.ini")), Beside);
    EXPECT_TRUE(ReadAll(saved).contains("LogItemMax=77")) << ReadAll(saved).toStdString();

    // Next start: the saved file is the one read.
    QByteArray edited = ReadAll(saved);
    // The two files now differ, 77 beside the program and 123 in the configuration folder, so the
    // value saved at the next close tells which one was read.
    edited.replace("LogItemMax=77", "LogItemMax=123");
    WriteAll(saved, edited);
    ASSERT_EQ(RunUntilSigterm(exe, env), 0);
    EXPECT_TRUE(ReadAll(saved).contains("LogItemMax=123")) << ReadAll(saved).toStdString();
    EXPECT_EQ(ReadAll(bin + QStringLiteral("/sonvedra.ini")), Beside);

    // Gives the owner write access back, without which QTemporaryDir could not delete the files in
    // this folder.
    QFile::setPermissions(bin, readOnly | QFile::WriteOwner);
}

// The settings file beside the program may be a link, a FIFO or a device: the start reads it
// without waiting, the close writes through it, and it stays what it was.
TEST(InstalledRun, ASettingsFileThatIsALinkAFifoOrADeviceStaysWhatItWas) {
    // Shared by the checks: each typeAt() call fills it, and the hard link case then reads the
    // link count from it.
    struct stat st;
    auto typeAt = [&](const QString& path) {
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
    };
    // `make` puts the settings file in place before the program starts and `check` looks at it
    // after the close; both get its path and the case's root folder.
    const struct {
        const char* what;
        std::function<void(const QString& ini, const QString& root)> make;
        std::function<void(const QString& ini, const QString& root)> check;
    } cases[] = {
        {"FIFO nobody writes to",
         [](const QString& ini, const QString&) {
             // With no writer, a blocking open for reading would hang the start, and
             // RunUntilSigterm would then give -3 instead of 0.
             ASSERT_EQ(::mkfifo(QFile::encodeName(ini), 0600), 0);
         },
         [&](const QString& ini, const QString&) { EXPECT_EQ(typeAt(ini), mode_t(S_IFIFO)); }},
        {"link into a dotfiles folder",
         [](const QString& ini, const QString& root) {
             ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("dotfiles")));
             WriteAll(root + QStringLiteral("/dotfiles/sonvedra.ini"), Beside);
             ASSERT_TRUE(QFile::link(root + QStringLiteral("/dotfiles/sonvedra.ini"), ini));
         },
         [&](const QString& ini, const QString& root) {
             EXPECT_EQ(typeAt(ini), mode_t(S_IFLNK));
             const QByteArray saved = ReadAll(root + QStringLiteral("/dotfiles/sonvedra.ini"));
             // 77 shows that the start read through the link, [MidiDevice] that the close wrote
             // through it to the target.
             EXPECT_TRUE(saved.contains("LogItemMax=77") && saved.contains("[MidiDevice]"))
                 << saved.toStdString();
         }},
        {"link to /dev/null, to keep no settings",
         [](const QString& ini, const QString&) {
             ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), ini));
         },
         [&](const QString& ini, const QString&) {
             EXPECT_EQ(typeAt(ini), mode_t(S_IFLNK));
             // The device is looked at as well as the link: a save that followed the link and then
             // replaced its target would leave a regular file there.
             EXPECT_EQ(typeAt(QStringLiteral("/dev/null")), mode_t(S_IFCHR));
         }},
        {"hard link",
         [](const QString& ini, const QString& root) {
             WriteAll(root + QStringLiteral("/other-name.ini"), Beside);
             // Both names now lead to one file, so neither of them is "the link" and only the
             // count can show a break.
             ASSERT_EQ(::link(QFile::encodeName(root + QStringLiteral("/other-name.ini")),
                              QFile::encodeName(ini)),
                       0);
         },
         [&](const QString& ini, const QString& root) {
             EXPECT_EQ(typeAt(ini), mode_t(S_IFREG));
             // Relies on the typeAt() call just before for `st`. A save that wrote a new file and
             // renamed it into place would leave a count of 1.
             EXPECT_EQ(st.st_nlink, nlink_t(2));
             EXPECT_TRUE(
                 ReadAll(root + QStringLiteral("/other-name.ini")).contains("[MidiDevice]"));
         }},
    };
    for (const auto& c : cases) {
        // A fresh root for each case, so nothing saved by one can be read by the next. The
        // program's folder stays writable here.
        QTemporaryDir root;
        const QString bin = root.filePath(QStringLiteral("bin"));
        ASSERT_TRUE(QDir().mkpath(bin));
        const QString exe = bin + QStringLiteral("/sonvedra");
        ASSERT_TRUE(QFile::copy(QStringLiteral(SONVEDRA_EXECUTABLE), exe));
        const QString ini = bin + QStringLiteral("/sonvedra.ini");
        c.make(ini, root.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        EXPECT_EQ(RunUntilSigterm(exe, env), 0) << c.what;
        c.check(ini, root.path());
    }
}
