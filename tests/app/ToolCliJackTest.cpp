// The command line's device tools over a private JACK server: --identify against a peer that
// answers as three devices behind a merge and against one that keeps silent, and --monitor
// writing the log's own line for every kind of message on two inputs.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "ToolCommand.h"
#include "app/IdentityReply.h"
#include "app/IntegrityCli.h"
#include "app/LogLines.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/jack/JackMidiBackend.h"
#include "support/JackOnPipeWire.h"
#include "support/JackPeer.h"
#include "support/JackServer.h"
#include "support/ReceivedLineCases.h"
#include "support/ScriptService.h"
#include "support/TestMessages.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

using Bytes = std::vector<uint8_t>;

// The process id keeps the names apart when several test processes use the same server.
std::string PeerName(const char* role) {
    return std::string("Tool") + role + "-" + std::to_string(getpid());
}
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Three devices behind a merge, all answering "7F": a one-byte manufacturer id, a three-byte
// one, and the reply seen in the field that leaves out its device id.
const std::vector<Bytes> MergedReplies = {
    {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x41, 0x0E, 0x02, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0xF7},
    {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x20, 0x29, 0x61, 0x00, 0x04, 0x00, 0x31, 0x2E, 0x30, 0x32,
     0xF7},
    {0xF0, 0x7E, 0x06, 0x02, 0x3E, 0x0E, 0x00, 0x0B, 0x00, 0x32, 0x2E, 0x33, 0x33, 0xF7},
};

// The bytes of a line as the monitor shows them: on PipeWire a Note On of velocity 0 arrives
// as a Note Off of velocity 64.
QString AsDelivered(const QString& text) {
    // When the server delivers the message unchanged, the text needs no rewriting.
    if (!NoteOnZeroArrivesAsNoteOff()) return text;
    // 91 3C 00 becomes 81 3C 40: the channel digit and the key are kept, and 40 is velocity 64 in
    // hexadecimal. The pattern needs a last byte of 00, so other Note Ons stay as they are.
    QString shown = text;
    static const QRegularExpression noteOnZero(
        QStringLiteral(R"(\b9([0-9A-F]) ([0-7][0-9A-F]) 00\b)"));
    return shown.replace(noteOnZero, QStringLiteral("8\\1 \\2 40"));
}

// A loaded machine may make the server lose a cycle: that is all these lines may say.
void ExpectOnlyLosses(const QStringList& lines) {
    for (const QString& line : lines)
        EXPECT_TRUE(line.contains(QStringLiteral("le transport a perdu des données")))
            << line.toStdString();
}

// Gives each test a device service whose only backend is JACK, on a server obtained through
// JackServer::Shared. The peers are local to the test bodies, so they are gone before TearDown
// removes the service.
class ToolCliJackTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // server; the reason is printed.
        ASSERT_NE(JackServer::Shared(&why), nullptr) << why;
        // Filled with push_back because a unique_ptr cannot be copied out of an initializer list.
        std::vector<std::unique_ptr<platform::MidiBackend>> jack;
        jack.push_back(platform::CreateJackBackend());
        service_.emplace(std::make_unique<platform::DeviceService>(std::move(jack)));
    }
    void TearDown() override { service_.reset(); }

    // Optional, so that the service is built only once the server is known to be there, and can be
    // taken down explicitly.
    std::optional<ScopedService> service_;
};

