// The main window: its controls and start values, start-up with and without devices, device
// choice, activity display, sections, copy, close and the settings file.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontInfo>
#include <QHelpEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>

#include "MainWindowFixture.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/loopback/LoopbackBackend.h"
#include "support/TestMessages.h"
#include "ui/AffixEdit.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

// Checks the main window from the outside: controls are found by object name, operated as a user
// would, and the effects are read from the window, the ports, the settings and the scripted
// service. Start builds service, ports and window in that order, optionally from a given settings
// file, and TearDown closes the window, which saves, then frees the ports. Ports, counters and
// UserPrefs are globals shared with the program, so a test that starts twice must call TearDown in
// between. Choosing a device takes two steps, setCurrentIndex and then emitting activated, since
// Qt emits that signal only for a user's choice.
class MainWindowTest : public MainWindowFixture {};

TEST_F(MainWindowTest, ControlsHaveTheirCaptionsAndStartValues) {
    Start({"Keys"}, {"Synth"});
    struct Caption {
        const char* name;
        const char* text;
    };
    // Keys are object names and values are UTF-8, decoded with fromUtf8 below. Renaming a control
    // in the form breaks its row here even when its caption stays the same.
    const Caption captions[] = {
        {"Label1", "Interface entrées / sortie MIDI"},
        {"shMidiIn1", "MIDI In 1"},
        {"shMidiIn2", "MIDI In 2"},
        {"shMidiOut", "MIDI Out"},
        {"Label10", "Erreur\nMIDI"},
        {"btnMidiReset", "Reset"},
        {"cbMidiInEchoToMidiOut",
         "Envoyer données MIDI IN vers MIDI OUT (mode écho, attention aux bouclages éventuels)"},
        {"Button1", "Debug Out"},
        {"Label2", "Emission données MIDI"},
        {"rbSendNote", "Note"},
        {"rbSendCC", "Control Change"},
        {"rbSendPC", "Program Change"},
        {"rbSendOther", "Autre"},
        {"lblData11", "NoteOn"},
        {"lblData12", "Note"},
        // The form reads "Velocité"; the start-up's Note mode handler sets the mode's text.
        {"lblData13", "Vélocité"},
        {"lblData21", "NoteOff"},
        {"lblData22", "Note"},
        {"lblData23", "Vélocité"},
        {"lblNoteOnOffLink", "|"},
        {"lblNotePitchLink", "|"},
        {"lblNoteOnNotEqualNoteOff", "NoteOn <> NoteOff"},
        {"btnSendData1", "Envoyer NoteOn"},
        {"btnSendData2", "Envoyer NoteOff"},
        {"btnMidiSendContinuous", "Envoi continu"},
        {"cbMidiSendWithDelay", "avec délai"},
        {"lblDelayBefore1", "Avant NoteOn"},
        {"lblDelayBefore2", "Avant NoteOff"},
        {"cbMidiClock", "MIDI Clk"},
        {"lblMidiClock", "120 BPM"},
        {"Label6", "Transport"},
        {"cbMidiSendRT", "Cdes RT"},
        {"cbMidiSendMMC", "Cdes MMC"},
        {"cbMidiSendMCP", "Cdes MCP"},
        {"cbMidiSendHUI1", "HUI-1"},
        {"cbMidiSendHUI2", "HUI-2"},
        {"btnSendRTStart", "Play"},
        {"btnSendRTRec", "Rec"},
        {"btnSendRTStop", "Stop"},
        {"btnSendRTPause", "Pause"},
        {"btnSendRTContinue", "Continue"},
        {"lblSysex", "Sysex"},
        {"btnSendSysex", "Envoyer sysex"},
        {"Label5", "Messages MIDI reçus et envoyés (les plus récents en fin de liste)"},
        {"Label7", "Nb Max éven."},
        {"btnLogClear", "Effacer"},
        {"btnRxPause", "Pause (Rx)"},
        {"lblMidiInPaused", "Données MIDI reçues en pause"},
        {"cbLogDisabled", "Désactiver log"},
        {"cbDTflag", "Horodater"},
        {"cbMidiInFilterTimeCode", "Filtrer Midi Clock"},
        {"cbMidiInFilterActiveSensing", "Filtrer Active Sensing"},
        {"cbMidiInFilterCC", "Filtrer CC"},
        {"cbMidiInFilterPC", "Filtrer PC"},
        {"btnViewAll", "Afficher toutes les sections"},
        {"cntMidiIn1", "0"},
        {"cntMidiIn2", "0"},
        {"cntMidiOut1", "0"},
    };
    for (const auto& c : captions) {
        QWidget* w = Find(c.name);
        // Find has already recorded the failure, so skipping the row lets the rest of the table be
        // checked.
        if (!w) continue;
        // Reading the text through Qt's property system lets one loop serve labels, buttons, check
        // boxes and radio buttons without casting to each class.
        const QVariant text = w->property("text");
        EXPECT_EQ(text.toString(), QString::fromUtf8(c.text)) << c.name;
    }

    const char* hidden[] = {
        "Button1",        "lblNoteOnNotEqualNoteOff", "cbMidiClock",     "lblMidiClock",
        "cbMidiSendHUI1", "cbMidiSendHUI2",           "lblMidiInPaused", "btnViewAll"};
    // isHidden looks at the control's own flag, whereas isVisible would also be false when only a
    // parent is hidden.
    for (const char* name : hidden)
        EXPECT_TRUE(Find(name)->isHidden()) << name;
    // cbMidiSendWithDelay is listed here and among the ticked boxes below: it starts ticked but
    // cannot be changed yet.
    const char* disabled[] = {"cbMidiSendWithDelay", "lblSysex", "edSysex", "btnSendSysex"};
    for (const char* name : disabled)
        EXPECT_FALSE(Find(name)->isEnabled()) << name;
    const char* ticked[] = {"cbMidiSendWithDelay", "cbMidiSendMMC"};
    for (const char* name : ticked)
        EXPECT_TRUE(Find<QCheckBox>(name)->isChecked()) << name;
    for (const char* name : {"btnMidiSendContinuous", "cbMidiInEchoToMidiOut", "cbLogDisabled",
                             "cbDTflag", "cbMidiInFilterCC", "cbMidiSendRT"})
        EXPECT_FALSE(Find<QCheckBox>(name)->isChecked()) << name;
    EXPECT_TRUE(Find<QRadioButton>("rbSendNote")->isChecked());

    // The first three are a Note On, 90 3C 40: note 60 at velocity 64. The next three are the
    // matching Note Off, 80 3C 00, for the same note.
    const std::pair<const char*, int> values[] = {
        {"edData11", 0x90},
        {"edData12", 0x3C},
        {"edData13", 0x40},
        {"edData21", 0x80},
        {"edData22", 0x3C},
        {"edData23", 0x00},
        {"edMidiSendDelayBeforeNoteOn", 1000},
        {"edMidiSendDelayBeforeNoteOff", 1000},
        {"seLogMaxEvents", 400},
    };
    for (const auto& [name, value] : values)
        EXPECT_EQ(Find<QSpinBox>(name)->value(), value) << name;
    // The value 144 has to be displayed in hexadecimal with its prefix, not as "144".
    EXPECT_EQ(Find<QSpinBox>("edData11")->text(), "0x90");
    EXPECT_FALSE(Find<QSpinBox>("edData11")->isReadOnly());
    EXPECT_EQ(Find<QSpinBox>("seLogMaxEvents")->minimum(), 1);
    EXPECT_EQ(Find<QSpinBox>("seLogMaxEvents")->maximum(), 10000);
    // F0 and F7 are the bytes that open and close a system-exclusive message. The control holds
    // them apart from the typed text, which is why text() is empty although both are set.
    auto* sysex = Find<TAffixEdit>("edSysex");
    EXPECT_EQ(sysex->Prefix(), "F0");
    EXPECT_EQ(sysex->Suffix(), "F7");
    EXPECT_EQ(sysex->Placeholder(), "F0 .. F7");
    EXPECT_EQ(sysex->text(), "");
    EXPECT_EQ(Find("lblNoteOnOffLink")->toolTip(), "Link");
    EXPECT_EQ(Find("lblMidiClock")->toolTip(), "Click for change BPM value");
    // The tempo is held as a number in the Tag property, next to the caption "120 BPM"; the two
    // have to agree at start-up.
    EXPECT_EQ(Find("lblMidiClock")->property("Tag").toInt(), 120);
    // The Tag of an input list is the index of its port in MidiInPorts, which is used from 1.
    EXPECT_EQ(Find("cbMIDIIn1")->property("Tag").toInt(), 1);
    EXPECT_EQ(Find("cbMIDIIn2")->property("Tag").toInt(), 2);

    for (const char* name : {"LedMidiIn1", "LedMidiIn2", "LedMidiOut", "LedMidiErr"}) {
        auto* led = Find<TLedIndicator>(name);
        EXPECT_FALSE(led->LedOn()) << name;
        EXPECT_EQ(led->LedOnColor(), QColor(0, 255, 0)) << name;
        EXPECT_EQ(led->LedOffColor(), QColor(0, 64, 0)) << name;
        EXPECT_EQ(led->Border(), btSingle) << name;
        EXPECT_EQ(led->BorderMargin(), 4) << name;
        EXPECT_EQ(led->size(), QSize(22, 22)) << name;
    }
    EXPECT_EQ(Find("cbMIDIIn1")->width(), 277);
    for (const char* name : {"shMidiIn1", "cntMidiIn1", "cntMidiOut1"})
        EXPECT_EQ(Find(name)->size(), QSize(73, 22)) << name;
}

