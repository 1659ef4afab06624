// The file commands of the main window (sending a .syx file, saving the received
// system-exclusive messages and the log) and the tempo of an incoming MIDI clock.
#include <QElapsedTimer>
#include <QProgressBar>
#include <QSpinBox>
#include <chrono>
#include <thread>

#include "MainWindowFixture.h"
#include "ScriptedChoices.h"
#include "app/SyxFile.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/loopback/LoopbackBackend.h"
#include "support/TestMessages.h"
#include "ui/frmSyxSend.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

// Drives the main window's file commands with scripted file choices, then checks what reached the
// output, the files on disk and the error list. For the send tests, FileWith writes the messages
// to a file and OpenSend queues its path before triggering the action, since the answer must be
// waiting when the file dialog asks. The progress bar's signal is the hook for timing, cancelling
// or photographing a run while it is under way. The tempo tests use the loopback port instead:
// SendClock hands over dated ticks, and the tests pump events until input 1 has counted them.
QByteArray SysexOf(int length, int seed) {
    const std::vector<uint8_t> m =
        sonvedra::testing::TestSysex(std::size_t(length), 7, unsigned(seed));
    // This constructor copies the bytes, so the result outlives the local vector.
    return QByteArray(reinterpret_cast<const char*>(m.data()), qsizetype(m.size()));
}

// QByteArray holds char, which may be signed; the conversion to unsigned bytes keeps the value
// modulo 256, so F0 stays F0 and compares equal with what Sent() returns.
Bytes ToBytes(const QByteArray& m) { return Bytes(m.begin(), m.end()); }

class SyxFileMenuTest : public MainWindowFixture {
protected:
    void SetUp() override { Start({"Keys", "Pads"}, {"Synth"}); }

    // The messages are joined with nothing between them, as a .syx file holds them. The file name
    // is fixed, so a test has one such file at a time.
    QString FileWith(const std::vector<QByteArray>& messages) {
        QByteArray all;
        for (const QByteArray& m : messages)
            all += m;
        const QString path = folder.filePath(QStringLiteral("in.syx"));
        WriteAll(path, all);
        return path;
    }
    // Fichier > Envoyer un fichier SysEx... on `path`: the dialog it opened, if any.
    TfmSyxSend* OpenSend(const QString& path) {
        choices.paths << path;
        ui->ActFileSendSyx->trigger();
        // The trigger returns while the dialog is still open, so it can be looked up among the
        // window's children. A refused file or a cancelled choice leaves none, and the result is
        // nullptr.
        return window->findChild<TfmSyxSend*>();
    }

    // Answers for the user: each queued path serves one file dialog, and with none queued the
    // dialog counts as cancelled. The errors and captions shown are recorded here and add up until
    // a test clears them.
    ScriptedChoices choices;
};

TEST_F(SyxFileMenuTest, SendsEveryMessageWholeInOrderWithThePauses) {
    // The lengths run from 6 to 65535 bytes, and each message must come out as one block, neither
    // split nor merged with its neighbour.
    const std::vector<QByteArray> messages = {SysexOf(6, 1), SysexOf(1024, 2), SysexOf(65535, 3)};
    TfmSyxSend* dialog = OpenSend(FileWith(messages));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(Form(*dialog).sePauseMs->value(), 20);
    EXPECT_TRUE(Sent().empty()) << "nothing goes before Envoyer";
    // Differs from the default of 20, so the bounds below also prove that the field's value is the
    // one used.
    Form(*dialog).sePauseMs->setValue(60);

    // When each message has gone: a pause lies between each two.
    QElapsedTimer clock;
    std::vector<qint64> goneAtMs;
    QObject::connect(Form(*dialog).pbSend, &QProgressBar::valueChanged, dialog, [&](int value) {
        // The bar moves on by one for each message gone, so every positive value dates a
        // departure; a reset to 0 is not one.
        if (value > 0) goneAtMs.push_back(clock.elapsed());
    });
    clock.start();
    // The click returns only when the whole run is over, so the results can be checked at once,
    // without pumping events.
    Form(*dialog).btnSend->click();
    ASSERT_EQ(goneAtMs.size(), 3u);
    // Only a lower bound: a busy machine may stretch a pause but must never shorten it.
    EXPECT_GE(goneAtMs[1] - goneAtMs[0], 60);
    EXPECT_GE(goneAtMs[2] - goneAtMs[1], 60);
    const std::vector<Bytes> expected = {ToBytes(messages[0]), ToBytes(messages[1]),
                                         ToBytes(messages[2])};
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(Form(*dialog).pbSend->value(), 3);
    EXPECT_EQ(dialog->SentCount(), 3);
    EXPECT_EQ(MidiOutCount, 3);
    EXPECT_TRUE(LastLine().startsWith(QStringLiteral("[Midi-Out] - F0 ")))
        << "sent with their log lines";
    EXPECT_TRUE(choices.errors.isEmpty());
}