// The peer plays both ends: the command sends its request to the peer's input and listens to the
// peer's output. The printed report is checked first, then the JSON file written by the same run.
TEST_F(ToolCliJackTest, IdentifyReadsEveryReplyOfAMerge) {
    JackPeer peer(PeerName("Merge"));
    ASSERT_EQ(peer.Error(), "");
    QTemporaryDir dir;
    const QString json = dir.filePath(QStringLiteral("identity.json"));
    // Names of the command's ports are seen from the peer, which is why --out takes the peer's
    // input and --in its output. The step returns false until the six bytes of the request, F0 7E
    // 7F 06 01 F7, have arrived, and only then sends the replies.
    const ToolResult r =
        ToolRun().Run({QStringLiteral("--identify"), QStringLiteral("--out"), Q(peer.InName()),
                       QStringLiteral("--in"), Q(peer.OutName()), QStringLiteral("--json"), json},
                      {[&](const ToolResult&) {
                          // The devices answer once the request is in.
                          if (peer.ReceivedCount() < 6) return false;
                          EXPECT_TRUE(peer.SendAll(MergedReplies));
                          return true;
                      }});
    EXPECT_EQ(r.status, ExitClean) << r.err.toStdString();
    // No device id was given, so the request goes out with 7F, which addresses all devices.
    EXPECT_EQ(peer.Received(), IdentityRequest(0x7F));

    std::vector<TIdentityReply> expected;
    // Every entry of MergedReplies has to be readable as an identity reply, including the one
    // without a device id, since the result is dereferenced directly.
    for (const Bytes& b : MergedReplies)
        expected.push_back(*ReadIdentityReply(b.data(), b.size()));
    EXPECT_EQ(r.out, IdentityReportText(expected) + QLatin1Char('\n'));
    // The expected text above comes from IdentityReportText itself, so an error in that function
    // would pass unnoticed there. These fragments check the actual wording. The software version
    // 32 2E 33 33 is also ASCII for 2.33.
    for (const char* part : {"Réponse 1 sur 3", "Fabricant : 41 (Roland Corporation)",
                             "Réponse 2 sur 3", "Fabricant : 00 20 29 (Focusrite/Novation)",
                             "Réponse 3 sur 3", "Fabricant : 3E (Waldorf Electronics GmbH)",
                             "Version du logiciel : 32 2E 33 33 « 2.33 »"})
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(part))) << part;
    // The first two replies comply. In the third, 06 02 follows 7E directly, where the device id
    // belongs.
    EXPECT_EQ(r.out.count(QStringLiteral("Conformité : conforme")), 2);
    EXPECT_TRUE(r.out.contains(
        QStringLiteral("Conformité : non conforme (l'octet du numéro d'appareil manque)")));

    QFile file(json);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(report.value(QStringLiteral("request")).toString(),
              QStringLiteral("F0 7E 7F 06 01 F7"));
    const QJsonArray replies = report.value(QStringLiteral("replies")).toArray();
    ASSERT_EQ(replies.size(), 3);
    // toInt(-1) also turns a missing deviceId into -1, which is how the third reply is told apart
    // from the second, whose device id really is 0.
    const int devices[] = {0x10, 0x00, -1};
    const char* ids[] = {"41", "00 20 29", "3E"};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject o = replies[i].toObject();
        SCOPED_TRACE(i);
        EXPECT_EQ(o.value(QStringLiteral("deviceId")).toInt(-1), devices[i]);
        EXPECT_EQ(o.value(QStringLiteral("manufacturerId")).toString(), QLatin1String(ids[i]));
        // Only the last of the three fails to comply.
        EXPECT_EQ(o.value(QStringLiteral("compliant")).toBool(), i < 2);
    }
    // The member code is sent low byte first, so 04 00 reads as 4. The revision bytes 31 2E 30 32
    // are ASCII for 1.02.
    EXPECT_EQ(replies[1].toObject().value(QStringLiteral("member")).toInt(), 4);
    EXPECT_EQ(replies[1].toObject().value(QStringLiteral("revisionText")).toString(),
              QStringLiteral("1.02"));
}

