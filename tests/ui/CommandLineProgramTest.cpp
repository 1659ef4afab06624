// The real program's command line as a script runs it: its statuses, its streams, the report
// file and the signals that end a run. No display: the platform named does not exist.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MainWindowFixture.h"
#include "support/TestFiles.h"

using namespace sonvedra::testing;

namespace {

// Both ends name the same device, so a run gets back what it sends with no hardware. Each test
// appends its own length, pace and report options to this list.
const QStringList Loopback = {"--integrity-test", "--out", "Sonvedra Loopback", "--in",
                              "Sonvedra Loopback"};
// The newline is part of it: an equality check against this text also proves that nothing else was
// printed on that stream.
const QString OkLine = QStringLiteral("Test d'intégrité : OK.\n");

// The rest of the environment is kept as it is. A QGuiApplication aborts when its platform plugin
// is not found, so an expected exit status also shows that the command line made none.
QProcessEnvironment NoDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    return env;
}

// `status` is the exit code, or a negative number that no exit code can equal: -1 when the program
// did not start or did not end in time, -2 when it crashed. With -1 both texts are empty.
struct TRun {
    int status;
    QString out, err;
};

// Runs the program to its end; with `outFile` its standard output goes to that file.
TRun RunProgram(const QStringList& arguments, const QString& outFile = {}) {
    QProcess p;
    p.setProcessEnvironment(NoDisplay());
    // Must come before start(). The output then bypasses QProcess, so `out` stays empty and the
    // caller reads the file instead.
    if (!outFile.isEmpty()) p.setStandardOutputFile(outFile);
    p.start(QStringLiteral(SONVEDRA_EXECUTABLE), arguments);
    // Also false when the program could not be started. After kill() the second wait lets the
    // process end before `p` is destroyed.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return {-1, {}, {}};
    }
    // exitCode() means something only after a normal exit, hence the separate -2 for a crash.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// True once process `pid` handles `signal` itself.
bool Catches(qint64 pid, int signal) {
    // The SigCgt line of this file is a hexadecimal mask of the caught signals, where signal n has
    // bit n - 1. For SIGINT, 2, the mask is shifted right by 1, so a mask of 0x4002 gives 1; for
    // SIGHUP, 1, it is not shifted and gives 0.
    const QByteArray status = ReadAll(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    // Without a SigCgt line the answer is "not yet", so a caller that polls goes on until its own
    // time limit.
    return false;
}

// Qt also reports text after the document as a parse error, so a pass means that the bytes hold
// one JSON document and nothing else. On an error the object is empty: the caller's lookups then
// fail as well, without a crash.
QJsonObject Json(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << bytes.toStdString();
    return doc.object();
}

// lstat() does not follow a link, so a link answers S_IFLNK whatever it points to. The permission
// bits are masked off, and 0, which is no file type, stands for a path that cannot be examined.
mode_t TypeAt(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? mode_t(st.st_mode & S_IFMT)
                                                                  : mode_t(0);
}

} // namespace

TEST(CommandLineProgram, SaysInFrenchWhatIsWrongWithTheArguments) {
    // `says` is the whole of standard error, final newline included, so a second message or a
    // stray warning fails the case.
    const struct {
        QStringList arguments;
        const char* says;
    } cases[] = {
        {{"--integrity-test", "--bogus"}, "sonvedra : option inconnue « --bogus »\n"},
        {{"--integrity-test", "-x"}, "sonvedra : option inconnue « -x »\n"},
        {{"--integrity-test", "--out"}, "sonvedra : l'option « --out » attend une valeur (NOM)\n"},
        {{"--list-devices", "--help=yes"},
         "sonvedra : l'option « --help » ne prend pas de valeur\n"},
        {{"--list-devices", "--count", "3"},
         "sonvedra : « --count » ne sert pas à --list-devices\n"},
        {{"--list-devices", "--integrity-test"},
         "sonvedra : une seule commande à la fois, --list-devices ou --integrity-test\n"},
    };
    for (const auto& c : cases) {
        const TRun r = RunProgram(c.arguments);
        // Status 2 tells a refused command line from a finished run, 0, and an interrupted one, 4.
        EXPECT_EQ(r.status, 2) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(r.err.toStdString(), c.says);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    // The second form lacks --out and --in, yet help wins: it is printed on standard output with
    // status 0 instead of an error.
    for (const QStringList& help : {QStringList{"--help"}, QStringList{"--integrity-test", "-h"}}) {
        const TRun r = RunProgram(help);
        EXPECT_EQ(r.status, 0) << help.join(' ').toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("sonvedra --integrity-test --out NOM --in NOM")))
            << r.out.toStdString();
        // English words of the kind Qt's stock help prints; one of them here would mean a text
        // left untranslated.
        for (const char* english : {"Usage", "Options:", "Displays", "help on"})
            EXPECT_FALSE(r.out.contains(QLatin1String(english))) << r.out.toStdString();
    }
}

