// The bulk sender window over the main window and a scriptable service: its controls, the
// runs as they reach the output, Pause and Stop, presets and their settings, the shared
// output, a refused send, and a close of the main window in the middle of a run.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QGroupBox>
#include <QPixmap>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <map>

#include "MainWindowFixture.h"
#include "app/BulkRun.h"
#include "ui/frmSendBulk.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace sonvedra {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// TBulkButtons. A failed comparison then names the three states, such as "{Start 1, Pause 0, Stop
// 0}", instead of dumping raw bytes.
inline void PrintTo(const TBulkButtons& b, std::ostream* os) {
    *os << "{Start " << b.Start << ", Pause " << b.Pause << ", Stop " << b.Stop << "}";
}
} // namespace sonvedra

namespace {

// Drives the bulk window through its controls, found by object name. Run returns only when the
// click on Start does, so whatever should happen during a run (a pause, a stop, a changed range)
// has to be arranged before it with OnLine, Later or a timer. The results are read afterwards from
// Memo1, the main log and the scripted service.
class SendBulkTest : public MainWindowFixture {
protected:
    // The main window on input "Keys" and outputs "Synth" (device 0) and "Sampler" (1), and
    // the bulk window made after it, as the program does.
    void StartBoth(const QByteArray& ini = {}) {
        // Start comes first, as it provides the `windows` that the next line asks for the bulk
        // window. A test that starts twice gets `bulk` set anew here, so control pointers taken
        // before a restart should be looked up again.
        Start({"Keys"}, {"Synth", "Sampler"}, ini);
        bulk = &windows->SendBulkWindow();
    }