TEST_F(ToolCliJackTest, IdentifyWithoutAnswerSaysSoAndExitsOne) {
    JackPeer peer(PeerName("Silent"));
    ASSERT_EQ(peer.Error(), "");
    // With "-" as its file, the JSON goes to standard output, where it is parsed below, and the
    // message about the missing answer goes to standard error. There are no steps: the command has
    // to end by itself after 200 ms.
    const ToolResult r =
        ToolRun().Run({QStringLiteral("--identify"), QStringLiteral("--out"), Q(peer.InName()),
                       QStringLiteral("--in"), Q(peer.OutName()), QStringLiteral("--device-id"),
                       QStringLiteral("0x10"), QStringLiteral("--timeout"), QStringLiteral("200"),
                       QStringLiteral("--json"), QStringLiteral("-")});
    EXPECT_EQ(r.status, ExitNotClean);
    // The device id given on the command line replaces 7F in the request.
    EXPECT_EQ(peer.Received(), (Bytes{0xF0, 0x7E, 0x10, 0x06, 0x01, 0xF7}));
    EXPECT_EQ(r.err, QStringLiteral("sonvedra : aucune réponse\n"));
    const QJsonObject report = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(report.value(QStringLiteral("request")).toString(),
              QStringLiteral("F0 7E 10 06 01 F7"));
    // The report is still written in full when nobody answers, with an empty list.
    EXPECT_TRUE(report.value(QStringLiteral("replies")).toArray().isEmpty());
    EXPECT_EQ(report.value(QStringLiteral("timeoutMs")).toInt(), 200);

    // Other traffic that comes back is no reply either.
    const ToolResult text = ToolRun().Run(
        {QStringLiteral("--identify"), QStringLiteral("--out"), Q(peer.InName()),
         QStringLiteral("--in"), Q(peer.OutName()), QStringLiteral("--timeout"),
         QStringLiteral("300")},
        {[&](const ToolResult&) {
            // The peer has kept the six bytes of the first run's request, so the second request is
            // complete at 12.
            if (peer.ReceivedCount() < 12) return false;
            // The request itself coming back, a Note On, and a system-exclusive message that does
            // not start with 7E: none of them is an identity reply, so the command must wait out
            // its time.
            EXPECT_TRUE(peer.SendAll(
                {IdentityRequest(0x7F), {0x90, 0x3C, 0x40}, {0xF0, 0x43, 0x10, 0x4C, 0x00, 0xF7}}));
            return true;
        }});
    EXPECT_EQ(text.status, ExitNotClean);
    // Without --json the same statement goes to standard output, as the result of the command.
    EXPECT_EQ(text.out, QStringLiteral("aucune réponse\n"));
}

// Sends each case on its peer, one at a time (two inputs are drained apart), and waits for
// the monitor's line before the next.
std::vector<ToolRun::Step> SendEach(const std::vector<ReceivedLineCase>& cases,
                                    JackPeer* const (&peers)[2], int& sent) {
    // The steps keep references to the cases and to the counter, so both must outlive the run.
    std::vector<ToolRun::Step> steps;
    // A message sent before the monitor has connected to both peers would be lost, and the wait
    // for its line would not end.
    steps.push_back([peers](const ToolResult&) { // both inputs connected
        return !peers[0]->OutConnections().empty() && !peers[1]->OutConnections().empty();
    });
    for (const auto& c : cases) {
        steps.push_back([&c, peers, &sent](const ToolResult&) {
            EXPECT_TRUE(peers[c.input]->Send(c.bytes));
            ++sent;
            return true;
        });
        // The counter runs over all the cases, so after the third send this waits for at least
        // three lines in total. That fixes the order of the output even though the messages arrive
        // on two inputs.
        steps.push_back(
            [&sent](const ToolResult& r) { return r.OutLines().size() >= qsizetype(sent); });
    }
    // The monitor runs until it is interrupted, so the list has to end with this step.
    steps.push_back(Interrupt);
    return steps;
}

