// The program when its JACK server goes: stopped, killed, or frozen so that it no longer
// answers; while an integrity run goes on and while the main window has its ports open. And two
// instances of the program on one server, each seeing the other's ports as a device of its own.
#include <signal.h>

#include <QKeyEvent>
#include <QProcess>
#include <QRegularExpression>
#include <optional>

#include "JackWindowFixture.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/jack/JackMidiBackend.h"
#include "support/JackCable.h"
#include "support/JackPeer.h"

using namespace sonvedra;
using namespace sonvedra::testing;
using sonvedra::platform::MMSYSERR_NOERROR;

namespace {

enum class End { Stop, Kill, Freeze, FreezeThenTerm };

// One way a server goes. A frozen server gets back its processor after the check, for its
// clients to close.
void EndServer(JackServer& server, End how) {
    switch (how) {
    case End::Stop: server.Stop(); break;
    case End::Kill: server.Kill(); break;
    case End::Freeze:
    case End::FreezeThenTerm: server.Freeze(true); break;
    }
}

bool WaitFinished(QProcess& p, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (p.state() != QProcess::NotRunning && clock.elapsed() < ms) {
        QCoreApplication::processEvents();
        p.waitForFinished(20);
    }
    return p.state() == QProcess::NotRunning;
}

class ServerEndJackTest : public JackWindowFixture {};

// The run ends by itself with a verdict naming the device when the server goes or stops
// answering, and SIGTERM ends it at once whatever the server does.
TEST_F(ServerEndJackTest, AnIntegrityRunEndsWhenItsServerGoes) {
    const struct {
        const char* what;
        End how;
        int status;      // the program's exit status
        const char* out; // the start of its verdict
    } cases[] = {
        {"stopped", End::Stop, 2, "Test d'intégrité : ERREUR (l'appareil « "},
        {"killed", End::Kill, 2, "Test d'intégrité : ERREUR (l'appareil « "},
        // Nothing comes back for a second before the cycles' stop counts as the server's end:
        // to the run, the loop lost what was on the way.
        // (A run that saw xruns before says it cannot judge, status 3, the same loss.)
        {"frozen", End::Freeze, 1, "Test d'intégrité : ÉCHEC ("},
        {"frozen, then SIGTERM", End::FreezeThenTerm, 4, "Test d'intégrité : INTERROMPU"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JackServer server("run" + std::to_string(round++));
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ScopedJackDefaultServer env(server.Name());
        auto cable = std::make_unique<JackCable>(ClientName("EndCable"));
        ASSERT_EQ(cable->Error(), "");
        QProcess run;
        run.start(QStringLiteral(SONVEDRA_EXECUTABLE),
                  {QStringLiteral("--integrity-test"), QStringLiteral("--out"),
                   QString::fromStdString(cable->InName()), QStringLiteral("--in"),
                   QString::fromStdString(cable->OutName()), QStringLiteral("--count"),
                   QStringLiteral("100000000"), QStringLiteral("--pace"), QStringLiteral("max")});
        ASSERT_TRUE(run.waitForStarted(5000));
        ASSERT_TRUE(PumpUntil([&] { return cable->Passed() > 2000; }, 20000))
            << "the run did not start: " << run.readAllStandardError().toStdString();
        EndServer(server, c.how);
        if (c.how == End::FreezeThenTerm) run.terminate();
        // A frozen server is taken as gone once its cycles have stopped for some seconds.
        const bool ended = WaitFinished(run, 20000);
        if (c.how == End::Freeze || c.how == End::FreezeThenTerm) server.Freeze(false);
        if (!ended) {
            run.kill();
            run.waitForFinished(5000);
        }
        EXPECT_TRUE(ended) << "the run went on after the server's end";
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        const bool unjudged = c.how == End::Freeze && run.exitCode() == 3 &&
                              out.contains(QStringLiteral("NON CONCLUANT ("));
        if (!unjudged) {
            EXPECT_EQ(run.exitCode(), c.status) << out.toStdString();
            EXPECT_TRUE(out.contains(QString::fromUtf8(c.out))) << out.toStdString();
        }
        cable.reset();
    }
}

// A server that stops answering holds a list of devices for one bound, said once on standard
// error, not for one bound per list and per try; the other services are listed all the same.
TEST_F(ServerEndJackTest, TheListsOfAFrozenServerEndAndSaySo) {
    JackServer server("frozenlist");
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    ScopedJackDefaultServer env(server.Name());
    server.Freeze(true);
    QProcess list;
    list.start(QStringLiteral(SONVEDRA_EXECUTABLE), {QStringLiteral("--list-devices")});
    ASSERT_TRUE(list.waitForStarted(5000));
    const bool ended = WaitFinished(list, 20000);
    server.Freeze(false);
    if (!ended) {
        list.kill();
        list.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "the list waited on the frozen server";
    const QString out = QString::fromUtf8(list.readAllStandardOutput());
    const QString err = QString::fromUtf8(list.readAllStandardError());
    EXPECT_EQ(list.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(out.count(QStringLiteral("Sonvedra Loopback")), 2) << out.toStdString();
    EXPECT_EQ(err.count(QStringLiteral("le serveur JACK ne répond pas")), 1) << err.toStdString();
}

// The ports close and say so, a send is not taken for sent, "Quitter" quits; the lists then
// offer the ports of a server started anew.
TEST_F(ServerEndJackTest, TheWindowLetsGoOfAServerThatStopsAndFindsTheNextOne) {
    JackServer server("window");
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    ScopedJackDefaultServer env(server.Name());
    auto peer = std::make_unique<JackPeer>(ClientName("WindowPeer"));
    ASSERT_EQ(peer->Error(), "");
    StartOnJack();
    Choose(ui->cbMIDIIn1, peer->OutName());
    Choose(ui->cbMIDIOut, peer->InName());
    auto* in = Find<TGradientLabel>("shMidiIn1");
    auto* out = Find<TGradientLabel>("shMidiOut");
    ASSERT_EQ(in->Hint(), "Port MidiIn1 ouvert");
    ASSERT_EQ(out->Hint(), "Port MidiOut ouvert");

    server.Stop();
    EXPECT_TRUE(PumpUntil(
        [&] { return in->Hint() == "Port MidiIn1 fermé" && out->Hint() == "Port MidiOut fermé"; },
        5000))
        << in->Hint().toStdString() << ", " << out->Hint().toStdString();
    const int32_t sent = MidiOutCount;
    ui->btnSendData1->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(MidiOutCount, sent) << "a send to a closed port counted as sent";
    EXPECT_FALSE(LastLine().startsWith("[Midi-Out] - ")) << LastLine().toStdString();
    peer.reset();

    ASSERT_TRUE(server.Start(&error)) << error;
    JackPeer fresh(ClientName("FreshPeer"));
    ASSERT_EQ(fresh.Error(), "");
    QKeyEvent f4(QEvent::KeyPress, Qt::Key_F4, Qt::NoModifier); // a list is read afresh
    QCoreApplication::sendEvent(ui->cbMIDIOut, &f4);            // when it opens
    ui->cbMIDIOut->hidePopup();
    EXPECT_GE(ui->cbMIDIOut->findText(QString::fromStdString(fresh.InName()), Qt::MatchContains), 0)
        << "the new server's port is not offered";

    QElapsedTimer clock;
    clock.start();
    ui->ActAppClose->trigger();
    EXPECT_TRUE(PumpUntil([&] { return !window->isVisible(); }, 5000)) << "\"Quitter\" hung";
}

// Each instance of the program lists the other's ports and reaches them: PipeWire gives both
// clients the name asked for, and the second one's ports names the first one's already have.
TEST_F(ServerEndJackTest, TwoInstancesListEachOthersPortsAndReachThem) {
    JackPeer peer(ClientName("TwoPeer"));
    ASSERT_EQ(peer.Error(), "");
    // The other instance joins first, so that ours is the one whose name is taken.
    QProcess other;
    other.start(QStringLiteral(SONVEDRA_EXECUTABLE),
                {QStringLiteral("--monitor"), QString::fromStdString(peer.OutName())});
    ASSERT_TRUE(other.waitForStarted(5000));
    ASSERT_TRUE(PumpUntil([&] { return peer.OutConnections().size() == 1; }, 10000))
        << other.readAllStandardError().toStdString();
    const std::string theirs = peer.OutConnections()[0];

    std::vector<std::unique_ptr<platform::MidiBackend>> jack;
    jack.push_back(platform::CreateJackBackend());
    auto backend = jack.front().get();
    // Ours: an input on the peer too.
    std::unique_ptr<platform::BackendInput> mine;
    struct Sink : platform::MidiInputSink {
        void OnBytes(const uint8_t*, std::size_t) noexcept override {}
    } sink;
    const auto inputs = backend->Inputs();
    const auto peerOut = std::find_if(inputs.begin(), inputs.end(),
                                      [&](const auto& p) { return p.name == peer.OutName(); });
    ASSERT_NE(peerOut, inputs.end());
    ASSERT_EQ(backend->OpenInput(peerOut->key, sink, mine), MMSYSERR_NOERROR);
    ASSERT_TRUE(PumpUntil([&] { return peer.OutConnections().size() == 2; }, 5000));
    std::string ours;
    for (const auto& p : peer.OutConnections())
        if (p != theirs) ours = p;
    EXPECT_NE(ours, theirs) << "two instances, one name for their ports";

    // We see theirs, not ours, and what we send them reaches them.
    std::vector<std::string> offered;
    for (const auto& p : backend->Outputs())
        offered.push_back(p.name);
    EXPECT_NE(std::find(offered.begin(), offered.end(), theirs), offered.end())
        << "the other instance's input is not offered";
    EXPECT_EQ(std::find(offered.begin(), offered.end(), ours), offered.end())
        << "our own input is offered as a device";
    std::unique_ptr<platform::BackendOutput> toThem;
    const auto outputs = backend->Outputs();
    const auto target = std::find_if(outputs.begin(), outputs.end(),
                                     [&](const auto& p) { return p.name == theirs; });
    ASSERT_NE(target, outputs.end());
    ASSERT_EQ(backend->OpenOutput(target->key, toThem), MMSYSERR_NOERROR);
    const uint8_t note[] = {0x90, 0x3C, 0x40};
    ASSERT_EQ(toThem->Send(note, sizeof note), MMSYSERR_NOERROR);
    QByteArray seen;
    EXPECT_TRUE(PumpUntil(
        [&] {
            other.waitForReadyRead(10);
            seen += other.readAllStandardOutput();
            return seen.contains("[MIDI-In1] - 90 3C 40 (Note On)");
        },
        5000))
        << seen.toStdString();

    // They see ours.
    QProcess list;
    list.start(QStringLiteral(SONVEDRA_EXECUTABLE), {QStringLiteral("--list-devices")});
    ASSERT_TRUE(list.waitForFinished(10000));
    const QString listed = QString::fromUtf8(list.readAllStandardOutput());
    EXPECT_TRUE(listed.contains(QString::fromStdString(ours))) << listed.toStdString();
    EXPECT_TRUE(listed.contains(QString::fromStdString(theirs))) << listed.toStdString();

    toThem.reset();
    mine.reset();
    other.terminate();
    EXPECT_TRUE(other.waitForFinished(5000));
}

} // namespace
