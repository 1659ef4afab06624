// The command line's device tools on the loopback device: --send then --monitor round trip,
// --identify hearing only its own request come back, and the usage errors, each with its
// exit status and a clear text.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "ToolCommand.h"
#include "app/IntegrityCli.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/loopback/LoopbackBackend.h"
#include "support/ScriptService.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

// The same name serves as an output for --send and --out and as an input for --monitor and --in,
// so a message sent to it can be heard again by the tool under test.
const QString Loopback = QString::fromLatin1(platform::LoopbackDeviceName);

class ToolCliTest : public ::testing::Test {
protected:
    // The service gets the loopback as its one backend, so the MIDI ports of the machine running
    // the tests play no part. The optional lets each test build its service here and destroy it in
    // TearDown.
    void SetUp() override {
        std::vector<std::unique_ptr<platform::MidiBackend>> backends;
        backends.push_back(platform::CreateLoopbackBackend());
        service_.emplace(std::make_unique<platform::DeviceService>(std::move(backends)));
    }
    void TearDown() override { service_.reset(); }

    std::optional<ScopedService> service_;
};

TEST_F(ToolCliTest, SendThenMonitorRoundTripsThroughTheLoopback) {
    // The monitor listens; the sender runs inside it, as a second command would beside it.
    ToolResult send;
    // The text mixes the forms the sender must split. 3E 00 and the lone 06 have no status byte of
    // their own and reuse the 90 and C0 before them, so these 18 bytes leave as seven messages.
    const QString bytes = QStringLiteral("90 3C 40 3E 00 F8 F0 7E 7F 06 01 F7 C0 05 06 F2 10 20");
    // One line is expected per message, with the status byte written out again where the text left
    // it out. 90 3E 00 is a note-on status with velocity 0 and is named Note Off; the sysex count
    // of 6 includes F0 and F7.
    const QStringList expected = {
        QStringLiteral("[MIDI-In1] - 90 3C 40 (Note On)"),
        QStringLiteral("[MIDI-In1] - 90 3E 00 (Note Off)"),
        QStringLiteral("[MIDI-In1] - F8 (Timing Clock)"),
        QStringLiteral("[MIDI-In1] - F0 7E 7F 06 01 F7  (Sysex - 6)"),
        QStringLiteral("[MIDI-In1] - C0 05 (Program Change)"),
        QStringLiteral("[MIDI-In1] - C0 06 (Program Change)"),
        QStringLiteral("[MIDI-In1] - F2 10 20 (Song Position Pointer)"),
    };
    // The three steps run from a timer inside the monitor's event loop. The first sends, the
    // second polls until seven lines have arrived, the third interrupts. Interrupting before the
    // lines are in could end the monitor with output missing.
    const ToolResult monitor = ToolRun().Run(
        {QStringLiteral("--monitor"), Loopback},
        {[&](const ToolResult&) {
             // This nested run has no steps, so it starts no timer and simply returns when the
             // send is over. The result is kept outside the lambda to be checked after the monitor
             // ends.
             send = ToolRun().Run({QStringLiteral("--send"), Loopback, bytes});
             return true;
         },
         [&](const ToolResult& r) { return r.OutLines().size() >= expected.size(); }, Interrupt});
    EXPECT_EQ(send.status, ExitClean) << send.err.toStdString();
    // A successful send is silent on both streams.
    EXPECT_EQ(send.out + send.err, QString());
    // Ending by SIGINT is the normal way out of the monitor and counts as a clean exit.
    EXPECT_EQ(monitor.status, ExitClean) << monitor.err.toStdString();
    EXPECT_EQ(monitor.OutLines(), expected);
}

// B0, 07 and "64 08 7F" arrive as three arguments, and neither the first nor the second is a whole
// message. Joined they read B0 07 64 08 7F, which is two control changes, the second reusing
// status B0. Parsing each argument separately would reject the lone B0.
TEST_F(ToolCliTest, SendSplitOverArgumentsIsOneText) {
    ToolResult send;
    const ToolResult monitor = ToolRun().Run(
        {QStringLiteral("--monitor"), Loopback},
        {[&](const ToolResult&) {
             send = ToolRun().Run({QStringLiteral("--send"), Loopback, QStringLiteral("B0"),
                                   QStringLiteral("07"), QStringLiteral("64 08 7F")});
             return true;
         },
         [&](const ToolResult& r) { return r.OutLines().size() >= 2; }, Interrupt});
    EXPECT_EQ(send.status, ExitClean) << send.err.toStdString();
    EXPECT_EQ(monitor.OutLines(),
              (QStringList{QStringLiteral("[MIDI-In1] - B0 07 64 (Control Change)"),
                           QStringLiteral("[MIDI-In1] - B0 08 7F (Control Change)")}));
}

// Output and input are the same loopback, so the request itself is the one message that comes in.
// The tool must not take it for a reply and has to wait until the timeout of 100 runs out.
TEST_F(ToolCliTest, IdentifyIgnoresItsOwnRequestComingBack) {
    const ToolResult r = ToolRun().Run({QStringLiteral("--identify"), QStringLiteral("--out"),
                                        Loopback, QStringLiteral("--in"), Loopback,
                                        QStringLiteral("--timeout"), QStringLiteral("100")});
    // Hearing no reply is a result and not a misuse: the text goes to standard output, standard
    // error stays empty, and the status differs from the ExitUsage of a bad command line.
    EXPECT_EQ(r.status, ExitNotClean);
    EXPECT_EQ(r.out, QStringLiteral("aucune réponse\n"));
    EXPECT_EQ(r.err, QString());
}

