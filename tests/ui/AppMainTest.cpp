// A whole run of the program, in-process: ports, main window, event loop, ports freed.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include "MainWindowFixture.h"
#include "ui/AppMain.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

// "Quitter", chosen in the main window's menu.
void ChooseQuit() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("fmMain"))
            if (auto* quit = w->findChild<QAction*>(QStringLiteral("ActAppClose"))) quit->trigger();
}

// The start-up handles events while the window is first shown and while each port it opens
// settles; "Quitter" chosen then must end the run: no port opened after it, no event loop
// left running with no window to end it, and the user's settings kept.
TEST(AppMainTest, QuitDuringStartUpEndsTheRun) {
    const QByteArray ini = "[Log]\nLogItemMax=50\n[MidiDevice]\nMidiIn1DevName=Pads\n";
    struct Case {
        const char* when;
        bool onFirstInputOpen; // else as soon as events are handled: the window's first showing
        int inputOpens;        // in the whole run
        bool saved;            // else the file is left as it was
    };
    // Before the settings are read, saving would write the defaults over them: the close
    // leaves the file alone.
    const Case cases[] = {
        {"while the window is first shown", false, 0, false},
        {"while MIDI In 1 settles", true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString iniPath = folder.filePath(QStringLiteral("sonvedra.ini"));
        WriteAll(iniPath, ini);
        auto service = std::make_unique<ScriptService>(std::vector<std::string>{"Keys", "Pads"},
                                                       std::vector<std::string>{"Synth"});
        ScriptService& script = *service;
        ScopedService scoped(std::move(service));
        ResetAppState();
        UserPrefs = TUserPrefs{};

        QTimer trigger;
        trigger.setInterval(c.onFirstInputOpen ? 5 : 0);
        int opensAtQuit = -1;
        QObject::connect(&trigger, &QTimer::timeout, [&] {
            if (c.onFirstInputOpen && script.CallCount("midiInOpen") == 0) return;
            trigger.stop();
            opensAtQuit = script.CallCount("midiInOpen") + script.CallCount("midiOutOpen");
            ChooseQuit();
        });
        trigger.start();
        // Should the run enter an event loop that nothing ends, this ends it, so the case
        // fails instead of hanging.
        bool watchdogFired = false;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            watchdogFired = true;
            QCoreApplication::exit(1);
        });
        watchdog.start(10000);

        const int result = RunSonvedra(*qApp, folder.filePath(QStringLiteral("sonvedra")));
        watchdog.stop();

        EXPECT_FALSE(watchdogFired) << "the run went on after the main window closed";
        EXPECT_EQ(result, 0);
        ASSERT_GE(opensAtQuit, 0) << "the quit never fired";
        EXPECT_EQ(script.CallCount("midiInOpen"), c.inputOpens);
        EXPECT_EQ(script.CallCount("midiOutOpen"), 0);
        EXPECT_EQ(script.CallCount("midiInOpen") + script.CallCount("midiOutOpen"), opensAtQuit)
            << "a port was opened after the close";
        EXPECT_EQ(script.CallCount("midiInClose"), c.inputOpens) << "every opened port closed";
        EXPECT_TRUE(AppClosing);
        const QString saved = QString::fromUtf8(ReadAll(iniPath));
        if (c.saved) {
            EXPECT_TRUE(saved.contains(QLatin1String("WriteTest=1"))) << saved.toStdString();
            EXPECT_TRUE(saved.contains(QLatin1String("MidiIn1DevName=Pads")))
                << saved.toStdString();
            EXPECT_TRUE(saved.contains(QLatin1String("LogItemMax=50"))) << saved.toStdString();
        } else {
            EXPECT_EQ(saved, QString::fromUtf8(ini));
        }
        ResetAppState();
        UserPrefs = TUserPrefs{};
    }
}

// The main window of a run, once it is up; none before.
QWidget* MainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("fmMain") && w->isVisible()) return w;
    return nullptr;
}

// What a standard dialog showed.
struct DialogTexts {
    QString lookIn, open, cancel;                     // the .syx file dialog
    QString no;                                       // a message box's button
    QLocale::Language formats = QLocale::AnyLanguage; // of sizes and dates
};

