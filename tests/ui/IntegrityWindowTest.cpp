// The integrity test window through the real ports: a clean run over the loopback device with
// its report, copied and saved; the log with and without "Désactiver log"; Arrêter; a run
// without an output; the command line without a display.
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include "MainWindowFixture.h"
#include "ScriptedChoices.h"
#include "ToolWindows.h"
#include "app/IntegrityReport.h"
#include "midi/MidiOut.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

// Each test first starts the main window on the ports it needs, then calls Open(), which goes
// through that window. The choices are made on the form's own controls, as a user would.
class IntegrityWindowTest : public MainWindowFixture {
protected:
    // The window set for `count` messages at the pace given.
    TfmIntegrity* Open(int count, bool maximum) {
        TfmIntegrity* w = OpenIntegrity(*window);
        if (!w) return nullptr;
        Form(*w).seCount->setValue(count);
        (maximum ? Form(*w).rbPaceMax : Form(*w).rbPaceCable)->setChecked(true);
        return w;
    }
};

TEST_F(IntegrityWindowTest, ALoopbackRunIsOkAndItsReportIsCopiedAndSaved) {
    // MIDI Out and MIDI In 1 are joined by the loopback, so each message sent is also counted and
    // logged by the main window as input.
    StartOnLoopback();
    TfmIntegrity* w = Open(3000, true);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ui->ActToolsIntegrity->text(),
              QStringLiteral("Test d'intégrité (sortie MIDI sur entrée MIDI)..."));
    EXPECT_FALSE(Form(*w).btnCopy->isEnabled()) << "no report yet";
    // Taken before the click, so that only the messages of this run enter the difference checked
    // below.
    const int32_t inBefore = MidiIn1Count;
    // click() returns while the run is under way. The checks right after it see the running state
    // because no event is handled until PumpUntil.
    Form(*w).btnStart->click();
    EXPECT_TRUE(w->Running()) << "the run goes on from the event loop";
    EXPECT_FALSE(Form(*w).gbSettings->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return !w->Running(); }, 60000));

    // One copy serves all the checks: the clipboard and the saved file are compared with the text
    // of this same result.
    const TIntegrityResult r = w->Runner().Result();
    EXPECT_TRUE(r.Clean()) << IntegrityReportText(r).toStdString();
    EXPECT_EQ(r.Counts.Received, 3000u);
    // At least one system exclusive message of more than 1000 bytes came back whole, so the run
    // did not consist of short messages alone.
    EXPECT_GT(r.Counts.LargestSysexWhole, 1000u);
    EXPECT_EQ(Form(*w).lblVerdict->text(), QStringLiteral("Test d'intégrité : OK."));
    EXPECT_TRUE(
        Form(*w).edReport->toPlainText().startsWith(QStringLiteral("Envoyés : 3000 messages")));
    EXPECT_EQ(Form(*w).pbRun->value(), Form(*w).pbRun->maximum());
    EXPECT_EQ(MidiIn1Count - inBefore, 3000) << "the monitor took every message as usual";
    // Log lines can be written later than the messages are counted, so the last line is read only
    // once none is pending.
    ASSERT_TRUE(PumpUntil([&] { return !window->LogPending(); }));
    EXPECT_TRUE(LastLine().startsWith(QStringLiteral("[MIDI-In1] - "))) << LastLine().toStdString();

    Form(*w).btnCopy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), IntegrityReportText(r));
    ScriptedChoices choices;
    // The name has no suffix: the window is expected to add it, "rapport" becoming "rapport.txt".
    const QString path = folder.filePath(QStringLiteral("rapport"));
    // The answer has to be ready before the click on the save button, which asks for the path.
    choices.paths << path;
    Form(*w).btnSave->click();
    QFile saved(path + QStringLiteral(".txt"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly | QIODevice::Text));
    // trimmed() drops the line end that closes the file, which the report text itself does not
    // have.
    EXPECT_EQ(QString::fromUtf8(saved.readAll()).trimmed(), IntegrityReportText(r));
    EXPECT_TRUE(Form(*w).btnStart->isEnabled());
    EXPECT_TRUE(Form(*w).gbSettings->isEnabled());
}

TEST_F(IntegrityWindowTest, WithTheLogOffTheRunWritesNoLineAndTheWindowStaysLive) {
    StartOnLoopback();
    ui->cbLogDisabled->setChecked(true);
    TfmIntegrity* w = Open(400, false); // a cable's pace: some 0.4 s
    ASSERT_NE(w, nullptr);
    // Taken after the window is open and before the run, so the comparison at the end covers the
    // run alone.
    const QStringList before = Lines();
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    // At 20 ms a run of some 400 ms leaves room for about 20 ticks. Asking for 10 allows for a
    // slow machine, while a run that held the event loop would give almost none.
    tick.start(20);
    QElapsedTimer clock;
    clock.start();
    Form(*w).btnStart->click();
    ASSERT_TRUE(PumpUntil([&] { return !w->Running(); }, 30000));
    EXPECT_TRUE(w->Runner().Result().Clean());
    // 400 messages take about 400 ms at this pace; the bound of 300 leaves a margin, yet a run at
    // full speed would end well below it.
    EXPECT_GE(clock.elapsed(), 300) << "paced";
    EXPECT_GE(ticks, 10) << "other events ran all along the run";
    EXPECT_EQ(Lines(), before);

    // The same window runs again with the log on: the setting has to take effect for the next run
    // without reopening anything.
    ui->cbLogDisabled->setChecked(false);
    Form(*w).seCount->setValue(20);
    Form(*w).btnStart->click();
    // Both conditions are needed, as the last lines may still be pending when the run has ended.
    // The 20 messages then give 20 lines out and 20 lines in.
    ASSERT_TRUE(PumpUntil([&] { return !w->Running() && !window->LogPending(); }, 30000));
    EXPECT_EQ(Lines().filter(QStringLiteral("[Midi-Out] - ")).size(), 20);
    EXPECT_EQ(Lines().filter(QStringLiteral("[MIDI-In1] - ")).size(), 20);
}