TEST_F(ToolCliJackTest, MonitorWritesTheLogsLineForEveryKind) {
    JackPeer one(PeerName("In1")), two(PeerName("In2"));
    ASSERT_EQ(one.Error(), "");
    ASSERT_EQ(two.Error(), "");
    // The index is the input field of a case: 0 is the first port on the command line, shown as
    // MIDI-In1, and 1 the second.
    JackPeer* const peers[2] = {&one, &two};
    int sent = 0;
    const auto& cases = ReceivedLineCases();
    const ToolResult r =
        ToolRun().Run({QStringLiteral("--monitor"), Q(one.OutName()), Q(two.OutName())},
                      SendEach(cases, peers, sent));
    EXPECT_EQ(r.status, ExitClean) << r.err.toStdString();
    // Anything else on standard error is a failure, but a lost cycle is tolerated.
    ExpectOnlyLosses(r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    QStringList expected;
    // The lines are rewritten the way the server delivers the messages before they are compared.
    for (const auto& c : cases)
        expected << AsDelivered(QString::fromLatin1(c.line));
    EXPECT_EQ(r.OutLines(), expected);
}

TEST_F(ToolCliJackTest, MonitorFiltersStampsAndWritesJson) {
    JackPeer one(PeerName("Opts1")), two(PeerName("Opts2"));
    ASSERT_EQ(one.Error(), "");
    ASSERT_EQ(two.Error(), "");
    JackPeer* const peers[2] = {&one, &two};
    // Each kind the filter names, then a note that shows: the filtered ones never do.
    const std::vector<ReceivedLineCase> filtered = {
        {0, {0xF8}, ""},
        {0, {0xFE}, ""},
        {0, {0xB0, 0x07, 0x64}, ""},
        {1, {0xC2, 0x05}, ""},
        {1, {0x91, 0x3C, 0x40}, "[MIDI-In2] - 91 3C 40 (Note On)"},
    };
    int sent = 0;
    std::vector<ToolRun::Step> steps = {
        [&](const ToolResult&) {
            return !one.OutConnections().empty() && !two.OutConnections().empty();
        },
        [&](const ToolResult&) {
            // These are sent in one go, without waiting after each, because the filtered ones
            // produce no line to wait for. The note comes last and its line ends the wait.
            for (const auto& c : filtered)
                EXPECT_TRUE(peers[c.input]->Send(c.bytes));
            return true;
        },
        [&](const ToolResult& r) { return !r.OutLines().isEmpty(); },
        Interrupt,
    };
    const ToolResult f =
        ToolRun().Run({QStringLiteral("--monitor"), Q(one.OutName()), Q(two.OutName()),
                       QStringLiteral("--filter"), QStringLiteral("clock,sensing,cc,pc"),
                       QStringLiteral("--timestamps")},
                      steps);
    EXPECT_EQ(f.status, ExitClean);
    // Exactly one line means that none of the four filtered messages was shown. It also has to
    // hold before the first line is read below.
    ASSERT_EQ(f.OutLines().size(), 1) << f.out.toStdString();
    // The time depends on the run, so only its form is checked: hours, minutes, seconds and three
    // digits of milliseconds.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral(R"(^\[\d\d:\d\d:\d\d:\d\d\d\] \[MIDI-In2\] - 91 3C 40 \(Note On\)$)"))
            .match(f.OutLines()[0])
            .hasMatch())
        << f.out.toStdString();

    // Without a filter, clock and active sensing show as well; JSON says what the line says.
    const std::vector<ReceivedLineCase> shown = {
        {0, {0xF8}, ""},
        {0, {0xFE}, ""},
        {1, {0x90, 0x3C, 0x00}, ""},
        {0, {0xF0, 0x01, 0x02, 0x03, 0xF7}, ""},
    };
    // The assignment hands over the counter itself, starting at 0. The line texts of these cases
    // are empty because the JSON fields are compared instead.
    const ToolResult j = ToolRun().Run(
        {QStringLiteral("--monitor"), Q(one.OutName()), Q(two.OutName()), QStringLiteral("--json")},
        SendEach(shown, peers, sent = 0));
    EXPECT_EQ(j.status, ExitClean);
    const QStringList lines = j.OutLines();
    // Fatal, as the loop below reads four lines by index.
    ASSERT_EQ(lines.size(), 4) << j.out.toStdString();
    struct Want {
        const char* port;
        int input;
        const char* bytes;
        const char* name;
    };
    // The port fields of the table point into these strings, which therefore have to live as long
    // as the table does.
    const std::string ports[2] = {one.OutName(), two.OutName()};
    // A Note On of velocity 0 is named Note Off while its bytes stay 90 3C 00. The same name fits
    // when the server delivers it as 80 3C 40, so only the bytes go through AsDelivered.
    const Want want[] = {{ports[0].c_str(), 1, "F8", "Timing Clock"},
                         {ports[0].c_str(), 1, "FE", "Active Sensing"},
                         {ports[1].c_str(), 2, "90 3C 00", "Note Off"},
                         {ports[0].c_str(), 1, "F0 01 02 03 F7", "System Exclusive"}};
    qint64 last = -1;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        const QJsonObject o = QJsonDocument::fromJson(lines[i].toUtf8()).object();
        EXPECT_EQ(o.value(QStringLiteral("port")).toString(), QLatin1String(want[i].port));
        EXPECT_EQ(o.value(QStringLiteral("input")).toInt(), want[i].input);
        EXPECT_EQ(o.value(QStringLiteral("bytes")).toString(),
                  AsDelivered(QLatin1String(want[i].bytes)));
        EXPECT_EQ(o.value(QStringLiteral("name")).toString(), QLatin1String(want[i].name));
        // A missing time reads as -1, which fails the check for 0 on the first line and the
        // comparison with the previous time on the later ones.
        const qint64 t = qint64(o.value(QStringLiteral("timeUs")).toDouble(-1));
        if (i == 0) {
            EXPECT_EQ(t, 0) << "time counts from the first message";
        }
        // Equal times are allowed; only going backwards is a failure.
        EXPECT_GE(t, last);
        last = t;
    }
}

