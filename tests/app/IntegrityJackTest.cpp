// The integrity test through the program's ports and transmission service over a private
// JACK server: a clean cable, and cables that drop, change, swap or repeat, each found with
// its first case; then the command line over the same cables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <memory>
#include <optional>

#include "app/IntegrityCli.h"
#include "app/IntegrityReport.h"
#include "app/IntegrityRunner.h"
#include "app/uComm.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/jack/JackMidiBackend.h"
#include "support/JackCable.h"
#include "support/JackServer.h"
#include "support/ScriptService.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

// The process id keeps the names of two test processes apart and the role those of two cables in
// one process: "Clean" in process 4242 gives "IntegrityClean-4242".
std::string ClientName(const char* role) {
    return std::string("Integrity") + role + "-" + std::to_string(getpid());
}

// `content` is a mask of the ic flags. Fields not set here keep the defaults of
// TIntegritySettings.
TIntegritySettings AtMaximum(uint8_t content, uint32_t count, uint16_t sysexMax = 4096) {
    TIntegritySettings s;
    s.Content = content;
    s.Count = count;
    s.SysexMax = sysexMax;
    s.Pace = TIntegrityPace::Maximum;
    return s;
}

// What one command left behind: its exit status and the whole text of its two streams, kept apart
// so that a test can tell a verdict from an error message.
struct CommandResult {
    int status = 0;
    QString out, err;
};

// Runs the command line inside the test process, so it uses the device service the fixture has set
// up. The program's name is put in front here; callers pass only what follows it.
CommandResult Command(const QStringList& arguments) {
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    const int status =
        RunCommandLine(QStringList{QStringLiteral("sonvedra")} + arguments, outStream, errStream);
    // Both streams are flushed before the strings are copied into the result, or text still held
    // by a stream could be missing from it.
    outStream.flush();
    errStream.flush();
    return {status, out, err};
}

// The command line for a run over `cable` with `settings` (a count, at maximum).
QStringList CommandFor(const JackCable& cable, const TIntegritySettings& settings) {
    // Each flag set becomes one word of the list: icShort | icRealTime ends as "short,realtime"
    // after --content.
    QStringList kinds;
    if (settings.Content & icShort) kinds << QStringLiteral("short");
    if (settings.Content & icRealTime) kinds << QStringLiteral("realtime");
    if (settings.Content & icSysex) kinds << QStringLiteral("sysex");
    // The names cross over: the program sends into the cable's "in", which is therefore its --out,
    // and listens to the cable's "out", which is its --in.
    return {QStringLiteral("--integrity-test"),
            QStringLiteral("--out"),
            QString::fromStdString(cable.InName()),
            QStringLiteral("--in"),
            QString::fromStdString(cable.OutName()),
            QStringLiteral("--count"),
            QString::number(settings.Count),
            QStringLiteral("--sysex-max"),
            QString::number(settings.SysexMax),
            QStringLiteral("--pace"),
            QStringLiteral("max"),
            QStringLiteral("--content"),
            kinds.join(QLatin1Char(','))};
}