// A whole run in which the user opens "Envoyer un fichier SysEx" and closes the dialog;
// `seen` gets the dialog before it closes. Qt's translations are taken from `qtFolder`.
DialogTexts RunWithSyxDialog(const QString& qtFolder,
                             const std::function<void(QFileDialog&)>& seen) {
    QTemporaryDir folder;
    EXPECT_TRUE(folder.isValid());
    ScopedService scoped(std::make_unique<ScriptService>(std::vector<std::string>{"Keys"},
                                                         std::vector<std::string>{"Synth"}));
    ResetAppState();
    UserPrefs = TUserPrefs{};
    DialogTexts texts;
    bool asked = false;
    bool done = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* main = MainWindow();
        if (!main || done) return;
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            if (!dialog->isVisible()) return;
            if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel")))
                texts.lookIn = label->text();
            if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
                if (QPushButton* b = box->button(QDialogButtonBox::Open)) texts.open = b->text();
                if (QPushButton* b = box->button(QDialogButtonBox::Cancel))
                    texts.cancel = b->text();
            }
            texts.formats = dialog->locale().language();
            if (seen) seen(*dialog);
            done = true;
            dialog->reject();
            return;
        }
        if (asked || QApplication::activeModalWidget()) return;
        // Not open yet: the menu entry opens it, and this timer sees it from inside.
        if (auto* send = main->findChild<QAction*>(QStringLiteral("ActFileSendSyx"))) {
            asked = true;
            QTimer::singleShot(0, send, &QAction::trigger);
        }
    });
    poll.start();
    QTimer quit; // once the dialog is gone
    quit.setInterval(20);
    QObject::connect(&quit, &QTimer::timeout, [&] {
        if (!done || QApplication::activeModalWidget()) return;
        quit.stop();
        poll.stop();
        QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("x"),
                        QMessageBox::Yes | QMessageBox::No);
        texts.no = box.button(QMessageBox::No)->text();
        ChooseQuit();
    });
    quit.start();
    bool watchdogFired = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        watchdogFired = true;
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        ChooseQuit();
    });
    watchdog.start(20000);
    const int result = RunSonvedra(*qApp, folder.filePath(QStringLiteral("sonvedra")), qtFolder);
    EXPECT_FALSE(watchdogFired) << "the dialog never came";
    EXPECT_EQ(result, 0);
    ResetAppState();
    UserPrefs = TUserPrefs{};
    return texts;
}

// The program's texts are French; so are Qt's own, whatever the system's language, as long
// as Qt's French translations are there. Without them the program runs as well, in English.
TEST(AppMainTest, StandardDialogsSpeakFrenchWhateverTheSystemLanguage) {
    const QTemporaryDir empty;
    struct Case {
        const char* what;
        QString qtFolder;
        DialogTexts expected;
    };
    const Case cases[] = {
        {"Qt's translations",
         QString(),
         {"Voir dans :", "&Ouvrir", "Annuler", "&Non", QLocale::French}},
        {"no translations", empty.path(), {"Look in:", "&Open", "Cancel", "&No", QLocale::German}},
    };
    const QLocale system;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DialogTexts texts = RunWithSyxDialog(c.qtFolder, nullptr);
        EXPECT_EQ(texts.lookIn, c.expected.lookIn);
        EXPECT_EQ(texts.open, c.expected.open);
        EXPECT_EQ(texts.cancel, c.expected.cancel);
        EXPECT_EQ(texts.no, c.expected.no);
        EXPECT_EQ(texts.formats, c.expected.formats);
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel")
            << "the run takes its translations with it";
        EXPECT_EQ(QLocale().language(), QLocale::German) << "and its formats";
    }
    QLocale::setDefault(system);
}

// Renders the .syx file dialog as a run shows it, for the documentation (from the source
// folder):
//   SONVEDRA_SCREENSHOT=docs/syx-file-dialog.png ui_tests --gtest_also_run_disabled_tests
//   --gtest_filter='*AppMain*RenderSyxDialogScreenshot*'
TEST(AppMainTest, DISABLED_RenderSyxDialogScreenshot) {
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString shelf = files.filePath(QStringLiteral("SysEx"));
    ASSERT_TRUE(QDir().mkpath(shelf));
    for (const char* name : {"DX7 voix.syx", "Réglages D-50.syx", "Sauvegarde M1.syx"})
        WriteAll(QDir(shelf).filePath(QString::fromUtf8(name)), QByteArray("\xF0\x43\xF7"));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(shelf); // the dialog opens on the current folder
    const QString path =
        qEnvironmentVariableIsSet("SONVEDRA_SCREENSHOT")
            ? QDir(previous).absoluteFilePath(qEnvironmentVariable("SONVEDRA_SCREENSHOT"))
            : QDir(previous).absoluteFilePath(QStringLiteral("syx-file-dialog.png"));
    bool saved = false;
    RunWithSyxDialog(QString(), [&](QFileDialog& dialog) {
        QCoreApplication::processEvents(); // the folder's listing
        saved = dialog.grab().save(path);
    });
    QDir::setCurrent(previous);
    EXPECT_TRUE(saved) << path.toStdString();
}

} // namespace