TEST_F(SyxFileMenuTest, ARefusedFileShowsWhyAndSendsNothing) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* position; // where the fault lies, as the error names it
    };
    // In both files F0 01 02 F7 fills offsets 0 to 3. The stray 05 of the first is therefore at 4;
    // in the second, the unfinished message begins at 4, and the error names that start rather
    // than the end of the file.
    const Case cases[] = {
        {"stray byte between messages", QByteArray::fromHex("F00102F705F00304F7"), "position 4"},
        {"last message without F7", QByteArray::fromHex("F00102F7F00304"), "position 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Errors pile up over the cases; without this the count of 1 below would fail from the
        // second case on.
        choices.errors.clear();
        const QString path = folder.filePath(QStringLiteral("bad.syx"));
        WriteAll(path, c.bytes);
        EXPECT_EQ(OpenSend(path), nullptr) << "no send dialog";
        ASSERT_EQ(choices.errors.size(), 1);
        EXPECT_TRUE(choices.errors[0].contains(QLatin1String(c.position)))
            << choices.errors[0].toStdString();
        EXPECT_TRUE(Sent().empty());
    }
    // Cancelling the file dialog does nothing at all.
    choices.errors.clear();
    // No path is queued here, which is what makes the dialog count as cancelled.
    ui->ActFileSendSyx->trigger();
    EXPECT_EQ(window->findChild<TfmSyxSend*>(), nullptr);
    EXPECT_TRUE(choices.errors.isEmpty());
}

TEST_F(SyxFileMenuTest, CancelStopsBetweenMessages) {
    std::vector<QByteArray> messages;
    for (int i = 0; i < 5; ++i)
        messages.push_back(SysexOf(100, i));
    TfmSyxSend* dialog = OpenSend(FileWith(messages));
    ASSERT_NE(dialog, nullptr);
    // Annuler as soon as the second message has gone, during the pause after it.
    QObject::connect(Form(*dialog).pbSend, &QProgressBar::valueChanged, dialog,
                     [dialog](int value) {
                         // This click comes from inside the signal, so the run is cancelled from
                         // within its own loop, and the click on btnSend below must still return
                         // normally.
                         if (value == 2) Form(*dialog).btnCancel->click();
                     });
    Form(*dialog).btnSend->click();
    const std::vector<Bytes> expected = {ToBytes(messages[0]), ToBytes(messages[1])};
    EXPECT_EQ(Sent(), expected);
    EXPECT_FALSE(dialog->Sending());
    EXPECT_TRUE(dialog->isVisible()) << "the dialog stays to tell how far it went";
    EXPECT_TRUE(Form(*dialog).lblStatus->text().contains(QStringLiteral("2 message(s) sur 5")))
        << Form(*dialog).lblStatus->text().toStdString();
}