TEST_F(MainWindowTest, WindowFrameSectionsMenuAndStatusBar) {
    Start({}, {});
    EXPECT_EQ(window->windowTitle(), "Sonvedra");
    EXPECT_EQ(window->width(), 574);
    // The height is the central widget plus the status bar, so the menu bar, whose height depends
    // on the platform's style, does not enter the sum.
    EXPECT_EQ(window->centralWidget()->height() + window->statusBar()->height(), 508);
    EXPECT_EQ(QFontInfo(window->font()).pointSize(), 8);
    // Liberation Sans has the same metrics as Arial and commonly stands in for it on Linux, so
    // either family keeps the layout.
    EXPECT_TRUE(QFontInfo(window->font()).family() == "Arial" ||
                QFontInfo(window->font()).family() == "Liberation Sans")
        << QFontInfo(window->font()).family().toStdString();
    EXPECT_EQ(Find("pnlDevIO")->height(), 122);
    EXPECT_EQ(Find("pnlMidiTx")->height(), 171);
    EXPECT_EQ(Find("pnlMidiRx")->height(), 78);
    EXPECT_LT(Find("pnlDevIO")->y(), Find("pnlMidiTx")->y());
    EXPECT_LT(Find("pnlMidiTx")->y(), Find("pnlMidiRx")->y());
    EXPECT_LT(Find("pnlMidiRx")->y(), Find("MemoLog")->y());
    EXPECT_EQ(window->statusBar()->objectName(), "sbMain");
    EXPECT_EQ(window->statusBar()->height(), 19);
    EXPECT_EQ(ui->sbMainPanel0->width(), 50);

    // Every control lies whole inside its section.
    for (const char* section : {"pnlDevIO", "pnlMidiTx", "pnlMidiRx"}) {
        QWidget* panel = Find(section);
        // Only direct children are taken because geometry() is relative to the parent: a
        // grandchild's rectangle could not be compared with the panel's own.
        for (QWidget* w : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // The HUI boxes are excused only while hidden. Once shown, they are held to the
            // section's bounds like the other controls.
            if (w->isHidden() && w->objectName().startsWith("cbMidiSendHUI")) continue;
            EXPECT_TRUE(panel->rect().contains(w->geometry()))
                << w->objectName().toStdString() << " in " << section;
        }
    }

    struct MenuCase {
        const char* title;
        std::vector<const char*> entries; // "-" for a separator
    };
    // Entries are object names in menu order, compared exactly as spelled, with both the SendFrame
    // and the SeenFrame forms. Adding, moving or renaming an action means changing this table too.
    const MenuCase menus[] = {
        {"Fichier", {"ActFileSendSyx", "ActFileSaveSysex", "ActFileSaveLog", "-", "ActAppClose"}},
        {"Edition", {"ActEditCopy"}},
        {"Outils",
         {"ActToolsLoopTest", "ActToolsLatency", "ActToolsIntegrity", "ActToolsIdentify", "-",
          "ActToolsSendBulk", "-", "ActSysexSendFrame16", "ActSysexSendFrame32",
          "ActSysexSendFrame64", "ActSysexSendFrame128", "ActSysexSeenFrame256",
          "ActSysexSeenFrame384", "ActSysexSeenFrame512", "ActSysexSeenFrame1024"}},
        {"Affichage", {"ActViewDevIO", "ActViewTx", "ActViewRx", "-", "ActViewAll"}},
        {"Aide", {"ActAppHelp", "-", "ActAppAbout"}},
    };
    const QList<QAction*> bar = window->menuBar()->actions();
    // Has to be an ASSERT: the loop indexes the bar by the table's positions and would run past
    // its end if a menu were missing.
    ASSERT_EQ(bar.size(), std::size(menus));
    for (std::size_t m = 0; m < std::size(menus); ++m) {
        EXPECT_EQ(bar[qsizetype(m)]->text(), QString::fromUtf8(menus[m].title));
        // actions() returns separators as well, so they count in the size: "Fichier" has four
        // actions and one separator, which makes five entries.
        const QList<QAction*> entries = bar[qsizetype(m)]->menu()->actions();
        ASSERT_EQ(entries.size(), qsizetype(menus[m].entries.size())) << menus[m].title;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const QString expected = QString::fromLatin1(menus[m].entries[std::size_t(i)]);
            if (expected == "-")
                EXPECT_TRUE(entries[i]->isSeparator());
            else
                EXPECT_EQ(entries[i]->objectName(), expected);
            EXPECT_TRUE(entries[i]->shortcut().isEmpty());
        }
    }
    const std::pair<const char*, const char*> actions[] = {
        {"ActAppClose", "Quitter"},
        {"ActEditCopy", "Copier"},
        {"ActToolsLoopTest", "Test boucle (sortie MIDI sur entrée MIDI)"},
        {"ActToolsSendBulk", "Envoi automatisé par paquets"},
        {"ActSysexSendFrame16", "Sysex -> Envoyer trame de 16 octets"},
        {"ActSysexSeenFrame1024", "Sysex -> Envoyer trame de 1024 octets"},
        {"ActViewDevIO", "Voir section Interfaces entrée/sortie"},
        {"ActViewTx", "Voir section Emission données MIDI"},
        {"ActViewRx", "Voir section Réception données MIDI"},
        {"ActViewAll", "Voir toutes les sections"},
        {"ActAppHelp", "Index de l'aide"},
        {"ActAppAbout", "A propos..."},
    };
    // A missing action gives an empty string, which fails the comparison with its caption instead
    // of dereferencing null.
    for (const auto& [name, caption] : actions)
        EXPECT_EQ(Find<QAction>(name) ? Find<QAction>(name)->text() : QString(),
                  QString::fromUtf8(caption));
    EXPECT_EQ(Find<QAction>("ActToolsLoopTest")->toolTip(), "Test boucle (sortie sur entrée)");
    EXPECT_EQ(Find<QAction>("ActToolsSendBulk")->toolTip(), "Envoi par paquets");
    for (const char* name : {"ActAppClose", "ActEditCopy", "ActAppHelp", "ActAppAbout"})
        EXPECT_EQ(Find<QAction>(name)->toolTip(), Find<QAction>(name)->text());
    for (const char* name : {"ActViewDevIO", "ActViewTx", "ActViewRx"})
        EXPECT_TRUE(Find<QAction>(name)->isChecked()) << name;
}