// Gives each test a device service of its own with JACK as the single backend. Tests either drive
// the runner through RunOver() or call Command(), which makes no ports itself.
class IntegrityJackTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test's body from running, so without a server a test fails
    // with the reason in `why` and not on a missing device.
    void SetUp() override {
        std::string why;
        ASSERT_NE(JackServer::Shared(&why), nullptr) << why;
        std::vector<std::unique_ptr<platform::MidiBackend>> jack;
        // The backend is pushed into the vector because a braced initializer list would have to
        // copy the unique_ptr.
        jack.push_back(platform::CreateJackBackend());
        service_.emplace(std::make_unique<platform::DeviceService>(std::move(jack)));
    }
    // TearDown also runs after a SetUp that failed; resetting an optional that is still empty does
    // nothing.
    void TearDown() override { service_.reset(); }

    // A whole run from the cable's "in" back from its "out", through the registry's ports.
    TIntegrityResult RunOver(const JackCable& cable, const TIntegritySettings& settings) {
        // The ports live for one run only: made before OpenIntegrityPorts() and freed at the end,
        // so that a test with several cables starts each of them on new ports.
        CreatePorts();
        TIntegrityRunner runner;
        QString error;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which this function
        // cannot do. After a failed open it goes on, and still reaches the calls that close and
        // free the ports.
        EXPECT_TRUE(OpenIntegrityPorts(QString::fromStdString(cable.InName()),
                                       QString::fromStdString(cable.OutName()), runner, &error))
            << error.toStdString();
        EXPECT_TRUE(runner.Start(settings, 1, &error)) << error.toStdString();
        QEventLoop loop;
        QObject::connect(&runner, &TIntegrityRunner::Finished, &loop, &QEventLoop::quit);
        // Five minutes, in milliseconds. With the loop as its receiver the timer cannot fire into
        // a later run, as the connection ends with the loop.
        QTimer::singleShot(300'000, &loop, &QEventLoop::quit); // a hung run fails below
        // Finished is connected after Start(), so a run that ended in between would never quit the
        // loop. Asking Running() first avoids waiting for a signal that has already gone.
        if (runner.Running()) loop.exec();
        EXPECT_FALSE(runner.Running()) << "the run did not end";
        // A run that timed out is still going here. It is stopped before its result is taken and
        // before the ports under it are closed and freed.
        runner.Stop();
        const TIntegrityResult result = runner.Result();
        CloseIntegrityPorts();
        FreePorts();
        return result;
    }

    // Optional, so that the service can be built in SetUp, once the server is known to be there,
    // and ended in TearDown.
    std::optional<ScopedService> service_;
};