TEST_F(SyxFileMenuTest, ReceivedSysexIsSavedByteForByteUntilEffacer) {
    const QByteArray a = SysexOf(6, 4), b = SysexOf(300, 5);
    ASSERT_TRUE(Receive(0, ToBytes(a)));
    // A note between the two blocks, on the other input: it must not get into the file, while
    // blocks from both inputs are saved together in order of arrival.
    ASSERT_TRUE(Receive(1, {0x90, 0x3C, 0x40}));
    ASSERT_TRUE(Receive(1, ToBytes(b)));

    const QString path = folder.filePath(QStringLiteral("received.syx"));
    choices.paths << path;
    ui->ActFileSaveSysex->trigger();
    EXPECT_TRUE(choices.errors.isEmpty()) << choices.errors.join(' ').toStdString();
    // Reading the file back with the program's own reader also proves that it splits into the same
    // two messages.
    const TSyxReadResult read = ReadSyxFile(path);
    ASSERT_TRUE(read.Ok()) << read.Error.toStdString();
    EXPECT_EQ(read.Messages, (std::vector<QByteArray>{a, b}));
    EXPECT_EQ(choices.captions.back(), QStringLiteral("Enregistrer les SysEx reçus"));

    // "Effacer" starts afresh: nothing left to save, and the file is left as it was.
    Find<QPushButton>("btnLogClear")->click();
    // The same path is queued again, so a save that wrote an empty file would be caught by the
    // comparison below.
    choices.paths << path;
    ui->ActFileSaveSysex->trigger();
    EXPECT_EQ(choices.errors.size(), 1);
    EXPECT_EQ(ReadAll(path), a + b);
}

TEST_F(SyxFileMenuTest, LogIsSavedAsUtf8Lines) {
    ASSERT_TRUE(Receive(0, {0x90, 0x3C, 0x40}));
    // The accents tell the encodings apart: é takes two bytes in UTF-8 but one in Latin-1.
    window->Log_AddLine(QStringLiteral("Démarré à 10:00"));
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 2);

    const QString path = folder.filePath(QStringLiteral("journal.txt"));
    choices.paths << path;
    ui->ActFileSaveLog->trigger();
    EXPECT_TRUE(choices.errors.isEmpty());
    // The last line ends with a line feed too, hence the one added after the join.
    EXPECT_EQ(ReadAll(path), (lines.join('\n') + '\n').toUtf8());

    // A folder that does not exist: the French reason in a box, nothing written.
    choices.paths << folder.filePath(QStringLiteral("absent/journal.txt"));
    ui->ActFileSaveLog->trigger();
    ASSERT_EQ(choices.errors.size(), 1);
    EXPECT_TRUE(choices.errors[0].contains(QStringLiteral("absent")))
        << choices.errors[0].toStdString();
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("absent/journal.txt"))));
}

// ---- Incoming tempo -------------------------------------------------------------------------

class IncomingTempoTest : public MainWindowFixture {
protected:
    void SetUp() override { StartOnLoopback(); }
    // Timing Clocks at `bpm` through the loopback into input 1, each handed over with its
    // moment on the grid (24 a beat), so that the service's sender, not this thread, keeps
    // the time; the events are handled after.
    void SendClock(double bpm, int ticks) {
        using namespace std::chrono;
        // At 120 BPM this is 60 / (120 * 24) s, about 20.83 ms between ticks.
        const auto period =
            duration_cast<steady_clock::duration>(duration<double>(60.0 / (bpm * 24)));
        // The lead of 50 ms gives the loop time to hand ticks over before the first is due.
        const auto start = steady_clock::now() + milliseconds(50);
        const uint8_t clock = 0xF8;
        // Each moment is counted from the one start, so a delay in this loop does not shift the
        // ticks after it.
        for (int k = 0; k < ticks; ++k)
            SendMidiMessage(1, &clock, 1, false, start + k * period);
    }
};