// No control of a section covers another, also with the controls that the program shows
// later: the pause notice (Rx paused), the clock box and its tempo (Autre mode), the
// NoteOn/NoteOff warning (Note mode). The warning and the clock are never shown together;
// showing both here is only stricter. Controls meant to be stacked would be listed here,
// each with its reason; there are none.
TEST_F(MainWindowTest, NoTwoControlsOfASectionOverlap) {
    Start({"Keys"}, {"Synth"});
    // The pause notice is brought up by its real button; the other three are simply forced
    // visible, which avoids going through the send modes that show them.
    Find<QPushButton>("btnRxPause")->click();
    ASSERT_TRUE(Find("lblMidiInPaused")->isVisible());
    for (const char* name : {"cbMidiClock", "lblMidiClock", "lblNoteOnNotEqualNoteOff"})
        Find(name)->setVisible(true);

    for (const char* section : {"pnlDevIO", "pnlMidiTx", "pnlMidiRx"}) {
        QWidget* panel = Find(section);
        QList<QWidget*> shown;
        // isVisibleTo asks whether the control would show if the panel did, so the result does not
        // depend on the panel's or the window's own visibility.
        for (QWidget* w : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisibleTo(panel)) shown << w;
        // With fewer than two controls the pair loop below would compare nothing and pass without
        // having tested anything.
        ASSERT_GT(shown.size(), 1) << section;
        // Starting j after i takes each pair once and never compares a control with itself.
        // Controls that merely touch pass: one at x 0 with width 10 covers pixels 0 to 9, so a
        // neighbour may begin at 10.
        for (qsizetype i = 0; i < shown.size(); ++i)
            for (qsizetype j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                    << shown[i]->objectName().toStdString() << " covers "
                    << shown[j]->objectName().toStdString() << " in " << section;
    }
}

// ---- Start-up ------------------------------------------------------------------------------

TEST_F(MainWindowTest, StartsWithoutAnyDevice) {
    Start({}, {});
    for (const char* name : {"cbMIDIIn1", "cbMIDIIn2", "cbMIDIOut"}) {
        auto* list = Find<QComboBox>(name);
        EXPECT_EQ(list->count(), 0) << name;
        // An index of -1 is how a Qt combo box says that nothing is selected.
        EXPECT_EQ(list->currentIndex(), -1) << name;
        EXPECT_EQ(list->currentText(), "") << name;
    }
    // One line stands for the inputs together, not one for each input port, and it comes before
    // the line for the output.
    EXPECT_EQ(Lines(),
              (QStringList{"Aucun port MIDI In trouvé !", "Aucun port MIDI Out trouvé !"}));
    for (const char* name : {"cntMidiIn1", "cntMidiIn2", "cntMidiOut1"})
        EXPECT_EQ(Find<QLabel>(name)->text(), "0");
    for (const char* name : {"shMidiIn1", "shMidiIn2", "shMidiOut"})
        EXPECT_EQ(Find<TGradientLabel>(name)->Color(), QColor(255, 0, 0)) << name;
    // Having no device is a normal state shown by the red port labels; the error LED stays out of
    // it.
    EXPECT_FALSE(Find<TLedIndicator>("LedMidiErr")->LedOn());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Panel(0), "");
}