// A path that cannot take the report is refused before the run, which would be wasted.
TEST(CommandLineProgram, AReportThatCannotBeWrittenStopsBeforeTheRun) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath("unread.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo), 0600), 0);
    // The FIFO is refused because nobody has it open for reading: a plain open for writing would
    // wait there for a reader.
    const struct {
        QString path;
        const char* reason;
    } cases[] = {
        {dir.filePath("missing/report.json"), "le dossier n'existe pas"},
        {dir.path(), "c'est un dossier"},
        {fifo, "aucun programme ne lit ce tube"},
    };
    for (const auto& c : cases) {
        // Sixty seconds is less than RunProgram's limit of 120, so a run started by mistake would
        // finish and show its verdict in `out` rather than pass for a timeout.
        const TRun r = RunProgram(Loopback + QStringList{"--seconds", "60", "--json", c.path});
        EXPECT_EQ(r.status, 2) << c.path.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << "it ran: " << r.out.toStdString();
        // Both values go into one arg() call, which fills the places in a single pass: a "%2"
        // inside a path would not be taken for the second place.
        EXPECT_EQ(r.err.toStdString(),
                  QStringLiteral("sonvedra : impossible d'écrire le rapport « %1 » : %2\n")
                      .arg(c.path, QString::fromUtf8(c.reason))
                      .toStdString());
    }
    // The refusal must leave the FIFO in place, neither removed nor turned into a regular file.
    EXPECT_EQ(TypeAt(fifo), mode_t(S_IFIFO));
}