TEST_F(IncomingTempoTest, ClockTempoShowsBesideTheInputAndClearsWhenItStops) {
    QLabel* tempo = Find<QLabel>("lblMidiIn1Tempo");
    // The loopback may not be what input 1 is set to; the test is then skipped, not failed.
    if (ui->cbMIDIIn1->currentText() != platform::LoopbackDeviceName) GTEST_SKIP();
    EXPECT_EQ(tempo->text(), "");
    // 49 ticks enclose 48 intervals, that is two beats, or one second at 120 BPM.
    SendClock(120, 49);
    const int32_t target = 49;
    ASSERT_TRUE(PumpUntil([&] { return MidiIn1Count >= target; }));
    // Started once the last tick has been handled, so slightly late: the time measured can fall
    // short of the real silence, which is why the check below asks for 900 ms and not 1000.
    QElapsedTimer sinceLast;
    sinceLast.start();
    // "120.0 BPM ±0.12 %", the largest jitter in the hint.
    const QString shown = tempo->text();
    const QStringList parts = shown.split(QLatin1Char(' '));
    // Split at its spaces, the example above gives "120.0", "BPM", "±0.12" and "%".
    ASSERT_EQ(parts.size(), 4) << shown.toStdString();
    EXPECT_EQ(parts[1], QStringLiteral("BPM"));
    EXPECT_NEAR(parts[0].toDouble(), 120.0, 0.5) << shown.toStdString();
    EXPECT_TRUE(parts[2].startsWith(QStringLiteral("±"))) << shown.toStdString();
    EXPECT_EQ(parts[3], QStringLiteral("%"));
    EXPECT_TRUE(tempo->toolTip().contains(QStringLiteral("Gigue max. ±")))
        << tempo->toolTip().toStdString();

    // Nothing more is sent, so the text has to clear without a new message to prompt it.
    ASSERT_TRUE(PumpUntil([&] { return tempo->text().isEmpty(); }, 3000));
    EXPECT_GE(sinceLast.elapsed(), 900) << "cleared only once the clock has been gone a second";
}

TEST_F(IncomingTempoTest, FilteredClockShowsNothing) {
    if (ui->cbMIDIIn1->currentText() != platform::LoopbackDeviceName) GTEST_SKIP();
    Find<QCheckBox>("cbMidiInFilterTimeCode")->setChecked(true);
    SendClock(120, 25);
    const uint8_t note[] = {0x90, 0x3C, 0x40}; // arrives after the clock, which the port drops
    SendMidiMessage(1, note, 3, false);
    ASSERT_TRUE(PumpUntil([&] { return MidiIn1Count >= 1; }));
    // Only the note: a tick let through would have been counted as well, as the 49 ticks are in
    // the test above.
    EXPECT_EQ(MidiIn1Count, 1);
    EXPECT_EQ(Find<QLabel>("lblMidiIn1Tempo")->text(), "");
}

// Renders the send dialog halfway through a file, for the documentation (run from the
// source folder):
//   SONVEDRA_SCREENSHOT=docs/syx-send.png ui_tests --gtest_also_run_disabled_tests
//   --gtest_filter='*RenderSyxSendScreenshot*'
TEST_F(SyxFileMenuTest, DISABLED_RenderSyxSendScreenshot) {
    std::vector<QByteArray> messages;
    for (int i = 0; i < 12; ++i)
        messages.push_back(SysexOf(256, i));
    TfmSyxSend* dialog = OpenSend(FileWith(messages));
    ASSERT_NE(dialog, nullptr);
    const QString path = qEnvironmentVariableIsSet("SONVEDRA_SCREENSHOT")
                             ? qEnvironmentVariable("SONVEDRA_SCREENSHOT")
                             : QStringLiteral("syx-send.png");
    // Stays false if the bar never reaches 5 as well as if the image cannot be written, so the
    // last check covers both.
    bool saved = false;
    QObject::connect(Form(*dialog).pbSend, &QProgressBar::valueChanged, dialog, [&](int value) {
        if (value != 5) return;
        // Taken inside the signal, while the run is under way, so the picture shows 5 of 12
        // messages gone; the cancel after it spares the wait for the other seven.
        saved = dialog->grab().save(path);
        Form(*dialog).btnCancel->click();
    });
    Form(*dialog).btnSend->click();
    EXPECT_TRUE(saved) << path.toStdString();
}

} // namespace