TEST_F(MainWindowTest, ListsAndPortsAfterStartUp) {
    struct Case {
        std::vector<std::string> inputs, outputs;
        QString in1, in2, out;
        bool in2Open;
    };
    // By default In 1 takes the first input device and In 2 the second. With a single device In 2
    // has nothing left to take, rather than sharing the one In 1 has opened.
    const Case cases[] = {
        // One input device: In 2 lists it without a selection and stays closed.
        {{"Keys"}, {"Synth"}, "Keys", "", "Synth", false},
        {{"Keys", "Pads", "Drums"}, {"Synth", "Sampler"}, "Keys", "Pads", "Synth", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inputs.size());
        Start(c.inputs, c.outputs);
        EXPECT_EQ(Find<QComboBox>("cbMIDIIn1")->currentText(), c.in1);
        EXPECT_EQ(Find<QComboBox>("cbMIDIIn2")->currentText(), c.in2);
        EXPECT_EQ(Find<QComboBox>("cbMIDIIn2")->count(), int(c.inputs.size()));
        EXPECT_EQ(Find<QComboBox>("cbMIDIOut")->currentText(), c.out);
        EXPECT_EQ(QString::fromStdString(MidiInPorts[1]->ProductName()), c.in1);
        EXPECT_EQ(MidiInPorts[1]->State(), MidiInputState::misOpen);
        // Comparing two booleans checks both directions: the port is open in the second case and
        // must not be in the first.
        EXPECT_EQ(MidiInPorts[2]->State() == MidiInputState::misOpen, c.in2Open);
        EXPECT_EQ(MidiOutPorts[1]->State(), MidiOutputState::mosOpen);
        const QColor lime(0, 255, 0), red(255, 0, 0);
        EXPECT_EQ(Find<TGradientLabel>("shMidiIn1")->Color(), lime);
        EXPECT_EQ(Find<TGradientLabel>("shMidiIn1")->ColorTo(), lime);
        EXPECT_EQ(Find<TGradientLabel>("shMidiIn1")->toolTip(), "Port MidiIn1 ouvert");
        EXPECT_EQ(Find<TGradientLabel>("shMidiIn2")->Color(), c.in2Open ? lime : red);
        EXPECT_EQ(Find<TGradientLabel>("shMidiOut")->toolTip(), "Port MidiOut ouvert");
        EXPECT_TRUE(Lines().isEmpty());
        // Frees this case's window and ports before the next Start replaces them. The framework
        // calls TearDown again after the test, when the window pointer is already null and the
        // closing part is skipped.
        TearDown();
    }
}

TEST_F(MainWindowTest, SavedDevicesAreSelectedAgainWhateverTheirCase) {
    // The names differ from the devices' only in case, and the inputs are saved in another order
    // than the default one, so a start-up that ignored the file would select Keys and Pads
    // instead.
    Start({"Keys", "Pads", "Drums"}, {"Synth", "Sampler"},
          "[Log]\nLogItemMax=50\n[MidiDevice]\nMidiIn1DevName=DRUMS\nMidiIn2DevName=keys\n"
          "MidiOut1DevName=sAmPlEr\n");
    EXPECT_EQ(Find<QComboBox>("cbMIDIIn1")->currentText(), "Drums");
    // The DeviceID is the position in the list given to Start: Drums is 2 and Keys is 0.
    EXPECT_EQ(MidiInPorts[1]->DeviceID(), 2u);
    EXPECT_EQ(Find<QComboBox>("cbMIDIIn2")->currentText(), "Keys");
    EXPECT_EQ(MidiInPorts[2]->DeviceID(), 0u);
    EXPECT_EQ(MidiInPorts[2]->State(), MidiInputState::misOpen);
    EXPECT_EQ(Find<QComboBox>("cbMIDIOut")->currentText(), "Sampler");
    EXPECT_EQ(MidiOutPorts[1]->DeviceID(), 1u);
    // 50 comes from the file's LogItemMax; without that entry the box would show 400.
    EXPECT_EQ(Find<QSpinBox>("seLogMaxEvents")->value(), 50);
    EXPECT_EQ(window->LogMaxEvents(), 50);
    // The list handlers recorded the devices' own names.
    EXPECT_EQ(UserPrefs.MidiIn1DevName, "Drums");
    EXPECT_EQ(UserPrefs.MidiOut1DevName, "Sampler");
}