TEST_F(ToolCliJackTest, MonitorReportsTransportLossesAsTheyHappenAndGoesOn) {
    if (UsePipeWire())
        GTEST_SKIP() << "PipeWire tells the other clients no xrun when one client stalls "
                        "its cycle";
    JackPeer peer(PeerName("Xrun"));
    ASSERT_EQ(peer.Error(), "");
    // The order of the steps is the point of the test. The loss must be reported while the monitor
    // is still running, and only then is the note sent, so its line proves that monitoring goes on
    // after a loss.
    const ToolResult r = ToolRun().Run(
        {QStringLiteral("--monitor"), Q(peer.OutName())},
        {[&](const ToolResult&) { return !peer.OutConnections().empty(); },
         [&](const ToolResult&) {
             peer.StallNextCycle(std::chrono::milliseconds(200)); // an xrun for every client
             return true;
         },
         [](const ToolResult& sofar) {
             return sofar.err.contains(QStringLiteral("le transport a perdu des données"));
         },
         [&](const ToolResult&) {
             return peer.Send({0x90, 0x3C, 0x40});
         },
         [](const ToolResult& sofar) { return !sofar.OutLines().isEmpty(); }, Interrupt});
    EXPECT_EQ(r.status, ExitClean);
    // The message names the input and its device. What follows the opening parenthesis is left
    // unchecked.
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("sonvedra : MIDI In 1 (« ") + Q(peer.OutName()) +
                                 QStringLiteral(" ») : le transport a perdu des données (")))
        << r.err.toStdString();
    EXPECT_EQ(r.OutLines(), QStringList{QStringLiteral("[MIDI-In1] - 90 3C 40 (Note On)")});
}

TEST_F(ToolCliJackTest, MonitorEndsWithTwoWhenItsInputGoesAway) {
    JackPeer peer(PeerName("Gone"));
    ASSERT_EQ(peer.Error(), "");
    const QString name = Q(peer.OutName());
    // There is no interrupt among the steps, so the command has to notice the loss of its input
    // and end by itself.
    const ToolResult r =
        ToolRun().Run({QStringLiteral("--monitor"), name}, {[&](const ToolResult&) {
                          // Closing before the monitor has connected would test a port that was
                          // never there, not one that goes away.
                          if (peer.OutConnections().empty()) return false;
                          peer.Close(); // its port, our device, goes
                          return true;
                      }});
    EXPECT_EQ(r.status, ExitUsage);
    QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // takeLast() needs a list that is not empty.
    ASSERT_FALSE(lines.isEmpty());
    // The statement about the lost input must come last. It is taken off the list, and whatever
    // came before it may only report lost data.
    EXPECT_EQ(lines.takeLast(),
              QStringLiteral("sonvedra : l'entrée MIDI « %1 » a disparu").arg(name));
    ExpectOnlyLosses(lines);
}

TEST_F(ToolCliJackTest, SendEndsOnceALongBlockHasLeftWhole) {
    // MIDI sends 31250 bits per second and 10 bits per byte, so 3125 bytes per second: 4000 bytes
    // take 1.28 s.
    JackPeer peer(PeerName("Send"), true); // a cable: 4000 bytes take 1.3 s to leave
    ASSERT_EQ(peer.Error(), "");
    const Bytes block = TestSysex(4000);
    const Bytes after{0x90, 0x3C, 0x40};
    // One argument per message, written as text. The short note after the block shows that the
    // order is kept and that the end of the block did not get lost.
    const QStringList text{BytesText(block.data(), block.size()),
                           BytesText(after.data(), after.size())};
    const ToolResult r =
        ToolRun().Run(QStringList{QStringLiteral("--send"), Q(peer.InName())} + text);
    EXPECT_EQ(r.status, ExitClean) << r.err.toStdString();
    // Had the command ended before the block left, closing the output would have cut it.
    Bytes expected = block;
    expected.insert(expected.end(), after.begin(), after.end());
    // The last bytes may reach the peer a little after the command has ended, so the comparison
    // waits for the full count, for up to five seconds.
    ASSERT_TRUE(peer.WaitReceived(expected.size(), std::chrono::seconds(5)));
    EXPECT_EQ(peer.Received(), expected);
}

} // namespace