    // Looks a control up by its object name and type; a wrong name or a type that does not match
    // gives null. The check only records the failure and names the control, and the null is still
    // returned, so a caller that uses it at once crashes after that message. The default type is
    // enough for isEnabled and property.
    template <class T = QWidget> T* B(const char* name) const {
        T* w = bulk->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QSpinBox* Spin(const char* name) const { return B<QSpinBox>(name); }
    QCheckBox* Box(const char* name) const { return B<QCheckBox>(name); }

    QString LastBulkLine() const {
        return B<QPlainTextEdit>("Memo1")->document()->lastBlock().text();
    }
    // Splitting an empty text would give a list with one empty string, so that case is answered
    // apart: an empty list means that nothing was written.
    QStringList BulkLines() const {
        const QString text = B<QPlainTextEdit>("Memo1")->toPlainText();
        return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
    }

    // A row of the walk: 0 channel, 1 second byte, 2 third byte.
    void SetRow(int row, int min, int max, bool loop) {
        // The row number becomes part of the object names: row 1 sets edData1Min, edData1Max and
        // cbData1Loop. A spin box clamps a value outside its own range, so pass 1 to 16 for row 0
        // and 0 to 0x7F for the others.
        const QByteArray n = QByteArray::number(row);
        Spin("edData" + n + "Min")->setValue(min);
        Spin("edData" + n + "Max")->setValue(max);
        Box("cbData" + n + "Loop")->setChecked(loop);
    }

    // `hook` sees the number of lines of Memo1 each time a line is written (up to its limit).
    void OnLine(std::function<void(int lines)> hook) {
        // The count is that of the document's blocks: an empty list already counts 1, and once the
        // list is full the number no longer grows. The hook runs inside the write of the line, so
        // a click should go through Later rather than be made from the hook. With `bulk` as
        // context the connection ends with the window.
        auto* memo = B<QPlainTextEdit>("Memo1");
        QObject::connect(memo, &QPlainTextEdit::textChanged, bulk,
                         [memo, hook] { hook(memo->document()->blockCount()); });
    }
    // Runs `action` from the event loop after the current handler, as a user's click comes.
    void Later(std::function<void()> action) { QTimer::singleShot(0, bulk, std::move(action)); }

    // click() runs the button's handlers before it returns and does nothing on a disabled button,
    // so a click in the wrong state leaves no trace by itself.
    void Click(const char* name) { B<QAbstractButton>(name)->click(); }
    // Start: the whole run happens inside the click.
    void Run() { Click("btnSendBulkStart"); }

    // The order of the values is that of the fields: Start, Pause, Stop. The result can be
    // compared whole with BulkButtonsStopped, BulkButtonsRunning and BulkButtonsPaused.
    TBulkButtons Buttons() const {
        return {B("btnSendBulkStart")->isEnabled(), B("btnSendBulkPause")->isEnabled(),
                B("btnSendBulkStop")->isEnabled()};
    }
    QString State() const { return B<QLabel>("btnSendBulkState")->text(); }

    // A message is handed over ahead of its moment, so the list is read only after the output has
    // gone idle; read earlier, it could lack the last ones.
    std::vector<Bytes> SentTo(uint32_t device) {
        script->WaitOutputIdle();
        return script->Sent(device);
    }

    // Null until StartBoth has run; the helpers above all go through it.
    TfmSendBulk* bulk = nullptr;
};

// Builds an expected list by calling `make` with 0 up to count - 1, in order; a count of 0 gives
// an empty list.
std::vector<Bytes> Repeat(std::function<Bytes(int)> make, int count) {
    std::vector<Bytes> out;
    for (int i = 0; i < count; ++i)
        out.push_back(make(i));
    return out;
}

// ---- The window ----------------------------------------------------------------------------

TEST_F(SendBulkTest, ControlsHaveTheirCaptionsAndStartValues) {
    StartBoth();
    EXPECT_EQ(bulk->windowTitle(), "Envoi par paquets");
    EXPECT_EQ(bulk->size(), QSize(498, 461));
    EXPECT_EQ(bulk->minimumSize(), QSize(498, 461));
    // Qt::Tool is made of several bits and testFlag wants all of them set, so an ordinary window
    // or dialog does not pass.
    EXPECT_TRUE(bulk->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(bulk->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(bulk->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(bulk->font().family(), "Tahoma");
    EXPECT_EQ(bulk->font().pointSize(), 8);

    // Labels, push buttons, radio buttons and check boxes have no common base class with a text()
    // method, but each has a "text" property, so one table serves them all. A group box calls its
    // caption "title" and is checked apart.
    const std::pair<const char*, const char*> captions[] = {
        {"Label3", "<- Presets"},
        {"Label1", "Envoyer vers la sortie MIDI :"},
        {"btnSendBulkState", "Arrêté (Stop)"},
        {"btnSendBulkStart", "Start"},
        {"btnSendBulkPause", "Pause"},
        {"btnSendBulkStop", "Stop"},
        {"rbControlChange", "Control Change"},
        {"rbProgramChange", "Program Change"},
        {"rbNote", "Note"},
        {"cbData0Loop", "Boucler sur numéro de canal MIDI (octet #1)"},
        {"lblData0Min", "Fixe"},
        {"lblData0Max", "Max"},
        {"cbData1Loop", "Boucler sur numéro de commande (octet #2)"},
        {"lblData1Min", "Min"},
        {"lblData1Max", "Max"},
        {"cbData2Loop", "Boucler sur numéro de valeur (octet #3)"},
        {"lblData2Min", "Min"},
        {"lblData2Max", "Max"},
        {"cbLoopInfinite", "Boucler indéfiniment"},
        {"Label9", "Délai entre événements"},
        {"Label11", "ms"},
        {"Label2", "Derniers événements MIDI transmis"},
    };
    for (const auto& [name, text] : captions)
        EXPECT_EQ(B(name)->property("text").toString(), QString::fromUtf8(text)) << name;
    EXPECT_EQ(B<QGroupBox>("GroupBox3")->title(), "Type de boucle");

    struct Spinner {
        const char* name;
        int min, max, value;
        const char* text;
    };
    // The shown text is checked beside the value because the byte rows display two hexadecimal
    // digits with a prefix (127 reads "0x7F"), while channels and the delay are plain decimal.
    const Spinner spins[] = {
        {"edData0Min", 1, 16, 1, "1"},         {"edData0Max", 1, 16, 16, "16"},
        {"edData1Min", 0, 0x7F, 0, "0x00"},    {"edData1Max", 0, 0x7F, 0x7F, "0x7F"},
        {"edData2Min", 0, 0x7F, 0, "0x00"},    {"edData2Max", 0, 0x7F, 0x7F, "0x7F"},
        {"edLoopDelay", 1, 10000, 100, "100"},
    };
    for (const Spinner& s : spins) {
        QSpinBox* spin = Spin(s.name);
        EXPECT_EQ(spin->minimum(), s.min) << s.name;
        EXPECT_EQ(spin->maximum(), s.max) << s.name;
        EXPECT_EQ(spin->value(), s.value) << s.name;
        EXPECT_EQ(spin->text(), s.text) << s.name;
    }
    for (const char* name : {"cbData1Loop", "cbData2Loop"})
        EXPECT_TRUE(Box(name)->isChecked()) << name;
    for (const char* name : {"cbData0Loop", "cbLoopInfinite"})
        EXPECT_FALSE(Box(name)->isChecked()) << name;
    EXPECT_TRUE(B<QRadioButton>("rbControlChange")->isChecked());
    // The tags are the numbers a preset stores as EventTypeIndex: the preset tests expect 1 after
    // Program Change and 2 after Note.
    const std::pair<const char*, int> tags[] = {
        {"rbControlChange", 0}, {"rbProgramChange", 1}, {"rbNote", 2}};
    for (const auto& [name, tag] : tags)
        EXPECT_EQ(B(name)->property("Tag").toInt(), tag) << name;
    // The channel loop starts unticked, so its Max has no use yet, and without a run there is
    // nothing to pause or stop.
    for (const char* name : {"edData0Max", "lblData0Max", "btnSendBulkPause", "btnSendBulkStop"})
        EXPECT_FALSE(B(name)->isEnabled()) << name;
    EXPECT_TRUE(B("btnSendBulkStart")->isEnabled());
    EXPECT_EQ(State(), BulkStateStopped);

    // Sixteen toggles in one exclusive group, none pressed.
    QButtonGroup* group = nullptr;
    for (int i = 0; i < 16; ++i) {
        // Object names and captions count from 1, tags and the stored presets from 0: btnPreset3
        // carries Tag 2 and stands for SendBulkPresets[2].
        const QByteArray name = "btnPreset" + QByteArray::number(i + 1);
        auto* button = B<QToolButton>(name.constData());
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString::number(i + 1));
        EXPECT_EQ(button->property("Tag").toInt(), i);
        EXPECT_TRUE(button->isCheckable());
        EXPECT_FALSE(button->isChecked());
        // The first button's group is the reference for the others. The null check matters:
        // sixteen buttons without a group would also be equal to each other.
        if (i == 0) group = button->group();
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(button->group(), group);
    }
    EXPECT_TRUE(group->exclusive());
    EXPECT_EQ(group->buttons().size(), 16);
    B<QToolButton>("btnPreset4")->click();
    B<QToolButton>("btnPreset9")->click();
    EXPECT_EQ(group->checkedButton(), B<QToolButton>("btnPreset9"));

    auto* memo = B<QPlainTextEdit>("Memo1");
    // A default run writes 128 * 128 = 16384 messages and one end line, 16385 lines in all, so a
    // bound of 100000 holds six of them (98310 lines).
    EXPECT_GE(memo->maximumBlockCount(), 100000) << "several default runs, and a bound";
    EXPECT_TRUE(memo->toPlainText().isEmpty());
}

TEST_F(SendBulkTest, OpensFromTheToolsMenuAndClosingOnlyHidesIt) {
    StartBoth();
    // The window already exists at this point, but nothing shows it before the menu action does.
    EXPECT_FALSE(bulk->isVisible());
    ui->ActToolsSendBulk->trigger();
    EXPECT_TRUE(bulk->isVisible());
    EXPECT_FALSE(bulk->isModal());
    EXPECT_TRUE(window->isVisible());
    // The window is used again after this, so its close may hide it but must not delete it.
    EXPECT_TRUE(bulk->close());
    EXPECT_FALSE(bulk->isVisible());
    ui->ActToolsSendBulk->trigger(); // and again
    EXPECT_TRUE(bulk->isVisible());
}

TEST_F(SendBulkTest, RowsFollowTheirLoopBoxesAndTheEventType) {
    StartBoth();
    // What the user sees of the three rows at one moment, gathered in one value so that each step
    // can be compared whole; a side effect on another row fails the step as well.
    struct Look {
        QString min0, min1, min2; // the Min labels
        bool max0, max1, max2;    // Max spin edit and label enabled
        bool third;               // edData2Min, cbData2Loop, lblData2Min enabled
        QString loop1, loop2;     // captions of cbData1Loop and cbData2Loop
        bool operator==(const Look&) const = default;
    };
    // Takes the picture and also checks what Look does not hold: that each Max label is enabled
    // together with its spin box, and that the three controls of the third byte which Look sums up
    // in `third` agree.
    const auto look = [&] {
        for (const char* row : {"0", "1", "2"}) {
            const QByteArray n(row);
            EXPECT_EQ(B("edData" + n + "Max")->isEnabled(), B("lblData" + n + "Max")->isEnabled())
                << row;
        }
        EXPECT_EQ(B("edData2Min")->isEnabled(), B("cbData2Loop")->isEnabled());
        EXPECT_EQ(B("edData2Min")->isEnabled(), B("lblData2Min")->isEnabled());
        return Look{B<QLabel>("lblData0Min")->text(), B<QLabel>("lblData1Min")->text(),
                    B<QLabel>("lblData2Min")->text(), B("edData0Max")->isEnabled(),
                    B("edData1Max")->isEnabled(),     B("edData2Max")->isEnabled(),
                    B("edData2Min")->isEnabled(),     Box("cbData1Loop")->text(),
                    Box("cbData2Loop")->text()};
    };
    const QString cc1 = "Boucler sur numéro de commande (octet #2)";
    const QString cc2 = "Boucler sur numéro de valeur (octet #3)";
    const QString note1 = "Boucler sur hauteur de note (octet #2)";
    const QString note2 = "Boucler sur vélocité (octet #3)";
    struct Step {
        const char* name;
        std::function<void()> act;
        Look expected;
    };
    // Each step acts on the state the previous one left, so their order is part of the test. The
    // third row's two conditions are kept apart: under Program Change the row is disabled, yet its
    // label still reads "Min" because its loop box stays ticked, and Control Change finds it as it
    // was.
    const Step steps[] = {
        {"start", [] {}, {"Fixe", "Min", "Min", false, true, true, true, cc1, cc2}},
        {"channel loop on",
         [&] { Box("cbData0Loop")->setChecked(true); },
         {"Min", "Min", "Min", true, true, true, true, cc1, cc2}},
        {"third byte loop off",
         [&] { Box("cbData2Loop")->setChecked(false); },
         {"Min", "Min", "Fixe", true, true, false, true, cc1, cc2}},
        {"note",
         [&] { B<QRadioButton>("rbNote")->setChecked(true); },
         {"Min", "Min", "Fixe", true, true, false, true, note1, note2}},
        {"third byte loop on",
         [&] { Box("cbData2Loop")->setChecked(true); },
         {"Min", "Min", "Min", true, true, true, true, note1, note2}},
        {"program change: no third byte",
         [&] { B<QRadioButton>("rbProgramChange")->setChecked(true); },
         {"Min", "Min", "Min", true, true, false, false, cc1, cc2}},
        {"another loop box keeps the third row off",
         [&] { Box("cbData1Loop")->setChecked(false); },
         {"Min", "Fixe", "Min", true, false, false, false, cc1, cc2}},
        {"control change",
         [&] { B<QRadioButton>("rbControlChange")->setChecked(true); },
         {"Min", "Fixe", "Min", true, false, true, true, cc1, cc2}},
    };
    for (const Step& s : steps) {
        s.act();
        const Look now = look();
        EXPECT_TRUE(now == s.expected) << s.name;
    }
}

// ---- Runs ----------------------------------------------------------------------------------

TEST_F(SendBulkTest, TheDefaultRunSendsEveryControllerAndValueOnChannel1) {
    StartBoth();
    window->hide(); // its drawing at every message would only slow the test down
    // At the start value of 100 ms, 16384 messages would take about 27 minutes; at 1 ms they take
    // about 16 seconds.
    Spin("edLoopDelay")->setValue(1);
    Run();

    const auto expected = Repeat(
        [](int i) {
            // The third byte runs fastest and the second moves on every 128 messages: message 1000
            // has 1000 / 128 = 7 and 1000 % 128 = 104, that is B0 07 68, the line checked further
            // down.
            return Bytes{0xB0, uint8_t(i / 128), uint8_t(i % 128)};
        },
        16384);
    const std::vector<Bytes> sent = SentTo(0);
    ASSERT_EQ(sent.size(), expected.size());
    EXPECT_TRUE(sent == expected) << "not in order";
    // The last ones show as they leave, after the run has handed them over.
    PumpUntil([] { return MidiOutCount >= 16384; }, 1000);
    EXPECT_EQ(MidiOutCount, 16384) << "each counted";
    EXPECT_EQ(LastLine(), "[Midi-Out] - B0 7F 7F") << "each written to the main log";

    // The list keeps every line of the run, the end line last.
    const QStringList lines = BulkLines();
    // 16384 messages and the end line. The size is asserted first because the checks below index
    // into the list.
    ASSERT_EQ(lines.size(), 16385);
    EXPECT_EQ(lines.front(), "B0 00 00");
    EXPECT_EQ(lines[1000], "B0 07 68");
    EXPECT_EQ(lines[16383], "B0 7F 7F");
    EXPECT_EQ(lines.back(), BulkPassEndLine);
    EXPECT_EQ(State(), BulkStateStopped);
    EXPECT_EQ(Buttons(), BulkButtonsStopped);
    EXPECT_FALSE(bulk->Run().Running());
}

TEST_F(SendBulkTest, ChannelLoopWithFixedBytesSendsOneMessagePerChannel) {
    StartBoth();
    SetRow(0, 1, 16, true);
    // With the loop box off only Min counts, so the Max of 0x7F has no effect and the byte stays
    // at 0x07.
    SetRow(1, 0x07, 0x7F, false);
    SetRow(2, 0x64, 0x7F, false);
    Spin("edLoopDelay")->setValue(1);
    Run();
    // Channels are shown as 1 to 16 but travel as 0 to 15 in the low half of the status byte:
    // channel 1 gives B0 and channel 16 gives BF.
    EXPECT_EQ(SentTo(0), Repeat([](int c) { return Bytes{uint8_t(0xB0 + c), 0x07, 0x64}; }, 16));
    EXPECT_EQ(BulkLines().front(), "B0 07 64");
    EXPECT_EQ(BulkLines().back(), BulkPassEndLine);
}

TEST_F(SendBulkTest, ANotePairWaitsTenMillisecondsBeforeItsNoteOff) {
    StartBoth();
    B<QRadioButton>("rbNote")->setChecked(true);
    SetRow(1, 0x3C, 0x7F, false);
    SetRow(2, 0x40, 0x41, true);
    Spin("edLoopDelay")->setValue(1);
    Run();

    EXPECT_EQ(SentTo(0),
              (std::vector<Bytes>{
                  {0x90, 0x3C, 0x40}, {0x80, 0x3C, 0x40}, {0x90, 0x3C, 0x41}, {0x80, 0x3C, 0x41}}));
    // Each Note Off is due 10 ms after its Note On, the next Note On the delay after the Off.
    const auto due = script->DueTimes();
    // One due time for each message, at 0, 10, 11 and 21 ms from the first. The moments the
    // service was given are compared, not the time that passed, so a slow machine does not change
    // the result.
    ASSERT_EQ(due.size(), 4u);
    EXPECT_EQ(due[1] - due[0], std::chrono::milliseconds(10));
    EXPECT_EQ(due[2] - due[1], std::chrono::milliseconds(1));
    EXPECT_EQ(due[3] - due[2], std::chrono::milliseconds(10));
    PumpUntil([] { return MidiOutCount >= 4; }, 1000);
    const QStringList log = Lines();
    // The log may hold earlier lines, so only its last four are compared.
    EXPECT_EQ(log.mid(log.size() - 4),
              (QStringList{"[Midi-Out] - 90 3C 40", "[Midi-Out] - 80 3C 40",
                           "[Midi-Out] - 90 3C 41", "[Midi-Out] - 80 3C 41"}));
    EXPECT_EQ(MidiOutCount, 4);
}

TEST_F(SendBulkTest, ProgramChangesGoBackToBackAndNeedAThirdByteToStart) {
    StartBoth();
    B<QRadioButton>("rbProgramChange")->setChecked(true);
    for (const char* name :
         {"edData2Min", "edData2Max", "cbData2Loop", "lblData2Min", "lblData2Max"})
        EXPECT_FALSE(B(name)->isEnabled()) << name;
    // With waits between them, 128 program changes at 10 s would never end before the
    // guard stops the run.
    Spin("edLoopDelay")->setValue(10000);
    // Its timeout is handled by the events the run processes while the click on Start is still
    // busy. If waits crept in between the messages, it would stop the run after 5 seconds and the
    // comparison with all 128 would fail.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { Click("btnSendBulkStop"); });
    guard.start(5000);
    Run();
    // Stopped at once, so that it cannot click Stop during the second run below.
    guard.stop();
    // A program change has two bytes, the status and the program, so the third-byte row adds
    // nothing to the message; the programs go from C0 00 to C0 7F.
    EXPECT_EQ(SentTo(0), Repeat([](int i) { return Bytes{0xC0, uint8_t(i)}; }, 128));
    EXPECT_EQ(BulkLines().mid(0, 2), (QStringList{"C0 00", "C0 01"}));
    EXPECT_EQ(LastLine(), "[Midi-Out] - C0 7F");

    // The (disabled) third-byte range still has to hold a value.
    script->ClearSent();
    // The loop box of the row is still ticked, so 5 to 4 is an empty range: the pass has no
    // message at all and writes just its end line. setValue works on a disabled spin box too.
    Spin("edData2Min")->setValue(5);
    Spin("edData2Max")->setValue(4);
    B<QPlainTextEdit>("Memo1")->clear();
    Run();
    EXPECT_TRUE(SentTo(0).empty());
    EXPECT_EQ(BulkLines(), QStringList{BulkPassEndLine});
}

// Pause halts the run at its next event and takes back the message handed over ahead of its
// moment; Start gives it again and goes on, Stop ends the run with its end line. A line is
// written as its message is handed over, the delay being over the send-ahead: the click that
// follows it comes before the message has left.
TEST_F(SendBulkTest, PauseThenStartGoesOnAndPauseThenStopEnds) {
    struct Case {
        const char* name;
        const char* afterPause;
        int messages; // that left
        int lines;
    };
    for (const Case& c :
         {Case{"resume", "btnSendBulkStart", 5, 6}, Case{"stop", "btnSendBulkStop", 2, 3}}) {
        SCOPED_TRACE(c.name);
        StartBoth();
        // Holds the second byte at 0, so the messages differ in the third byte alone: 0, 1, 2 and
        // so on.
        SetRow(1, 0, 0, false);
        Spin("edLoopDelay")->setValue(100);
        int sentWhilePaused = -1;
        TBulkButtons buttonsWhilePaused;
        QString stateWhilePaused;
        int seen = 0;
        OnLine([&](int lines) {
            if (lines == seen) return;
            seen = lines;
            if (lines == 3)
                Later([&] {
                    Click("btnSendBulkPause");
                    // The wait of 150 ms is longer than the delay of 100 ms, so a third message
                    // that had not been taken back would have left by the time it is counted. The
                    // references captured here stay valid because Run returns only after the run
                    // is over.
                    QTimer::singleShot(150, bulk, [&] {
                        sentWhilePaused = int(SentTo(0).size());
                        buttonsWhilePaused = Buttons();
                        stateWhilePaused = State();
                        Click(c.afterPause);
                    });
                });
            // Reached in the resumed case only: the stopped one ends with 3 message lines and the
            // end line, 4 in all.
            if (lines == 6) Later([&] { Click("btnSendBulkStop"); });
        });
        Run();

        EXPECT_EQ(sentWhilePaused, 2) << "the third was taken back";
        EXPECT_EQ(buttonsWhilePaused, BulkButtonsPaused);
        EXPECT_EQ(stateWhilePaused, BulkStatePaused);
        EXPECT_EQ(SentTo(0), Repeat(
                                 [](int i) {
                                     return Bytes{0xB0, 0x00, uint8_t(i)};
                                 },
                                 c.messages));
        EXPECT_EQ(BulkLines().back(), BulkPassEndLine);
        // The end line comes on top of the message lines: 7 lines when resumed, 4 when stopped.
        EXPECT_EQ(BulkLines().size(), c.lines + 1);
        EXPECT_EQ(State(), BulkStateStopped);
        EXPECT_EQ(Buttons(), BulkButtonsStopped);
        EXPECT_FALSE(bulk->Run().Running());
        EXPECT_FALSE(bulk->Run().Paused());
        // Ends this case's program so that the next one starts afresh. GoogleTest calls TearDown
        // once more after the test body, so it has to bear a second call.
        TearDown();
    }
}

TEST_F(SendBulkTest, ChoosingAPresetWhileRunningStopsTheRunAndLoadsIt) {
    StartBoth();
    TSendBulkPreset third;
    third.MidiOut1DevName = "Sampler";
    third.Data1Loop = false;
    third.Data1Min = 0x10;
    third.Data2Loop = false;
    third.Data2Min = 0x20;
    third.LoopDelay = 50;
    third.EventTypeIndex = 1;
    // Index 2 is the preset of btnPreset3. It is put in place directly, not through the controls,
    // which would record into the current preset.
    UserPrefs.SendBulkPresets[2] = third;

    // Ticked so that the run goes on until the click, and so that the check below shows the
    // preset's own unticked value being loaded.
    Box("cbLoopInfinite")->setChecked(true);
    // The third line is written as its message is handed over, 40 ms ahead: the stop takes it
    // back.
    Spin("edLoopDelay")->setValue(100);
    bool chosen = false;
    OnLine([&](int lines) {
        // The exchange is reached only at three lines and lets the click through the first time,
        // so a repeated signal posts no second one.
        if (lines == 3 && !std::exchange(chosen, true)) Later([&] { Click("btnPreset3"); });
    });
    Run();

    EXPECT_FALSE(bulk->Run().Running());
    EXPECT_EQ(State(), BulkStateStopped);
    EXPECT_EQ(Buttons(), BulkButtonsStopped);
    // Two messages left and the third was taken back. It must not turn up on Sampler either,
    // although the preset switches the output to that device.
    EXPECT_EQ(SentTo(0), (std::vector<Bytes>{{0xB0, 0x00, 0x00}, {0xB0, 0x00, 0x01}}));
    EXPECT_TRUE(SentTo(1).empty());
    EXPECT_EQ(BulkLines().back(), BulkPassEndLine);

    EXPECT_TRUE(B<QToolButton>("btnPreset3")->isChecked());
    EXPECT_EQ(UserPrefs.PresetIndex, 2);
    EXPECT_TRUE(B<QRadioButton>("rbProgramChange")->isChecked());
    EXPECT_FALSE(Box("cbData1Loop")->isChecked());
    EXPECT_FALSE(Box("cbLoopInfinite")->isChecked());
    EXPECT_EQ(Spin("edData1Min")->value(), 0x10);
    EXPECT_EQ(Spin("edData2Min")->value(), 0x20);
    EXPECT_EQ(Spin("edLoopDelay")->value(), 50);
    EXPECT_EQ(B<QComboBox>("cbMIDIOut")->currentText(), "Sampler");
    EXPECT_EQ(ui->cbMIDIOut->currentText(), "Sampler");
    // The index of MidiOutPorts is the port and DeviceID the device behind it. Port 1 stays the
    // output throughout and only its device changes; that both are 1 here is a coincidence.
    EXPECT_EQ(MidiOutPorts[1]->DeviceID(), 1u);
    EXPECT_EQ(MidiOutPorts[1]->State(), MidiOutputState::mosOpen);
    EXPECT_EQ(UserPrefs.SendBulkPresets[2], third) << "applying records the same values";
}

TEST_F(SendBulkTest, AnEndlessRunOverAnEmptyRangeStaysResponsiveAndIdle) {
    StartBoth();
    bulk->show();
    SetRow(0, 5, 3, true); // channels 5 to 3: nothing
    SetRow(1, 0, 0, false);
    SetRow(2, 0, 0, false);
    Box("cbLoopInfinite")->setChecked(true);
    Spin("edLoopDelay")->setValue(100);
    QStringList linesWhileEmpty;
    // Timers still fire during the empty passes; then the range is filled from here.
    QTimer::singleShot(300, bulk, [&] {
        // The lines are copied before the range is filled, otherwise those of the first message
        // could be among them. Max 5 makes the range 5 to 5, so each pass now has one message, on
        // channel 5, whose status byte is B4.
        linesWhileEmpty = BulkLines();
        Spin("edData0Max")->setValue(5);
    });
    int notes = 0;
    OnLine([&](int) {
        // Only message lines are counted; the end line after each pass also triggers the hook but
        // does not match.
        if (LastBulkLine() == "B4 00 00" && ++notes == 3) Later([&] { Click("btnSendBulkStop"); });
    });
    Run();

    EXPECT_EQ(linesWhileEmpty, QStringList{BulkPassEndLine}) << "one end line for the empty passes";
    // The stop comes as the third is handed over: it takes it back. One delay between them,
    // though each pass has one message only.
    EXPECT_EQ(SentTo(0), (std::vector<Bytes>(2, Bytes{0xB4, 0x00, 0x00})));
    const auto due = script->DueTimes();
    ASSERT_GE(due.size(), 2u);
    EXPECT_EQ(due[1] - due[0], std::chrono::milliseconds(100));
    // The first end line belongs to the empty passes together. Then each of the three passes gives
    // its message line and an end line; the third line stays although its message was taken back.
    EXPECT_EQ(BulkLines(), (QStringList{BulkPassEndLine, "B4 00 00", BulkPassEndLine, "B4 00 00",
                                        BulkPassEndLine, "B4 00 00", BulkPassEndLine}));
    EXPECT_FALSE(bulk->Run().Running());
}

TEST_F(SendBulkTest, AnEndlessRunKeepsOnlyTheLatestLinesUpToTheListsBound) {
    StartBoth();
    // Program changes go out without waits: 129 lines a pass. The main window is hidden:
    // its drawing is not what this test is about, and would only slow it down.
    window->hide();
    auto* memo = B<QPlainTextEdit>("Memo1");
    const int bound = memo->maximumBlockCount();
    ASSERT_GT(bound, 0) << "an endless run must not grow without limit";
    B<QRadioButton>("rbProgramChange")->setChecked(true);
    Box("cbLoopInfinite")->setChecked(true);
    // A pass is 128 messages and an end line. With a bound of 100000 this gives 775 + 3 = 778
    // passes, or 100362 lines, so the oldest lines have had to go.
    const int passes = bound / 129 + 3; // the list full for a few passes
    bool stopping = false;
    OnLine([&](int) {
        // Progress is measured by the messages that left, because the number of lines stands still
        // once the list is full. The flag keeps later lines from posting further stops.
        if (!stopping && MidiOutCount >= passes * 128) {
            stopping = true;
            Later([&] { Click("btnSendBulkStop"); });
        }
    });
    Run();
    ASSERT_GE(MidiOutCount, passes * 128);
    EXPECT_EQ(memo->document()->blockCount(), bound);
    // A bound on lines limits memory only if the lines stay short, so their average length is
    // bounded as well.
    EXPECT_LT(memo->document()->characterCount(), bound * 32);
    EXPECT_EQ(BulkLines().back(), BulkPassEndLine);
}

// ---- Presets -------------------------------------------------------------------------------

TEST_F(SendBulkTest, EveryControlChangeIsRecordedIntoTheCurrentPreset) {
    StartBoth();
    ASSERT_EQ(UserPrefs.PresetIndex, 0) << "preset 1 is current before any button";
    // A copy of all the settings, so that the end of the test can show that the other presets were
    // left alone.
    const TUserPrefs before = UserPrefs;
    TSendBulkPreset expected = UserPrefs.SendBulkPresets[0];
    struct Change {
        const char* name;
        std::function<void()> act;
        std::function<void(TSendBulkPreset&)> field;
    };
    // The changes add up: each act turns one control, `field` makes the same change in `expected`,
    // and the whole preset is compared. A control that writes to the wrong field, or to a second
    // one, fails at its own step.
    const Change changes[] = {
        {"cbData0Loop", [&] { Box("cbData0Loop")->setChecked(true); },
         [](auto& p) { p.Data0Loop = true; }},
        {"cbData1Loop", [&] { Box("cbData1Loop")->setChecked(false); },
         [](auto& p) { p.Data1Loop = false; }},
        {"cbData2Loop", [&] { Box("cbData2Loop")->setChecked(false); },
         [](auto& p) { p.Data2Loop = false; }},
        {"cbLoopInfinite", [&] { Box("cbLoopInfinite")->setChecked(true); },
         [](auto& p) { p.LoopInfinite = true; }},
        {"edData0Min", [&] { Spin("edData0Min")->setValue(3); }, [](auto& p) { p.Data0Min = 3; }},
        {"edData0Max", [&] { Spin("edData0Max")->setValue(12); }, [](auto& p) { p.Data0Max = 12; }},
        {"edData1Min", [&] { Spin("edData1Min")->setValue(0x11); },
         [](auto& p) { p.Data1Min = 0x11; }},
        {"edData1Max", [&] { Spin("edData1Max")->setValue(0x22); },
         [](auto& p) { p.Data1Max = 0x22; }},
        {"edData2Min", [&] { Spin("edData2Min")->setValue(0x33); },
         [](auto& p) { p.Data2Min = 0x33; }},
        {"edData2Max", [&] { Spin("edData2Max")->setValue(0x44); },
         [](auto& p) { p.Data2Max = 0x44; }},
        {"edLoopDelay", [&] { Spin("edLoopDelay")->setValue(2500); },
         [](auto& p) { p.LoopDelay = 2500; }},
        {"rbNote", [&] { B<QRadioButton>("rbNote")->click(); },
         [](auto& p) { p.EventTypeIndex = 2; }},
        {"rbProgramChange", [&] { B<QRadioButton>("rbProgramChange")->click(); },
         [](auto& p) { p.EventTypeIndex = 1; }},
        {"output",
         [&] {
             auto* out = B<QComboBox>("cbMIDIOut");
             // Setting the index from code does not emit activated, which Qt keeps for a choice by
             // the user, so the test emits it itself.
             out->setCurrentIndex(1);
             emit out->activated(1);
         },
         [](auto& p) { p.MidiOut1DevName = "Sampler"; }},
    };
    for (const Change& c : changes) {
        c.act();
        c.field(expected);
        EXPECT_EQ(UserPrefs.SendBulkPresets[0], expected) << c.name;
    }
    for (int i = 1; i < SendBulkPresetCount; ++i)
        EXPECT_EQ(UserPrefs.SendBulkPresets[std::size_t(i)], before.SendBulkPresets[std::size_t(i)])
            << i;
}

TEST_F(SendBulkTest, PresetsAndTheirOutputsComeBackAfterARestart) {
    StartBoth();
    Click("btnPreset3");
    // Preset 3 has just been made current, so this and the changes that follow are recorded into
    // SendBulkPresets[2].
    SetRow(0, 2, 9, true);
    SetRow(1, 0x10, 0x20, true);
    SetRow(2, 0x33, 0x7F, false);
    Box("cbLoopInfinite")->setChecked(true);
    Spin("edLoopDelay")->setValue(250);
    B<QRadioButton>("rbNote")->click();
    auto* out = B<QComboBox>("cbMIDIOut");
    out->setCurrentIndex(1);
    emit out->activated(1);
    const TSendBulkPreset saved = UserPrefs.SendBulkPresets[2];
    EXPECT_EQ(saved.MidiOut1DevName, "Sampler");
    // Preset 1 goes back to the first output.
    Click("btnPreset1");
    // This leaves Synth as the output at the close. After the restart the main window therefore
    // names Synth, and only choosing preset 3 brings Sampler back.
    out->setCurrentIndex(0);
    emit out->activated(0);
    TearDown(); // the close of the main window saves

    const QString file = QString::fromUtf8(ReadAll(IniPath()));
    // Sections count from 0 with two digits, so preset 3 is section 02. Each entry is searched for
    // from this header on, and one that is not found gives -1 and fails the comparison. Values are
    // written in decimal: the Max of 0x20 appears as 32.
    const qsizetype section = file.indexOf("[ToolsSendBulkPreset02]");
    ASSERT_GE(section, 0);
    for (const char* entry : {"MidiOut1DevName=Sampler", "Data0Loop=1", "Data2Loop=0", "Data0Min=2",
                              "Data1Max=32", "LoopDelay=250", "EventTypeIndex=2"})
        EXPECT_GT(file.indexOf(QLatin1String(entry), section), section) << entry;

    // No settings text is given this time, so the values expected below are those that the close
    // has saved.
    StartBoth();
    EXPECT_EQ(UserPrefs.SendBulkPresets[2], saved);
    EXPECT_EQ(ui->cbMIDIOut->currentText(), "Synth");
    EXPECT_EQ(Spin("edData0Min")->value(), 1) << "no preset is applied at the start";
    Click("btnPreset3");
    EXPECT_TRUE(Box("cbData0Loop")->isChecked());
    EXPECT_EQ(Spin("edData0Min")->value(), 2);
    EXPECT_EQ(Spin("edData0Max")->value(), 9);
    EXPECT_EQ(Spin("edData1Min")->value(), 0x10);
    EXPECT_EQ(Spin("edData1Max")->value(), 0x20);
    EXPECT_EQ(Spin("edData2Min")->value(), 0x33);
    EXPECT_FALSE(Box("cbData2Loop")->isChecked());
    EXPECT_TRUE(Box("cbLoopInfinite")->isChecked());
    EXPECT_EQ(Spin("edLoopDelay")->value(), 250);
    EXPECT_TRUE(B<QRadioButton>("rbNote")->isChecked());
    EXPECT_EQ(B<QComboBox>("cbMIDIOut")->currentText(), "Sampler");
    EXPECT_EQ(ui->cbMIDIOut->currentText(), "Sampler");
    EXPECT_EQ(MidiOutPorts[1]->DeviceID(), 1u);
    Click("btnPreset1");
    EXPECT_EQ(ui->cbMIDIOut->currentText(), "Synth");
    EXPECT_FALSE(Box("cbData0Loop")->isChecked());
}

// ---- The shared output ---------------------------------------------------------------------

TEST_F(SendBulkTest, TheOutputChoiceIsSharedBothWays) {
    // Sampler is the second entry, so finding it chosen shows that the bulk window took over the
    // main window's choice and not just the first of the list.
    StartBoth("[MidiDevice]\nMidiOut1DevName=Sampler\n");
    auto* out = B<QComboBox>("cbMIDIOut");
    ASSERT_EQ(out->count(), 2);
    EXPECT_EQ(out->itemText(0), "Synth");
    EXPECT_EQ(out->itemText(1), "Sampler");
    EXPECT_EQ(out->currentText(), "Sampler") << "the main window's choice at creation";

    // Here, then there.
    out->setCurrentIndex(0);
    emit out->activated(0);
    EXPECT_EQ(ui->cbMIDIOut->currentIndex(), 0);
    // Port 1 has moved from device 1 to device 0 and is open again. The message sent below through
    // port 1 proves it by arriving at device 0.
    EXPECT_EQ(MidiOutPorts[1]->DeviceID(), 0u);
    EXPECT_EQ(MidiOutPorts[1]->State(), MidiOutputState::mosOpen);
    EXPECT_EQ(UserPrefs.MidiOut1DevName, "Synth");
    EXPECT_EQ(UserPrefs.SendBulkPresets[0].MidiOut1DevName, "Synth");
    const uint8_t note[] = {0x90, 0x3C, 0x40};
    SendMidiMessage(1, note, 3, false);
    EXPECT_EQ(SentTo(0).size(), 1u);

    // The other direction: a choice in the main window must move the bulk window's list and the
    // device in the same way.
    ui->cbMIDIOut->setCurrentIndex(1);
    emit ui->cbMIDIOut->activated(1);
    EXPECT_EQ(out->currentIndex(), 1);
    EXPECT_EQ(MidiOutPorts[1]->DeviceID(), 1u);
    SendMidiMessage(1, note, 3, false);
    EXPECT_EQ(SentTo(1).size(), 1u);
}

// The main window's list is read afresh each time it opens, the bulk window's too: after a
// device goes or comes, each window names the device that is open, and a name chosen in
// either opens that very device.
TEST_F(SendBulkTest, BothOutputListsNameAndOpenTheSameDeviceAsDevicesComeAndGo) {
    StartBoth();
    bulk->show();
    auto* mine = B<QComboBox>("cbMIDIOut");
    QComboBox* main = ui->cbMIDIOut;
    const auto items = [](const QComboBox* box) {
        QStringList names;
        for (int i = 0; i < box->count(); ++i)
            names << box->itemText(i);
        return names;
    };
    // A combo box opens its list on the mouse press. sendEvent delivers it before returning, so
    // the list has been read afresh by the time it is closed again for the next step.
    const auto open = [](QComboBox* box) { // as the mouse opens it
        const QPointF at(5, 5);
        QMouseEvent press(QEvent::MouseButtonPress, at, box->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &press);
        box->hidePopup();
    };
    // Finds the entry by name because its place changes: Sampler is entry 1 beside Synth and entry
    // 0 without it. A failed ASSERT leaves only this lambda, not the test.
    const auto choose = [](QComboBox* box, const char* name) {
        const int i = box->findText(QLatin1String(name));
        ASSERT_GE(i, 0) << name;
        box->setCurrentIndex(i);
        emit box->activated(i);
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        QStringList entries; // in both lists
        const char* chosen;  // named by both lists, and open
        uint32_t device;
    };
    const QStringList both{"Synth", "Sampler"};
    // Each step goes on from the one before. While Synth is away, Sampler is the first entry of
    // both lists but still device 1, so a list position taken for a device number would open the
    // wrong device.
    const Step steps[] = {
        {"Sampler chosen here", [&] { choose(mine, "Sampler"); }, both, "Sampler", 1},
        {"Synth goes; the main list opens",
         [&] {
             script->Unplug(false, 0);
             open(main);
         },
         {"Sampler"},
         "Sampler",
         1},
        {"Sampler chosen there", [&] { choose(main, "Sampler"); }, {"Sampler"}, "Sampler", 1},
        {"Sampler chosen here again", [&] { choose(mine, "Sampler"); }, {"Sampler"}, "Sampler", 1},
        {"Synth comes back; this list opens",
         [&] {
             script->Plug(false, 0);
             open(mine);
         },
         both, "Sampler", 1},
        {"Synth chosen here", [&] { choose(mine, "Synth"); }, both, "Synth", 0},
        {"Sampler chosen there", [&] { choose(main, "Sampler"); }, both, "Sampler", 1},
    };
    // Both lists are checked after every step although a step opens or uses just one of them, so a
    // change seen by one window has to reach the other.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(items(main), s.entries);
        EXPECT_EQ(items(mine), s.entries);
        EXPECT_EQ(main->currentText(), s.chosen);
        EXPECT_EQ(mine->currentText(), s.chosen);
        EXPECT_EQ(MidiOutPorts[1]->DeviceID(), s.device);
        EXPECT_EQ(MidiOutPorts[1]->State(), MidiOutputState::mosOpen);
        EXPECT_EQ(UserPrefs.MidiOut1DevName, s.chosen);
    }
}

// ---- Failures and the end of the program ----------------------------------------------------

TEST_F(SendBulkTest, ARefusedSendLeavesTheRunningStateUntilStop) {
    StartBoth();
    // With the port closed, the first message of the run is refused.
    CloseMidiOut(1);
    Spin("edLoopDelay")->setValue(1);
    Run();
    EXPECT_EQ(BulkLines(), QStringList{"B0 00 00"}) << "the line, then the refusal";
    // The click on Start has returned, yet the run still counts as running: no second line and no
    // end line were written, and Stop stays enabled as the way out.
    EXPECT_TRUE(bulk->Run().Running());
    EXPECT_EQ(State(), BulkStateStarted);
    EXPECT_EQ(Buttons(), BulkButtonsRunning);
    EXPECT_EQ(MidiOutCount, 0);

    Click("btnSendBulkStop");
    EXPECT_FALSE(bulk->Run().Running());
    EXPECT_EQ(State(), BulkStateStopped);
    EXPECT_EQ(Buttons(), BulkButtonsStopped);
}

TEST_F(SendBulkTest, ClosingTheMainWindowDuringARunEndsItAndTheProgram) {
    StartBoth();
    ui->ActToolsSendBulk->trigger(); // a visible tool window must not keep the program up
    Box("cbLoopInfinite")->setChecked(true);
    Spin("edLoopDelay")->setValue(1);
    // Starts at -1 so that the check for more than 0 also fails when the close never took place.
    int32_t sentAtClose = -1;
    bool closing = false;
    bool startReturned = false;
    OnLine([&](int lines) {
        if (lines == 5 && !closing) {
            closing = true;
            Later([&] {
                sentAtClose = MidiOutCount;
                window->close();
            });
        }
    });
    // Start is clicked from within the program's own event loop, as a user would do it, so the
    // close arrives while the run is still inside that click.
    QTimer::singleShot(0, bulk, [&] {
        Run();
        // Reached only when the click on Start has come back, which shows that the run unwound and
        // did not leave its handler hanging.
        startReturned = true;
    });
    QTimer guard; // ends a run that would not end by itself, and says so
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        Click("btnSendBulkStop");
        // An exit code of its own, so that the check of the result tells this forced end from a
        // normal one, which gives 0.
        QCoreApplication::exit(99);
    });
    guard.start(20000);
    const int result = QApplication::exec();
    guard.stop();

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(startReturned);
    EXPECT_FALSE(bulk->Run().Running());
    ASSERT_GT(sentAtClose, 0);
    EXPECT_EQ(MidiOutCount, sentAtClose) << "nothing sent after the close request";
    // The service must have received exactly what was counted at the close: nothing still waiting
    // was sent later.
    EXPECT_EQ(SentTo(0).size(), std::size_t(sentAtClose));
    EXPECT_TRUE(QFile::exists(IniPath())) << "the settings are saved";
    EXPECT_EQ(BulkLines().back(), BulkPassEndLine);
}

// Renders the window after a short run, for the documentation (run from the source folder):
//   SONVEDRA_SCREENSHOT=docs/send-bulk.png ui_tests --gtest_also_run_disabled_tests
//   --gtest_filter='*SendBulk*RenderScreenshot*'
TEST_F(SendBulkTest, DISABLED_RenderScreenshot) {
    StartBoth();
    bulk->show();
    Click("btnPreset2");
    B<QRadioButton>("rbNote")->click();
    SetRow(0, 1, 2, true);
    // Three notes on two channels with a fixed third byte make six note pairs, enough to put some
    // lines in the list while the run stays short.
    SetRow(1, 0x3C, 0x3E, true);
    SetRow(2, 0x40, 0x7F, false);
    Spin("edLoopDelay")->setValue(20);
    Run();
    // Lets pending layout and paint work finish, so that the picture shows the state after the
    // run.
    QCoreApplication::processEvents();
    const QString path = qEnvironmentVariableIsSet("SONVEDRA_SCREENSHOT")
                             ? qEnvironmentVariable("SONVEDRA_SCREENSHOT")
                             : QStringLiteral("send-bulk.png");
    const QPixmap shot = bulk->grab();
    // grab() measures in device pixels and size() in logical ones, so the two agree at a display
    // scale of 1.
    EXPECT_EQ(shot.size(), bulk->size());
    // The image format follows from the file name's suffix; an unknown suffix or a folder that
    // does not exist makes save return false.
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
}

} // namespace