// A limit outside the spin box's range used to keep the log empty for good (0) or to differ
// from what the box shows; the window now shows and uses the nearest bound.
TEST_F(MainWindowTest, ALogLimitOutOfRangeInTheFileTakesTheNearestBound) {
    const QString first = "[Midi-Out] - 90 3C 40", second = "[Midi-Out] - 80 3C 00";
    struct Case {
        const char* text;
        int limit;
        QStringList lines; // after two lines are added to an empty log
    };
    // With a limit of 1 the second line pushes out the first, so the newest line is the one kept.
    // With 10000 there is room for both.
    const Case cases[] = {
        {"0", 1, {second}},
        {"20000", 10000, {first, second}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Start({}, {}, QByteArray("[Log]\nLogItemMax=") + c.text + "\n");
        EXPECT_EQ(Find<QSpinBox>("seLogMaxEvents")->value(), c.limit);
        EXPECT_EQ(window->LogMaxEvents(), c.limit);
        // Starting without devices has already logged two "Aucun port" lines. They have to go, or
        // they would appear in the comparison below.
        ui->MemoLog->clear();
        window->Log_AddLine(first);
        window->Log_AddLine(second);
        EXPECT_EQ(Lines(), c.lines);
        TearDown();
    }
}

TEST_F(MainWindowTest, AGoneDeviceLeavesTheFirstEntries) {
    // Covers names that match no device and, for In 2, an empty name. In 2 still falls back to the
    // second device, not the first, as it does without a settings file.
    Start({"Keys", "Pads"}, {"Synth"},
          "[MidiDevice]\nMidiIn1DevName=Unplugged\nMidiIn2DevName=\nMidiOut1DevName=Gone\n");
    EXPECT_EQ(Find<QComboBox>("cbMIDIIn1")->currentText(), "Keys");
    EXPECT_EQ(Find<QComboBox>("cbMIDIIn2")->currentText(), "Pads");
    EXPECT_EQ(Find<QComboBox>("cbMIDIOut")->currentText(), "Synth");
}

// Without MIDI hardware, the default service still offers its loopback device.
TEST_F(MainWindowTest, LoopbackWithoutMidiHardware) {
    StartWithService(platform::CreateDefaultService());
    auto* in1 = Find<QComboBox>("cbMIDIIn1");
    auto* out = Find<QComboBox>("cbMIDIOut");
    // findText gives the row, or -1 when the name is absent, so both a missing loopback and one
    // listed after other inputs skip the test. The checks below need it as first input and sole
    // output.
    if (in1->findText(platform::LoopbackDeviceName) != 0 || out->count() != 1)
        GTEST_SKIP() << "this machine has MIDI devices of its own";
    EXPECT_EQ(in1->currentText(), platform::LoopbackDeviceName);
    EXPECT_EQ(out->currentText(), platform::LoopbackDeviceName);
    EXPECT_EQ(Find<TGradientLabel>("shMidiIn1")->Color(), QColor(0, 255, 0));
    EXPECT_EQ(Find<TGradientLabel>("shMidiOut")->Color(), QColor(0, 255, 0));

    // A log line can be sent again by double-clicking it. The bytes 90 3C 40 are read from the
    // line, go out to the loopback and come back on In 1, so this one action covers sending and
    // receiving.
    window->Log_AddLine("[Midi-Out] - 90 3C 40");
    ClickLine(0, true);
    EXPECT_EQ(Panel(0), "Tx-OK");
    // Both conditions are needed: the counter can grow before the line is written to the log,
    // which happens once per frame.
    ASSERT_TRUE(PumpUntil([&] { return MidiIn1Count >= 1 && !window->LogPending(); }));
    EXPECT_EQ(LastLine(), "[MIDI-In1] - 90 3C 40 (Note On)");
}

// ---- Device choice and activity ------------------------------------------------------------

TEST_F(MainWindowTest, ChoosingADeviceReopensThatPortOnly) {
    Start({"Keys", "Pads", "Drums"}, {"Synth", "Sampler"});
    // Start-up has already opened the inputs, so the number is noted first. Exactly one more open
    // afterwards shows that In 1 was left alone.
    const int in1Opens = script->CallCount("midiInOpen");
    auto* in2 = Find<QComboBox>("cbMIDIIn2");
    in2->setCurrentIndex(2);
    emit in2->activated(2);
    EXPECT_EQ(MidiInPorts[2]->DeviceID(), 2u);
    EXPECT_EQ(MidiInPorts[2]->State(), MidiInputState::misOpen);
    EXPECT_EQ(UserPrefs.MidiIn2DevName, "Drums");
    EXPECT_EQ(MidiInPorts[1]->DeviceID(), 0u);
    EXPECT_EQ(script->CallCount("midiInOpen"), in1Opens + 1);

    // A chosen output is also stored in the current bulk preset. Moving to preset 3 shows that the
    // choice goes there while preset 0 keeps the name stored at start-up.
    UserPrefs.PresetIndex = 3;
    auto* out = Find<QComboBox>("cbMIDIOut");
    // -2 means that the signal never came, and -1 that it came without a valid device, so the two
    // cannot be confused with each other or with a real index.
    int chosen = -2; // the device the bulk window's list is told to show
    QObject::connect(window.get(), &TfmMain::OutputDeviceChosen, [&](const QVariant& device) {
        chosen = device.isValid() ? device.toInt() : -1;
    });
    out->setCurrentIndex(1);
    emit out->activated(1);
    EXPECT_EQ(MidiOutPorts[1]->DeviceID(), 1u);
    EXPECT_EQ(MidiOutPorts[1]->State(), MidiOutputState::mosOpen);
    EXPECT_EQ(UserPrefs.MidiOut1DevName, "Sampler");
    EXPECT_EQ(UserPrefs.SendBulkPresets[3].MidiOut1DevName, "Sampler");
    EXPECT_EQ(UserPrefs.SendBulkPresets[0].MidiOut1DevName, "Synth") << "recorded at start-up";
    EXPECT_EQ(chosen, 1);

    // The bulk window's own change is not told back to it.
    chosen = -2;
    out->setCurrentIndex(0);
    // Called directly with true in place of emitting activated: the port still changes to device
    // 0, but OutputDeviceChosen must not be emitted, so the marker stays at -2.
    window->cbMIDIOutChange(true);
    EXPECT_EQ(MidiOutPorts[1]->DeviceID(), 0u);
    EXPECT_EQ(chosen, -2);
}

TEST_F(MainWindowTest, ActivityLedsBlinkAndCountersCount) {
    Start({"Keys", "Pads"}, {"Synth"});
    auto* led1 = Find<TLedIndicator>("LedMidiIn1");
    auto* led2 = Find<TLedIndicator>("LedMidiIn2");
    // The events wait in the port's queue; the handler is run at once, so that the LED is
    // looked at before its 100 ms are up.
    script->Inject(0, {0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00});
    script->WaitInjected();
    // Both messages of the injected bytes must still be queued here. Pumping events before this
    // point would let the window take them by itself and start the LED's time.
    ASSERT_EQ(MidiInPorts[1]->MessageCount(), 2);
    // One call empties the queue, which is why the counter below goes straight to 2.
    window->MidiIn1MidiInput(*MidiInPorts[1]);
    EXPECT_TRUE(led1->LedOn());
    EXPECT_FALSE(led2->LedOn());
    EXPECT_EQ(Find<QLabel>("cntMidiIn1")->text(), "2");
    EXPECT_TRUE(PumpUntil([&] { return !led1->LedOn(); })) << "the LED goes off by itself";
    // The timer has to stop once the LED is off, not keep firing while nothing arrives.
    EXPECT_FALSE(window->TimerMidiIn->isActive());

    // A Program Change has a single data byte, so these two bytes are one complete message and
    // count as one.
    script->Inject(1, {0xC0, 0x01});
    script->WaitInjected();
    ASSERT_EQ(MidiInPorts[2]->MessageCount(), 1);
    window->MidiIn2MidiInput(*MidiInPorts[2]);
    EXPECT_TRUE(led2->LedOn());
    EXPECT_EQ(Find<QLabel>("cntMidiIn2")->text(), "1");

    auto* ledOut = Find<TLedIndicator>("LedMidiOut");
    const uint8_t note[] = {0x90, 0x3C, 0x40};
    // The output LED and counter are updated before the call returns, so they are checked without
    // pumping any events.
    SendMidiMessage(1, note, 3, true);
    EXPECT_TRUE(ledOut->LedOn());
    EXPECT_EQ(Find<QLabel>("cntMidiOut1")->text(), "1");
    EXPECT_TRUE(PumpUntil([&] { return !ledOut->LedOn(); }));
}

TEST_F(MainWindowTest, OverflowLatchesTheErrorLedUntilClickedOrReset) {
    Start({"Keys"}, {"Synth"});
    auto* err = Find<TLedIndicator>("LedMidiErr");
    // More events at once than the input's queue holds: the UI thread is not draining while
    // the service delivers them.
    auto overflow = [&] {
        Bytes flood;
        // 76 more Note Ons than the queue can hold, each three bytes long, so the queue is certain
        // to overflow if nothing is taken out meanwhile.
        for (int i = 0; i < InputCapacity + 76; ++i)
            flood.insert(flood.end(), {0x90, 0x3C, 0x40});
        script->Inject(0, flood);
        script->WaitInjected();
        return PumpUntil([&] { return err->LedOn(); });
    };
    ASSERT_TRUE(overflow());
    ASSERT_TRUE(Receive(0, {0x80, 0x3C, 0x00}));
    EXPECT_TRUE(err->LedOn()) << "further traffic leaves it lit";
    // The 76 surplus events are lost and not counted: the total is the capacity from the flood
    // plus the single Note Off received afterwards.
    EXPECT_EQ(MidiIn1Count, InputCapacity + 1)
        << "the queue's events and the later one, nothing more";

    Click(err);
    EXPECT_FALSE(err->LedOn());

    // A second overflow also shows that a click only clears the LED and does not keep it from
    // lighting again.
    ASSERT_TRUE(overflow());
    const uint8_t note[] = {0x90, 0x3C, 0x40};
    // Gives the output counter something to lose; otherwise its zero after the reset would prove
    // nothing.
    SendMidiMessage(1, note, 3, false);
    Find<QPushButton>("btnMidiReset")->click();
    EXPECT_FALSE(err->LedOn());
    for (const char* name : {"cntMidiIn1", "cntMidiIn2", "cntMidiOut1"})
        EXPECT_EQ(Find<QLabel>(name)->text(), "0") << name;
    EXPECT_EQ(MidiIn1Count, 0);
    EXPECT_EQ(MidiOutCount, 0);
}

// A device that sends one system-exclusive message longer than all of MIDI In 1's receive
// buffers together (handed over whole, as ALSA does): the buffers arrive full, the rest of the
// message is reported lost, the error LED lights, and its hint counts the loss.
TEST_F(MainWindowTest,
       ASysexLongerThanTheReceiveBuffersArrivesInWholeBuffersThenLightsTheErrorLed) {
    Start({"Keys"}, {"Synth"});
    auto* err = Find<TLedIndicator>("LedMidiErr");
    Find<QCheckBox>("cbLogDisabled")->setChecked(true); // sixteen lines of 192 KB each: not needed
    const std::size_t buffers = InputSysexBufferCount, size = InputSysexBufferSize;
    // Every full buffer arrives as an event of its own, so the number of events to wait for is the
    // number of buffers. The 1000 asked for beyond their total size find no buffer left.
    ASSERT_TRUE(Receive(0, TestSysex(buffers * size + 1000), int(buffers)));
    EXPECT_EQ(MidiIn1Count, int32_t(buffers));
    ASSERT_TRUE(PumpUntil([&] { return err->LedOn(); })) << "the lost tail was not shown";
    // Sends the event that resting the mouse on the LED would cause, so the hint is read in the
    // state a user would see.
    QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), err->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(err, &tip);
    EXPECT_TRUE(err->toolTip().contains("MIDI In 1 : 1")) << err->toolTip().toStdString();
    ASSERT_TRUE(Receive(0, {0xF0, 0x7D, 0x01, 0xF7})) << "the buffers went back";
}

