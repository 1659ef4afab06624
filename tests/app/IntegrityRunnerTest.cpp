// The integrity run over a scripted service: what ends a run early is told in French, with
// the device's name, and ends the run at once.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <memory>

#include "app/IntegrityCli.h"
#include "app/IntegrityReport.h"
#include "app/IntegrityRunner.h"
#include "app/uComm.h"
#include "midi/MidiOut.h"
#include "support/ScriptService.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

TEST(IntegrityRunner, ARunTheServiceCannotCarryOnEndsWithItsCauseInFrench) {
    const struct {
        const char* name;
        const char* call; // the service call that fails once the run is going
        platform::MMRESULT code;
        bool unplugOutput;
        const char* cause;
    } cases[] = {
        {"a send refused", "midiOutShortMsg", platform::MMSYSERR_ERROR, false,
         "l'envoi vers « Synth » a échoué (erreur 1 du service MIDI)"},
        // A device pulled out: its backend refuses sends before the gone notice arrives.
        {"a send refused for want of a driver", "midiOutShortMsg", platform::MMSYSERR_NODRIVER,
         false, "l'appareil « Synth » a disparu"},
        {"the output gone", nullptr, platform::MMSYSERR_NOERROR, true,
         "l'appareil « Synth » a disparu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<ScriptService>(std::vector<std::string>{"Keys"},
                                                     std::vector<std::string>{"Synth"});
        ScriptService* script = owned.get();
        ScopedService scoped(std::move(owned));
        CreatePorts();
        TIntegrityRunner runner;
        QString error;
        ASSERT_TRUE(
            OpenIntegrityPorts(QStringLiteral("Synth"), QStringLiteral("Keys"), runner, &error))
            << error.toStdString();
        TIntegritySettings s;
        s.Content = icShort;
        s.Count = 100'000;
        s.Pace = TIntegrityPace::Cable;
        ASSERT_TRUE(runner.Start(s, 1, &error)) << error.toStdString();
        QEventLoop loop;
        QObject::connect(&runner, &TIntegrityRunner::Finished, &loop, &QEventLoop::quit);
        // Once a few messages went out, the service fails.
        QTimer::singleShot(50, [&] {
            if (c.call) script->Fail(c.call, c.code);
            if (c.unplugOutput) {
                // The port sees its device go as it would from the service's watcher.
                MidiOutPorts[1]->Close();
                script->Unplug(false, 0);
            }
        });
        QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_FALSE(runner.Running()) << "the run went on";
        runner.Stop();
        const TIntegrityResult r = runner.Result();
        CloseIntegrityPorts();
        FreePorts();
        EXPECT_GT(r.Counts.Sent, 0u);
        EXPECT_EQ(r.Error, QString::fromUtf8(c.cause));
        EXPECT_EQ(r.Verdict(), TIntegrityVerdict::Error);
        EXPECT_EQ(IntegrityExitStatus(r), 2);
        EXPECT_TRUE(IntegrityVerdictLine(r).startsWith(
            QStringLiteral("Test d'intégrité : ERREUR (") + QString::fromUtf8(c.cause)))
            << IntegrityVerdictLine(r).toStdString();
    }
}

} // namespace