TEST_F(IntegrityWindowTest, StopEndsTheRunAtOnceWithNothingQueued) {
    StartOnLoopback();
    // A million messages cannot be through before the stop, so the run is certain to be cut short.
    TfmIntegrity* w = Open(1'000'000, true);
    ASSERT_NE(w, nullptr);
    // Long blocks make it likely that some are still being played at the moment of the stop, the
    // case this test is about.
    Form(*w).seSysexMax->setValue(65535);
    Form(*w).btnStart->click();
    ASSERT_TRUE(PumpUntil([&] { return w->Runner().Run().Counts().Received > 2000; }));
    Form(*w).btnStop->click();
    // Checked with no events handled since the click: the stop takes effect within the click
    // itself.
    EXPECT_FALSE(w->Running());
    // The service hands the cut blocks back through its notices, at once.
    EXPECT_TRUE(PumpUntil([] { return MidiOutPorts[1]->BlocksInFlight() == 0; }, 1000))
        << "no block left to play";
    // The text is compared up to the bracket only, since what follows depends on how far the run
    // had come.
    EXPECT_TRUE(
        Form(*w).lblVerdict->text().startsWith(QStringLiteral("Test d'intégrité : INTERROMPU (")))
        << Form(*w).lblVerdict->text().toStdString();
    EXPECT_EQ(Form(*w).lblStatus->text(), QStringLiteral("Test arrêté."));
    // Read once no block is in flight, so a late block cannot pass for a new message.
    const int32_t out = MidiOutCount;
    QElapsedTimer clock;
    clock.start();
    // Events go on being handled for 300 ms: a timer or a queued call left over from the run would
    // send here and change the count.
    PumpUntil([&] { return clock.elapsed() > 300; });
    EXPECT_EQ(MidiOutCount, out) << "nothing more went out";
}

TEST_F(IntegrityWindowTest, WithoutAnOutputTheRunDoesNotStartAndSaysWhy) {
    // The second list, the outputs, is empty, so there is no MIDI Out port to open.
    Start({"Keys"}, {});
    TfmIntegrity* w = Open(10, true);
    ASSERT_NE(w, nullptr);
    Form(*w).btnStart->click();
    EXPECT_FALSE(w->Running());
    EXPECT_EQ(Form(*w).lblStatus->text(),
              QStringLiteral("Test impossible : Le port MIDI Out n'est pas ouvert."));
    // The refusal leaves the window ready for another try, not stuck in a running state.
    EXPECT_TRUE(Form(*w).btnStart->isEnabled());
}

// Render the window after a clean and after a failing run, for the documentation (run from
// the source folder):
//   SONVEDRA_SCREENSHOT_DIR=docs ui_tests --gtest_also_run_disabled_tests
//   --gtest_filter='*RenderIntegrity*'
TEST_F(IntegrityWindowTest, DISABLED_RenderIntegrityCleanScreenshot) {
    StartOnLoopback();
    TfmIntegrity* w = Open(20000, false);
    ASSERT_NE(w, nullptr);
    // The length now comes from the five seconds set next, not from the 20000 messages given to
    // Open().
    Form(*w).rbBySeconds->setChecked(true);
    Form(*w).seSeconds->setValue(5);
    Form(*w).btnStart->click();
    ASSERT_TRUE(PumpUntil([&] { return !w->Running(); }, 60000));
    // Lets the last repaints happen before the window is grabbed.
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().save(ScreenshotPath("integrity-ok.png")));
}

} // namespace

namespace {

// `status` is the exit code, -1 for a program that did not start or end within the limit, or -2
// for a crash.
struct ProgramRun {
    int status;
    QString out, err;
};

// The real program with `arguments`, on a display platform that does not exist: the command
// line must need none.
ProgramRun RunProgram(const QStringList& arguments) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only this variable changes. Any attempt to open a display would abort the program, and the
    // status would be -2.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(SONVEDRA_EXECUTABLE), arguments);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {-1, {}, {}};
    }
    // Both streams are decoded as UTF-8, which the accents in the expected texts need.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(IntegrityProgram, TheCommandLineRunsWithoutADisplay) {
    const ProgramRun list = RunProgram({QStringLiteral("--list-devices")});
    EXPECT_EQ(list.status, 0) << list.err.toStdString();
    // The device name directly follows the heading, so the loopback has to be the first output
    // listed, indented by two spaces.
    EXPECT_TRUE(list.out.contains(QStringLiteral("Sorties MIDI :\n  Sonvedra Loopback\n")))
        << list.out.toStdString();

    const ProgramRun ok = RunProgram({"--integrity-test", "--out", "Sonvedra Loopback", "--in",
                                      "Sonvedra Loopback", "--count", "2000", "--pace", "max"});
    EXPECT_EQ(ok.status, 0) << ok.err.toStdString();
    // Equality, not a search: a script can count on this line being all of standard output.
    EXPECT_EQ(ok.out, QStringLiteral("Test d'intégrité : OK.\n"));

    // No devices are named, so the command is refused with status 2: the explanation goes to
    // standard error and standard output stays empty.
    const ProgramRun usage = RunProgram({QStringLiteral("--integrity-test")});
    EXPECT_EQ(usage.status, 2);
    EXPECT_TRUE(usage.out.isEmpty());
    EXPECT_FALSE(usage.err.isEmpty());
}

} // namespace