// ---- Sections, copy, close -----------------------------------------------------------------

TEST_F(MainWindowTest, SectionsFollowTheViewEntries) {
    Start({"Keys"}, {"Synth"});
    auto* devIO = Find("pnlDevIO");
    auto* tx = Find("pnlMidiTx");
    auto* rx = Find("pnlMidiRx");
    auto* memo = Find("MemoLog");
    auto* all = Find("btnViewAll");

    // The view entries are checkable and start ticked, so the first trigger hides a section and
    // the next one shows it again.
    Find<QAction>("ActViewRx")->trigger();
    EXPECT_TRUE(rx->isHidden());
    EXPECT_TRUE(memo->isHidden()) << "the log goes with the Rx section";
    EXPECT_FALSE(tx->isHidden());
    // Receive also waits until no log lines are pending, so it fails if the log stops being
    // written while hidden.
    ASSERT_TRUE(Receive(0, {0x90, 0x3C, 0x40}));
    EXPECT_EQ(LastLine(), "[MIDI-In1] - 90 3C 40 (Note On)") << "the hidden log keeps its lines";

    // With Rx already hidden, these two hide what is left. The "show all" button is to appear only
    // when no section remains, and to leave as soon as one returns.
    Find<QAction>("ActViewTx")->trigger();
    Find<QAction>("ActViewDevIO")->trigger();
    for (QWidget* w : {devIO, tx, rx, memo})
        EXPECT_TRUE(w->isHidden());
    EXPECT_FALSE(all->isHidden());
    EXPECT_EQ(all->geometry(), QRect(16, 16, 169, 25));

    Find<QAction>("ActViewTx")->trigger();
    EXPECT_FALSE(tx->isHidden());
    EXPECT_TRUE(all->isHidden());

    Find<QPushButton>("btnViewAll")->click();
    for (QWidget* w : {devIO, tx, rx, memo})
        EXPECT_FALSE(w->isHidden());
    for (const char* name : {"ActViewDevIO", "ActViewTx", "ActViewRx"})
        EXPECT_TRUE(Find<QAction>(name)->isChecked());
    // The sections were hidden from the bottom up and Tx came back before the others, so this
    // order holds only if each returns to its own place and not to the end of the layout.
    EXPECT_LT(devIO->y(), tx->y());
    EXPECT_LT(tx->y(), rx->y());
    EXPECT_LT(rx->y(), memo->y());

    // The menu entry has to work with a single section hidden too, a state in which the button is
    // not offered.
    Find<QAction>("ActViewDevIO")->trigger();
    Find<QAction>("ActViewAll")->trigger();
    EXPECT_FALSE(devIO->isHidden());
}