TEST(CommandLineProgram, TheReportGoesWhereThePathLeadsAndTheVerdictLineStays) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The list ends with "--json", so each case below appends only the path, which becomes that
    // option's value.
    const QStringList run = Loopback + QStringList{"--count", "500", "--pace", "max", "--json"};

    // "-": standard output holds the report alone.
    const TRun dash = RunProgram(run + QStringList{"-"});
    EXPECT_EQ(dash.status, 0) << dash.err.toStdString();
    // With "-" the verdict line moves to standard error, which leaves standard output fit for a
    // JSON parser.
    EXPECT_EQ(dash.err.toStdString(), OkLine.toStdString());
    EXPECT_EQ(Json(dash.out.toUtf8())["verdict"].toString(), "OK");

    // Standard output sent to a file and the report to /dev/stdout: the verdict line first.
    const QString out = dir.filePath("out.txt");
    // On Linux, opening /dev/stdout when it is a regular file gives a new file offset, at zero. A
    // report simply written there would cover the verdict line, which the checks below would
    // notice.
    const TRun stdoutPath = RunProgram(run + QStringList{"/dev/stdout"}, out);
    EXPECT_EQ(stdoutPath.status, 0) << stdoutPath.err.toStdString();
    const QByteArray both = ReadAll(out);
    EXPECT_TRUE(both.startsWith(OkLine.toUtf8())) << both.toStdString();
    // The cut is made in bytes, not characters: each "é" takes two bytes in UTF-8, so the line's
    // 23 characters are 25 bytes.
    EXPECT_EQ(Json(both.mid(OkLine.toUtf8().size()))["verdict"].toString(), "OK");

    // A link into another folder stays a link.
    ASSERT_TRUE(QDir(dir.path()).mkdir("reports"));
    // Only the folder exists, so the link dangles until the run creates the report through it. A
    // report renamed over the link would replace it and leave the folder empty.
    ASSERT_TRUE(QFile::link(dir.filePath("reports/last.json"), dir.filePath("last.json")));
    const TRun linked = RunProgram(run + QStringList{dir.filePath("last.json")});
    EXPECT_EQ(linked.status, 0) << linked.err.toStdString();
    EXPECT_EQ(linked.out.toStdString(), OkLine.toStdString());
    EXPECT_EQ(TypeAt(dir.filePath("last.json")), mode_t(S_IFLNK));
    EXPECT_EQ(Json(ReadAll(dir.filePath("reports/last.json")))["verdict"].toString(), "OK");

    // A FIFO that a reader waits on gets the report and stays a FIFO.
    const QString fifo = dir.filePath("report.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo), 0600), 0);
    // The reader must be there before the program starts, or the path is refused. O_NONBLOCK lets
    // this open return at once although no writer exists yet.
    const int reader = ::open(QFile::encodeName(fifo), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const TRun piped = RunProgram(run + QStringList{fifo});
    // 64 KiB is the usual capacity of a Linux pipe. Nothing is read until the program has ended,
    // so the report has to fit in the pipe, and one read then takes all of it.
    QByteArray got(1 << 16, '\0');
    // read() returns -1 on failure; the lower bound of 0 turns that into an empty array, which the
    // JSON check rejects.
    got.resize(std::max<ssize_t>(::read(reader, got.data(), size_t(got.size())), 0));
    ::close(reader);
    EXPECT_EQ(piped.status, 0) << piped.err.toStdString();
    EXPECT_EQ(TypeAt(fifo), mode_t(S_IFIFO));
    EXPECT_EQ(Json(got)["verdict"].toString(), "OK");

    // A device is written into, never replaced.
    const TRun nothing = RunProgram(run + QStringList{"/dev/null"});
    EXPECT_EQ(nothing.status, 0) << nothing.err.toStdString();
    EXPECT_EQ(TypeAt("/dev/null"), mode_t(S_IFCHR));
    // One that refuses the bytes: the verdict stands, the report's failure is told, status 2.
    const TRun full = RunProgram(run + QStringList{"/dev/full"});
    // /dev/full opens normally and fails only on writing, so this error comes after the run,
    // unlike the paths refused beforehand.
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.out.toStdString(), OkLine.toStdString());
    EXPECT_EQ(full.err.toStdString(), "sonvedra : impossible d'écrire le rapport « /dev/full » : "
                                      "plus de place sur le périphérique\n");
    EXPECT_EQ(TypeAt("/dev/full"), mode_t(S_IFCHR));

    // Standard output itself refuses the bytes: said, and not taken for a result.
    const struct {
        QStringList arguments;
        const char* says;
    } refused[] = {
        {{"--list-devices"}, "sonvedra : impossible d'écrire sur la sortie standard\n"},
        {run + QStringList{"-"},
         "Test d'intégrité : OK.\nsonvedra : impossible d'écrire le rapport « - » : plus de "
         "place sur le périphérique\n"},
    };
    for (const auto& c : refused) {
        // Standard output goes to the device, so `out` is empty and only the status and standard
        // error can tell what happened.
        const TRun lost = RunProgram(c.arguments, QStringLiteral("/dev/full"));
        EXPECT_EQ(lost.status, 2) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(lost.err.toStdString(), c.says);
    }
}

TEST(CommandLineProgram, AQuitSignalEndsTheRunWithItsReportMarkedInterrupted) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        int signal;
        const char* name;
    } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& c : cases) {
        const QString report = dir.filePath(QStringLiteral("%1.json").arg(c.name));
        QProcess p;
        p.setProcessEnvironment(NoDisplay());
        // Ten minutes is far beyond the waits below, so the run can end in time only through the
        // signal.
        p.start(QStringLiteral(SONVEDRA_EXECUTABLE),
                Loopback + QStringList{"--seconds", "600", "--json", report});
        ASSERT_TRUE(p.waitForStarted(10000));
        // Before the handler is in place the signal's default action would kill the program, and
        // no report would be written.
        ASSERT_TRUE(PumpUntil([&] { return Catches(p.processId(), c.signal); }, 30000)) << c.name;
        ::kill(pid_t(p.processId()), c.signal);
        ASSERT_TRUE(p.waitForFinished(30000)) << c.name;
        // A process killed by the signal itself would count as a crash; a normal exit shows that
        // the handler led to an orderly end.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(p.exitCode(), 4) << c.name;
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(out.startsWith(QStringLiteral("Test d'intégrité : "))) << out.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("test interrompu par %1").arg(c.name)))
            << err.toStdString();
        const QJsonObject json = Json(ReadAll(report));
        EXPECT_EQ(json["verdict"].toString(), "INTERROMPU") << c.name;
        EXPECT_TRUE(json["interrupted"].toBool()) << c.name;
        EXPECT_EQ(json["signal"].toString(), c.name);
        // Only the presence of the count is checked, since how many messages went out before the
        // signal depends on timing.
        EXPECT_TRUE(json["sent"].toObject().contains("messages")) << c.name;
    }
}