// Each case is a command line that must be refused with a message in French. The table covers
// missing and surplus arguments, numbers out of range, unknown devices, options of another command
// and badly written bytes.
TEST_F(ToolCliTest, UsageAndDeviceErrorsExitTwo) {
    struct Case {
        QStringList arguments;
        const char* error; // a part of what is written to standard error
    };
    const QString out = QStringLiteral("--out"), in = QStringLiteral("--in");
    const QString identify = QStringLiteral("--identify"), monitor = QStringLiteral("--monitor"),
                  send = QStringLiteral("--send");
    // Range cases sit just outside the limits: 128 for a device id of 0 to 127, and 0 for a
    // timeout of 1 to 60000. 90 3C lacks its velocity byte and F0 01 02 lacks the closing F7, so
    // both count as unfinished messages.
    const Case cases[] = {
        {{identify}, "--identify demande --out NOM et --in NOM"},
        {{identify, out, Loopback}, "--identify demande --out NOM et --in NOM"},
        {{identify, out, Loopback, in, Loopback, QStringLiteral("--device-id"),
          QStringLiteral("128")},
         "--device-id attend un nombre de 0 à 127, pas « 128 »"},
        {{identify, out, Loopback, in, Loopback, QStringLiteral("--timeout"), QStringLiteral("0")},
         "--timeout attend un nombre de 1 à 60000"},
        {{identify, out, Loopback, in, Loopback, QStringLiteral("--timeout"), QStringLiteral("un")},
         "pas « un »"},
        {{identify, out, QStringLiteral("Nulle part"), in, Loopback},
         "sortie MIDI inconnue : « Nulle part »"},
        {{identify, out, Loopback, in, QStringLiteral("Nulle part")},
         "entrée MIDI inconnue : « Nulle part »"},
        {{identify, out, Loopback, in, Loopback, QStringLiteral("extra")},
         "argument inattendu « extra »"},
        {{identify, monitor, Loopback}, "une seule commande à la fois, --identify ou --monitor"},
        {{monitor, Loopback, Loopback, Loopback}, "une ou deux entrées"},
        {{monitor, QStringLiteral("Nulle part")}, "entrée MIDI inconnue : « Nulle part »"},
        {{monitor, Loopback, QStringLiteral("--filter"), QStringLiteral("clock,notes")},
         "--filter attend clock, sensing, cc ou pc, séparés par des virgules, pas « notes »"},
        {{monitor, Loopback, QStringLiteral("--count"), QStringLiteral("3")},
         "« --count » ne sert pas à --monitor"},
        {{monitor, Loopback, QStringLiteral("--bogus")}, "option inconnue « --bogus »"},
        {{send, Loopback}, "octets mal écrits : aucun octet à envoyer"},
        {{send, Loopback, QStringLiteral("90 3C")}, "octets mal écrits : le message 90 3C"},
        {{send, Loopback, QStringLiteral("F0 01 02")}, "n'est pas terminé par F7"},
        {{send, QStringLiteral("Nulle part"), QStringLiteral("90 3C 40")},
         "sortie MIDI inconnue : « Nulle part »"},
        {{send}, "--send demande le nom d'une sortie MIDI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        // No steps are given, so ToolRun starts no timer and applies no time limit. A case added
        // here must end by itself, as one that began to listen would block the test.
        const ToolResult r = ToolRun().Run(c.arguments);
        EXPECT_EQ(r.status, ExitUsage);
        // Only a part of the message is compared, which lets the rest of the wording change. The
        // table holds UTF-8 text with accents and French quotation marks, hence fromUtf8.
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.error))) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("sonvedra : "))) << r.err.toStdString();
    }
}

// WantsCommandLine looks at the whole argument list, program name included, and needs no device,
// so this test does without the fixture.
TEST(ToolCli, WantedForItsOwnOptionsOnly) {
    struct Case {
        QStringList arguments;
        bool wanted;
    };
    // An option counts with its value attached, as in --monitor=A, but a longer word that merely
    // begins like one, --sender, does not. The first element is the program's name and is skipped
    // even when it reads --send.
    const Case cases[] = {
        {{QStringLiteral("sonvedra"), QStringLiteral("--identify")}, true},
        {{QStringLiteral("sonvedra"), QStringLiteral("--monitor=A")}, true},
        {{QStringLiteral("sonvedra"), QStringLiteral("--send"), QStringLiteral("A")}, true},
        {{QStringLiteral("sonvedra"), QStringLiteral("--monitor"), QStringLiteral("--json")}, true},
        {{QStringLiteral("sonvedra"), QStringLiteral("--sender")}, false},
        {{QStringLiteral("--send")}, false}, // the program's own name
        {{QStringLiteral("sonvedra")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(WantsCommandLine(c.arguments), c.wanted);
    }
}

} // namespace
