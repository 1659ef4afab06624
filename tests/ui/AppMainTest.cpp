// A whole run of the program, in-process: ports, main window, event loop, ports freed.
#include <QAction>
#include <QApplication>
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

} // namespace