TEST_F(MainWindowTest, CopyTakesTheWholeLogAndLeavesTheCaretAtTheEnd) {
    Start({"Keys"}, {"Synth"});
    QStringList expected;
    // 300 lines stay below the default limit of 400, so none is dropped and the expected list is
    // complete.
    for (int i = 0; i < 300; ++i) {
        const QString line =
            QStringLiteral("[Midi-Out] - B0 01 %1").arg(i % 128, 2, 16, QLatin1Char('0'));
        window->Log_AddLine(line);
        expected << line;
    }
    QTextCursor part(ui->MemoLog->document()->findBlockByNumber(10));
    part.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor, 3);
    ui->MemoLog->setTextCursor(part);

    // Empties the clipboard first, so that text left by an earlier copy cannot pass for this one.
    QGuiApplication::clipboard()->clear();
    Find<QAction>("ActEditCopy")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected.join('\n'));
    const QTextCursor caret = ui->MemoLog->textCursor();
    EXPECT_FALSE(caret.hasSelection());
    EXPECT_TRUE(caret.atEnd());
}

TEST_F(MainWindowTest, CloseStopsSendingSavesAndClosesThePorts) {
    Start({"Keys", "Pads"}, {"Synth"});
    Find<QCheckBox>("btnMidiSendContinuous")->setChecked(true);
    auto* clock = Find<QCheckBox>("cbMidiClock");
    // The box is hidden in the starting Note mode, but setChecked works on a hidden control and
    // runs its handlers.
    clock->setChecked(true);
    bool unticked = false;
    // Connected after the box was ticked, so the flag can be set only by a later untick, which
    // here has to come from closing.
    QObject::connect(clock, &QCheckBox::toggled, [&](bool on) { unticked = !on; });

    Find<QAction>("ActAppClose")->trigger();
    EXPECT_TRUE(AppClosing);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(Find<QCheckBox>("btnMidiSendContinuous")->isChecked());
    EXPECT_TRUE(unticked) << "the clock box's handler runs";
    EXPECT_EQ(MidiInPorts[1]->State(), MidiInputState::misClosed);
    EXPECT_EQ(MidiInPorts[2]->State(), MidiInputState::misClosed);
    EXPECT_EQ(MidiOutPorts[1]->State(), MidiOutputState::mosClosed);
    EXPECT_EQ(Find<TGradientLabel>("shMidiIn1")->toolTip(), "Port MidiIn1 fermé");
    EXPECT_EQ(Find<TGradientLabel>("shMidiOut")->toolTip(), "Port MidiOut fermé");
    EXPECT_TRUE(QFile::exists(IniPath()));

    // Nothing goes out after the close request.
    const uint8_t note[] = {0x90, 0x3C, 0x40};
    // The port is already closed at this point. A late send has to return quietly, without an
    // exception and without counting a message.
    EXPECT_NO_THROW(SendMidiMessage(1, note, 3, true));
    EXPECT_EQ(MidiOutCount, 0);
}