TEST_F(IntegrityJackTest, ACleanCableIsOkForAHundredThousandShortMessages) {
    JackCable cable(ClientName("Clean"), {});
    // The cable tells a failed setup by a text; an empty one means it is ready. Checked first,
    // since RunOver() looks the cable up by its names.
    ASSERT_EQ(cable.Error(), "");
    const TIntegrityResult r = RunOver(cable, AtMaximum(icShort | icRealTime, 100'000));
    EXPECT_TRUE(r.Clean()) << IntegrityReportText(r).toStdString();
    EXPECT_EQ(r.Counts.Sent, 100'000u);
    EXPECT_EQ(r.Counts.Received, 100'000u);
    // The byte total depends on the plan's mix of message lengths, so the two sides are compared
    // with each other and not with a fixed number.
    EXPECT_EQ(r.Counts.ReceivedBytes, r.Counts.SentBytes);
    EXPECT_EQ(cable.Events(), 100'000u) << "one event a message, running status sent whole";
    // The rate depends on the machine, so it is only required to have been measured.
    EXPECT_GT(r.BytesPerSecond, 0.0);
    EXPECT_EQ(IntegrityVerdictLine(r), QStringLiteral("Test d'intégrité : OK."));
}

TEST_F(IntegrityJackTest, ACleanCableIsOkForTwoHundredSysexUpTo65535Bytes) {
    JackCable cable(ClientName("CleanSysex"), {});
    ASSERT_EQ(cable.Error(), "");
    const TIntegrityResult r = RunOver(cable, AtMaximum(icSysex, 200, 65535));
    EXPECT_TRUE(r.Clean()) << IntegrityReportText(r).toStdString();
    EXPECT_EQ(r.Counts.Received, 200u);
    // Shows that the plan did hold a message of the full limit and that it came back whole; the
    // count of 200 alone would also hold for shorter ones.
    EXPECT_EQ(r.Counts.LargestSysexWhole, 65535u);
}

TEST_F(IntegrityJackTest, EachFaultyCableIsFoundWithItsFirstCase) {
    // The byte changed lies 30000 bytes into the 13th message, of 65535 bytes.
    const TIntegritySettings sysex = AtMaximum(icSysex, 20, 65535);
    // The same settings go to the plan here and to the run below. The byte position worked out
    // from this plan is right only as long as both produce the same messages.
    const TIntegrityPlan plan(sysex);
    // Adds up messages 0 to 11, so `before` is the position of the first byte of message 12. The
    // check on its length then makes sure that 30000 bytes further on is still inside that
    // message.
    uint64_t before = 0;
    for (uint32_t n = 0; n < 12; ++n)
        before += plan.ByteCount(n);
    ASSERT_EQ(plan.ByteCount(12), 65535u);
    const TIntegritySettings shorts = AtMaximum(icShort | icRealTime, 20'000);

    // One faulty cable and what must be found. The member pointers let one loop check any kind of
    // fault; `count`, `first` and `jsonKey` of a row must name the same kind. `firstNumber` counts
    // from 0, so the 13th message is 12.
    struct Case {
        const char* name;
        CableFault fault;
        TIntegritySettings settings;
        uint32_t TIntegrityCounts::*count;
        uint32_t expected;
        std::optional<TIntegrityCase> TIntegrityCounts::*first;
        uint32_t firstNumber;
        const char* verdict;
        const char* jsonKey;
    };
    // Dropping starts at message 500 and comes back every 1000: 500, 1500, up to 19500, which
    // makes 20 of the 20000. The other faults strike once. A swap moves two messages but counts as
    // one out of order, told under the number 700.
    const Case cases[] = {
        {"drops one in 1000",
         {CableFault::DropEvery, 500, 1000},
         shorts,
         &TIntegrityCounts::Lost,
         20,
         &TIntegrityCounts::FirstLost,
         500,
         "Test d'intégrité : ÉCHEC (20 perdus)",
         "lost"},
        {"changes a byte of a long sysex",
         {CableFault::ChangeByte, before + 30'000, 0},
         sysex,
         &TIntegrityCounts::Corrupted,
         1,
         &TIntegrityCounts::FirstCorrupted,
         12,
         "Test d'intégrité : ÉCHEC (1 corrompu)",
         "corrupted"},
        {"swaps two messages",
         {CableFault::Swap, 700, 0},
         shorts,
         &TIntegrityCounts::OutOfOrder,
         1,
         &TIntegrityCounts::FirstOutOfOrder,
         700,
         "Test d'intégrité : ÉCHEC (1 hors d'ordre)",
         "outOfOrder"},
        {"repeats a message",
         {CableFault::Repeat, 900, 0},
         shorts,
         &TIntegrityCounts::Duplicated,
         1,
         &TIntegrityCounts::FirstDuplicated,
         900,
         "Test d'intégrité : ÉCHEC (1 dupliqué)",
         "duplicated"},
    };
    // Counts on through both retry loops and all cases, so that no two cables of this test share a
    // client name, not even a cable and its replacement.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A run in which the program lost data itself (an xrun) cannot judge the cable and
        // says so: it is run again over a new cable.
        TIntegrityResult r;
        // The cable is destroyed at the end of each attempt, before the next is made. If all eight
        // attempts are inconclusive the last result is still checked: the counts must match, and
        // only the wording of the verdict may differ.
        for (int attempt = 0; attempt < 8; ++attempt) {
            JackCable cable(ClientName("Faulty") + std::to_string(index++), c.fault);
            ASSERT_EQ(cable.Error(), "");
            r = RunOver(cable, c.settings);
            if (r.Verdict() != TIntegrityVerdict::Inconclusive) break;
        }
        EXPECT_EQ(r.Counts.*(c.count), c.expected) << IntegrityReportText(r).toStdString();
        EXPECT_EQ(r.Errors(), c.expected) << "no other fault";
        const std::optional<TIntegrityCase>& first = r.Counts.*(c.first);
        // `first` is dereferenced on the next line, so a missing case has to end the test here.
        ASSERT_TRUE(first);
        EXPECT_EQ(first->Number, c.firstNumber);
        const QString line = IntegrityVerdictLine(r);
        // section() keeps what follows the opening bracket: "ÉCHEC (20 perdus)" leaves "20
        // perdus)", so an inconclusive line has to end in "constaté : 20 perdus)".
        if (r.Verdict() == TIntegrityVerdict::Inconclusive) {
            // Under an xrun the same faults are told as seen, the cable not judged.
            EXPECT_TRUE(line.endsWith(QStringLiteral("constaté : ") +
                                      QString::fromUtf8(c.verdict).section(QLatin1Char('('), 1)))
                << line.toStdString();
        } else {
            EXPECT_EQ(line, QString::fromUtf8(c.verdict));
        }

        // The command line over the same kind of cable gives the same verdict and first case.
        QTemporaryDir dir;
        // Every attempt below gets this same path. The directory is removed with `dir` at the end
        // of the case, after the report has been read.
        const QString json = dir.filePath(QStringLiteral("report.json"));
        CommandResult cli;
        for (int attempt = 0; attempt < 8; ++attempt) {
            JackCable again(ClientName("Faulty") + std::to_string(index++), c.fault);
            ASSERT_EQ(again.Error(), "");
            // `again` has to outlive the command, which finds the cable by its names while it
            // runs.
            cli = Command(CommandFor(again, c.settings) +
                          QStringList{QStringLiteral("--json"), json});
            if (cli.status != 3) break; // not judged: the program lost data itself
        }
        // A judged run must print the verdict line and nothing else; one that stayed inconclusive
        // is only searched for its wording. The report is checked in both cases.
        if (cli.status == 3) {
            EXPECT_TRUE(cli.out.contains(QStringLiteral("NON CONCLUANT"))) << cli.out.toStdString();
        } else {
            EXPECT_EQ(cli.status, ExitNotClean) << cli.err.toStdString();
            EXPECT_EQ(cli.out, QString::fromUtf8(c.verdict) + QLatin1Char('\n'));
        }
        QFile file(json);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Text that is not JSON gives an empty object, and a missing key reads as 0. No case
        // expects message 0, so a broken or incomplete report fails the comparison.
        const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
        EXPECT_EQ(
            report[QString::fromUtf8(c.jsonKey)][QStringLiteral("first")][QStringLiteral("message")]
                .toInt(),
            int(c.firstNumber));
    }
}

TEST_F(IntegrityJackTest, TheCommandLineGivesTheSameVerdictsAndExitStatuses) {
    JackCable clean(ClientName("CliClean"), {});
    // Message 150 and every one before it leave as one event each.
    JackCable repeating(ClientName("CliRepeat"), {CableFault::Repeat, 150, 0});
    ASSERT_EQ(clean.Error(), "");
    ASSERT_EQ(repeating.Error(), "");
    // Holds only the command and the two ports, so each call adds its own count, pace and report
    // path.
    auto over = [](const JackCable& cable) {
        return QStringList{QStringLiteral("--integrity-test"), QStringLiteral("--out"),
                           QString::fromStdString(cable.InName()), QStringLiteral("--in"),
                           QString::fromStdString(cable.OutName())};
    };

    const CommandResult list = Command({QStringLiteral("--list-devices")});
    EXPECT_EQ(list.status, ExitClean);
    // The cable's "out" is something the program can listen to, so it must be listed, indented by
    // two spaces. The output has to begin with the heading for inputs.
    EXPECT_TRUE(list.out.contains(QStringLiteral("  ") + QString::fromStdString(clean.OutName())))
        << list.out.toStdString();
    EXPECT_TRUE(list.out.startsWith(QStringLiteral("Entrées MIDI :\n")));

    // No --content is given, so this run also covers the command's default kinds of message.
    const CommandResult ok = Command(over(clean) + QStringList{"--count", "5000", "--pace", "max"});
    EXPECT_EQ(ok.status, ExitClean) << ok.err.toStdString();
    EXPECT_EQ(ok.out, QStringLiteral("Test d'intégrité : OK.\n"));

    QTemporaryDir dir;
    const QString json = dir.filePath(QStringLiteral("report.json"));
    const CommandResult bad =
        Command(over(repeating) + QStringList{"--count", "5000", "--pace", "max", "--json", json});
    EXPECT_EQ(bad.status, ExitNotClean) << bad.err.toStdString();
    EXPECT_EQ(bad.out, QStringLiteral("Test d'intégrité : ÉCHEC (1 dupliqué)\n"));
    QFile file(json);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(report[QStringLiteral("verdict")].toString(), QStringLiteral("ÉCHEC"));
    EXPECT_EQ(
        report[QStringLiteral("duplicated")][QStringLiteral("first")][QStringLiteral("message")]
            .toInt(),
        150);
    // The copy made by the cable is not counted as sent: the figure stays at 5000, not 5001.
    EXPECT_EQ(report[QStringLiteral("sent")][QStringLiteral("messages")].toInt(), 5000);

    // The input named here exists, so the unknown output is the one thing the command can complain
    // about.
    const CommandResult missing = Command({"--integrity-test", "--out", "Nowhere:in", "--in",
                                           QString::fromStdString(clean.OutName())});
    EXPECT_EQ(missing.status, ExitUsage);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("sortie MIDI inconnue : « Nowhere:in »")))
        << missing.err.toStdString();
    // The complaint goes to the error stream alone; a caller that reads verdicts from standard
    // output gets nothing.
    EXPECT_TRUE(missing.out.isEmpty());
}

// A plain TEST without the fixture: reading the arguments needs no JACK server, so these cases
// also run where none can be started.
TEST(IntegrityCommandLine, UsageErrorsExitWithTwoAndSayWhy) {
    // `says` is a piece of the message expected on the error stream, in UTF-8. Where a row breaks
    // two rules, as the two commands given without --out and --in, it fixes which one must be
    // told.
    const struct {
        QStringList arguments;
        const char* says;
    } cases[] = {
        {{}, "une commande est attendue"},
        {{"--integrity-test", "--in", "a"}, "demande --out NOM et --in NOM"},
        {{"--integrity-test", "--out", "a", "--in", "b", "--count", "3", "--seconds", "2"},
         "s'excluent"},
        {{"--integrity-test", "--out", "a", "--in", "b", "--count", "lots"}, "--count attend"},
        {{"--integrity-test", "--out", "a", "--in", "b", "--sysex-max", "70000"},
         "--sysex-max attend un nombre de 16 à 65535"},
        {{"--integrity-test", "--out", "a", "--in", "b", "--pace", "fast"}, "cable ou max"},
        {{"--integrity-test", "--out", "a", "--in", "b", "--content", "short,notes"},
         "pas « notes »"},
        {{"--list-devices", "--integrity-test"}, "une seule commande à la fois"},
        {{"--list-devices", "extra"}, "argument inattendu"},
        {{"--frobnicate"}, "frobnicate"},
    };
    for (const auto& c : cases) {
        const CommandResult r = Command(c.arguments);
        EXPECT_EQ(r.status, ExitUsage) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
    }
    // The list starts with the program's name, as argv does. The program's own options count, also
    // when written with "=value"; Qt's -platform does not, nor does anything after "--", which
    // ends the options.
    EXPECT_TRUE(WantsCommandLine({"sonvedra", "--list-devices"}));
    EXPECT_TRUE(WantsCommandLine({"sonvedra", "--integrity-test", "--out", "x"}));
    EXPECT_FALSE(WantsCommandLine({"sonvedra"}));
    EXPECT_TRUE(WantsCommandLine({"sonvedra", "--json=report.json"}));
    EXPECT_TRUE(WantsCommandLine({"sonvedra", "-h"}));
    EXPECT_FALSE(WantsCommandLine({"sonvedra", "-platform", "offscreen"}));
    EXPECT_FALSE(WantsCommandLine({"sonvedra", "--", "--list-devices"}));
}

} // namespace
