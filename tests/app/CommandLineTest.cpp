// The command line in this process, over a service that refuses what a case asks it to.
#include <gtest/gtest.h>

#include <QTextStream>
#include <memory>

#include "app/AppState.h"
#include "app/CommandLine.h"
#include "support/ScriptService.h"

using namespace sonvedra;
using namespace sonvedra::testing;

// A device that refuses to open is named with the service's reason, in French.
TEST(CommandLine, APortThatDoesNotOpenIsNamedWithTheServicesReason) {
    const struct {
        const char* call;
        platform::MMRESULT code;
        const char* says;
    } cases[] = {
        {"midiOutOpen", platform::MMSYSERR_ALLOCATED,
         "sonvedra : la sortie MIDI « Synth » ne s'ouvre pas : le périphérique est déjà pris\n"},
        {"midiInOpen", platform::MMSYSERR_NODRIVER,
         "sonvedra : l'entrée MIDI « Keys » ne s'ouvre pas : le périphérique n'a pas de pilote\n"},
    };
    for (const auto& c : cases) {
        auto service = std::make_unique<ScriptService>(std::vector<std::string>{"Keys"},
                                                       std::vector<std::string>{"Synth"});
        ScriptService* script = service.get();
        const ScopedService scoped(std::move(service));
        ResetAppState();
        script->Fail(c.call, c.code);
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        EXPECT_EQ(RunCommandLine({"sonvedra", "--integrity-test", "--out", "Synth", "--in", "Keys"},
                                 outStream, errStream),
                  ExitUsage)
            << c.call;
        errStream.flush();
        EXPECT_EQ(err.toStdString(), c.says);
        EXPECT_TRUE(out.isEmpty());
    }
}