// ---- Settings file through the window ------------------------------------------------------

TEST_F(MainWindowTest, FirstRunWritesTheSettingsAtClose) {
    Start({"Keys", "Pads"}, {"Synth"});
    // Starting up must not create the file; the first write comes with the close.
    EXPECT_FALSE(QFile::exists(IniPath()));
    EXPECT_EQ(window->LogMaxEvents(), 400);
    Find<QSpinBox>("seLogMaxEvents")->setValue(1234);
    window->close();
    const QString text = QString::fromUtf8(ReadAll(IniPath()));
    const QStringList sections{"[Test]", "[Log]", "[MidiDevice]", "[ToolsSendBulkPreset00]",
                               "[ToolsSendBulkPreset15]"};
    // Checks presence and order together: indexOf gives -1 for a missing section, which is never
    // greater than the last position, and a section found earlier than its predecessor fails in
    // the same way.
    qsizetype at = -1;
    for (const QString& s : sections) {
        const qsizetype next = text.indexOf(s);
        EXPECT_GT(next, at) << s.toStdString();
        at = next;
    }
    for (const char* entry : {"LogItemMax=1234", "MidiIn1DevName=Keys", "MidiIn2DevName=Pads",
                              "MidiOut1DevName=Synth", "WriteTest=1"})
        EXPECT_TRUE(text.contains(QLatin1String(entry))) << entry;
}

TEST_F(MainWindowTest, ChoicesComeBackAtTheNextRun) {
    Start({"Keys", "Pads", "Drums"}, {"Synth", "Sampler"});
    auto* in1 = Find<QComboBox>("cbMIDIIn1");
    in1->setCurrentIndex(1);
    emit in1->activated(1);
    auto* out = Find<QComboBox>("cbMIDIOut");
    out->setCurrentIndex(1);
    emit out->activated(1);
    TearDown(); // closes the window, which saves

    // No settings text is passed, so the file saved by the first run stays in the folder, which
    // outlives TearDown. UserPrefs has been reset in between, so the choices can come only from
    // that file.
    Start({"Keys", "Pads", "Drums"}, {"Synth", "Sampler"});
    EXPECT_EQ(Find<QComboBox>("cbMIDIIn1")->currentText(), "Pads");
    EXPECT_EQ(Find<QComboBox>("cbMIDIOut")->currentText(), "Sampler");
    EXPECT_EQ(MidiInPorts[1]->DeviceID(), 1u);
}

TEST_F(MainWindowTest, ReadOnlyFolderLeavesTheFileUnchanged) {
    const QByteArray before = "[MidiDevice]\nMidiIn1DevName=Pads\n";
    Start({"Keys", "Pads"}, {"Synth"}, before);
    EXPECT_EQ(Find<QComboBox>("cbMIDIIn1")->currentText(), "Pads");
    auto* in1 = Find<QComboBox>("cbMIDIIn1");
    // Makes the settings differ from the file: a save that went through would write Keys in place
    // of Pads.
    in1->setCurrentIndex(0);
    emit in1->activated(0);

    const QFile::Permissions restore = QFile::permissions(folder.path());
    // A folder that is readable but not writable still lets the file be read, while no file can be
    // created, renamed or replaced in it.
    ASSERT_TRUE(
        QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    window->close();
    // An EXPECT, so that a failure here does not leave the test before the permissions are put
    // back.
    EXPECT_FALSE(window->isVisible()) << "the window closes normally";
    // The rights have to return before the fixture ends, since the temporary folder could not
    // delete its content without them.
    ASSERT_TRUE(QFile::setPermissions(folder.path(), restore));
    EXPECT_EQ(ReadAll(IniPath()), before);
}

// Renders the window after some traffic, for the documentation (run from the source folder):
//   SONVEDRA_SCREENSHOT=docs/main-window.png ui_tests --gtest_also_run_disabled_tests
//   --gtest_filter='*RenderScreenshot*'
TEST_F(MainWindowTest, DISABLED_RenderScreenshot) {
    Start({"USB MIDI Interface", "Sonvedra Loopback"}, {"USB MIDI Interface", "Sonvedra Loopback"});
    Find<QCheckBox>("cbDTflag")->setChecked(true);
    // The send section in its "Autre" mode: the clock shown and a sysex typed.
    ui->rbSendOther->click();
    ui->edSysex->setText(QStringLiteral("7E7F0601"));
    // Nine bytes holding three messages, a Note On, a Note Off and a Control Change, hence the 3
    // to wait for.
    ASSERT_TRUE(Receive(0, {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00, 0xB0, 0x07, 0x64}, 3));
    ASSERT_TRUE(Receive(1, {0xC2, 0x05}));
    ASSERT_TRUE(Receive(0, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    // F8 (clock) and FA (start) are complete messages of one byte each, so two events are
    // expected.
    ASSERT_TRUE(Receive(0, {0xF8, 0xFA}, 2));
    const uint8_t note[] = {0x90, 0x3C, 0x40};
    SendMidiMessage(1, note, 3, true);
    // A single click on the last line; a double-click would send the line's message again.
    ClickLine(ui->MemoLog->document()->blockCount() - 1, false);
    QCoreApplication::processEvents();
    const QString path = qEnvironmentVariableIsSet("SONVEDRA_SCREENSHOT")
                             ? qEnvironmentVariable("SONVEDRA_SCREENSHOT")
                             : QStringLiteral("main-window.png");
    const QPixmap shot = window->grab();
    // A pixmap's size is in device pixels, so this also requires a display without scaling: at a
    // ratio of 2 the picture would be twice the window's size.
    EXPECT_EQ(shot.size(), window->size());
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
}

} // namespace
