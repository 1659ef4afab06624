// The port classes over a private JACK server: a peer client plays into TMidiInput's device and
// listens to TMidiOutput's, through the JACK backend and the service, as in real use.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PortRoundTrip.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/jack/JackMidiBackend.h"
#include "support/JackOnPipeWire.h"
#include "support/JackPeer.h"
#include "support/JackServer.h"
#include "support/ScriptService.h"
#include "support/TestFiles.h"
#include "support/TestMessages.h"

namespace sonvedra::testing {
namespace {

using namespace platform;
using Bytes = std::vector<uint8_t>;
using sonvedra::testing::NumberedNotes;

Bytes Block(std::size_t size, bool ended = true) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = uint8_t((i * 7 + 3) & 0x7F);
    b.front() = 0xF0;
    if (ended) b.back() = 0xF7;
    return b;
}

std::string PeerName(const char* role) {
    return std::string(role) + "-" + std::to_string(getpid());
}

// The service sees the JACK backend alone; devices are the peer's ports.
class JackRig {
public:
    JackRig() {
        if (!JackServer::Shared(&why_)) return;
        // A name of this process's own: libjack's client sockets are named after the client.
        peer_ = std::make_unique<JackPeer>("PortsPeer-" + std::to_string(getpid()));
        if (!peer_->Error().empty()) {
            why_ = peer_->Error();
            return;
        }
        std::vector<std::unique_ptr<MidiBackend>> jack;
        jack.push_back(CreateJackBackend());
        scoped_.emplace(std::make_unique<DeviceService>(std::move(jack)));
        output_ = std::make_unique<TMidiOutput>();
        output_->SetProductName(peer_->InName());
        ready_ = output_->Open();
        if (!ready_)
            why_ = "output to the peer did not open, code " + std::to_string(output_->Error());
    }
    ~JackRig() {
        output_.reset();
        scoped_.reset(); // our client leaves before the peer
        peer_.reset();
    }

    bool Ready() const { return ready_; }
    std::string Why() const { return why_; }
    bool NoteOnZeroAsNoteOff() const { return NoteOnZeroArrivesAsNoteOff(); }
    void Select(TMidiInput& in) { in.SetProductName(peer_->OutName()); }
    TMidiOutput& Output() { return *output_; }
    void SendToInput(const std::vector<uint8_t>& message) {
        ASSERT_TRUE(peer_->Send(message)) << "the peer's queue is full";
    }
    JackPeer& Peer() { return *peer_; }

private:
    std::string why_;
    std::unique_ptr<JackPeer> peer_;
    std::optional<ScopedService> scoped_;
    std::unique_ptr<TMidiOutput> output_;
    bool ready_ = false;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Jack, PortRoundTrip, JackRig);

// What TMidiOutput sends reaches the other client whole and in order.
TEST(JackOutput, ShortMessagesAndBlocksReachThePeerInOrder) {
    JackRig rig;
    ASSERT_TRUE(rig.Ready()) << rig.Why();
    TMidiOutput& out = rig.Output();
    int done = 0;
    out.SetOnMidiOutput([&](TMidiIO*) { ++done; });
    const std::vector<uint8_t> identity = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    std::vector<uint8_t> expected = {0x90, 0x3C, 0x64, 0xC3, 0x05};
    out.NoteOn(0, 0x3C, 0x64);
    out.ProgramChange(3, 5);
    out.PutLong(identity.data(), uint16_t(identity.size()));
    expected.insert(expected.end(), identity.begin(), identity.end());
    out.NoteOff(0, 0x3C, 0x00);
    expected.insert(expected.end(), {0x80, 0x3C, 0x00});
    ASSERT_TRUE(rig.Peer().WaitReceived(expected.size()));
    EXPECT_EQ(rig.Peer().Received(), expected);
    EXPECT_TRUE(WaitWithEvents([&] { return done == 1; }));
    EXPECT_EQ(rig.Peer().Lost(), 0u);
}

// A sender that dies in the middle of a block, then whole messages from another sender into
// the same input: the cut block arrives alone, the rest whole and in the program's buffers.
TEST(JackInput, ASenderThatDiesMidBlockCostsNothingOfTheNextSendersMessages) {
    JackRig rig;
    ASSERT_TRUE(rig.Ready()) << rig.Why();
    TMidiInput in;
    rig.Select(in);
    in.SetSysexBufferSize(63999);
    in.SetSysexBufferCount(4);
    std::vector<Received> got;
    in.SetOnMidiInput([&](TMidiIO*) {
        while (auto e = in.GetMidiEvent())
            got.push_back(Copy(*e));
    });
    in.OpenAndStart();
    const auto ours = rig.Peer().OutConnections();
    ASSERT_EQ(ours.size(), 1u) << "our input is connected to the chosen port alone";

    const Bytes cut = Block(4001, false), whole = Block(65535);
    auto dying = std::make_unique<JackPeer>(PeerName("DyingPeer"));
    ASSERT_EQ(dying->Error(), "");
    ASSERT_TRUE(dying->ConnectOut(ours[0]));
    ASSERT_TRUE(WaitWithoutEvents([&] { return dying->OutConnections().size() == 1; }));
    // PipeWire reports a connection before the link carries anything: two cycles more.
    const uint32_t linked = dying->LastCycleStart();
    ASSERT_TRUE(WaitWithoutEvents(
        [&] { return dying->LastCycleStart() - linked >= 2 * dying->BufferSize(); }));
    ASSERT_TRUE(dying->Send(cut));
    ASSERT_TRUE(dying->WaitSent()); // played: what follows comes in later cycles
    dying.reset();
    rig.SendToInput({0x90, 0x3C, 0x40});
    rig.SendToInput(whole);
    ASSERT_TRUE(WaitWithEvents([&] { return got.size() >= 4; })) << got.size() << " events";
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(got[0].sysex == cut) << got[0].sysex.size() << " bytes";
    EXPECT_EQ((std::vector<uint8_t>{got[1].status, got[1].data1, got[1].data2}),
              (std::vector<uint8_t>{0x90, 0x3C, 0x40}));
    EXPECT_TRUE(got[2].sysex == Bytes(whole.begin(), whole.begin() + 63999));
    EXPECT_TRUE(got[3].sysex == Bytes(whole.begin() + 63999, whole.end()));
}

// A reset, a close and the port's end must cut a block that would hold the port for 21 s on
// a cable. The bound is generous for a cancel path that answers within one piece's time: it
// tells a cut from a wait for the whole block, it does not measure speed.
TEST(JackOutput, ResetCloseAndDestructionCutABlockPacedForACable) {
    std::string why;
    ASSERT_NE(JackServer::Shared(&why), nullptr) << why;
    JackPeer cable(PeerName("CablePeer"), true);
    ASSERT_EQ(cable.Error(), "");
    std::vector<std::unique_ptr<MidiBackend>> jack;
    jack.push_back(CreateJackBackend());
    ScopedService scoped(std::make_unique<DeviceService>(std::move(jack)));
    constexpr qint64 BoundMs = 100;
    const Bytes whole = Block(65535);

    enum class Cut { Reset, CloseWithReset, Destruction };
    for (Cut how : {Cut::Reset, Cut::CloseWithReset, Cut::Destruction}) {
        SCOPED_TRACE(int(how));
        auto out = std::make_unique<TMidiOutput>();
        out->SetProductName(cable.InName());
        ASSERT_TRUE(out->Open());
        int done = 0;
        out->SetOnMidiOutput([&](TMidiIO*) { ++done; });
        const std::size_t before = cable.ReceivedCount();
        out->PutLong(whole.data(), uint16_t(whole.size()));
        // Under way: the burst allowance has gone, the rest trickles at the cable's rate.
        ASSERT_TRUE(WaitWithoutEvents([&] { return cable.ReceivedCount() > before + 1024; }));
        QElapsedTimer clock;
        clock.start();
        switch (how) {
        case Cut::Reset:
            EXPECT_EQ(Service().midiOutReset(out->MIDIHandle()), MMSYSERR_NOERROR);
            break;
        case Cut::CloseWithReset:
            out->SetFullResetOnClose(true);
            EXPECT_TRUE(out->Close());
            break;
        case Cut::Destruction: out.reset(); break;
        }
        EXPECT_LT(clock.elapsed(), BoundMs);
        if (out) {
            EXPECT_TRUE(WaitWithEvents([&] { return done == 1; })) << "the cut block came back";
        }
        EXPECT_LT(cable.ReceivedCount(), before + 8192) << "the block was not cut";
    }
}

// A burst to a port that ends on a cable is taken at the cable's pace: the send returns once
// the message is about to go on the wire, never seconds of traffic ahead of it, so that what
// the program counts and shows as sent follows the wire.
TEST(JackOutput, ABurstToACableIsTakenAtTheCablesPace) {
    std::string why;
    ASSERT_NE(JackServer::Shared(&why), nullptr) << why;
    JackPeer cable(PeerName("PacedPeer"), true);
    ASSERT_EQ(cable.Error(), "");
    std::vector<std::unique_ptr<MidiBackend>> jack;
    jack.push_back(CreateJackBackend());
    ScopedService scoped(std::make_unique<DeviceService>(std::move(jack)));
    TMidiOutput out;
    out.SetProductName(cable.InName());
    ASSERT_TRUE(out.Open());

    // The cable's burst allowance may be ahead of the wire, and what a cycle writes before
    // the peer's cycle has recorded it.
    constexpr std::size_t Allowance = 1024 + 64;
    const auto burst = NumberedNotes(10000);
    Bytes expected;
    std::size_t ahead = 0;
    for (const auto& m : burst) {
        out.PutShort(m[0], m[1], m[2]);
        expected.insert(expected.end(), m.begin(), m.end());
        const std::size_t onWire = cable.ReceivedCount();
        ahead = std::max(ahead, expected.size() - std::min(expected.size(), onWire));
    }
    EXPECT_LE(ahead, Allowance) << "bytes reported as sent while still queued";
    ASSERT_TRUE(cable.WaitReceived(expected.size(), std::chrono::seconds(20)));
    EXPECT_EQ(cable.Received(), AsJackDelivers(expected));
}

// What was accepted goes out before the port closes: a Note Off sent just before a device
// switch or the program's end must not leave a note hanging.
TEST(JackOutput, ACloseRightAfterAHundredNoteOffsLetsThemAllArrive) {
    JackRig rig;
    ASSERT_TRUE(rig.Ready()) << rig.Why();
    TMidiOutput& out = rig.Output();
    Bytes expected;
    for (uint8_t note = 0; note < 100; ++note) {
        out.NoteOff(uint8_t(note % 16), note, 0);
        expected.insert(expected.end(), {uint8_t(0x80 | (note % 16)), note, 0});
    }
    EXPECT_TRUE(out.Close());
    ASSERT_TRUE(rig.Peer().WaitReceived(expected.size()))
        << rig.Peer().ReceivedCount() << " of " << expected.size() << " bytes arrived";
    EXPECT_EQ(rig.Peer().Received(), expected);
}

// A block longer than every receive buffer together, while the UI thread is busy: the buffers
// come back full, in order, then the rest of the block is reported lost, once.
TEST(JackInput, ASysexLargerThanTheBuffersArrivesAsWholeBuffersThenAReportedLoss) {
    JackRig rig;
    ASSERT_TRUE(rig.Ready()) << rig.Why();
    TMidiInput in;
    rig.Select(in);
    in.SetSysexBufferSize(4096);
    in.SetSysexBufferCount(4);
    std::vector<Received> got;
    int overflows = 0;
    in.SetOnMidiInput([&](TMidiIO*) {
        while (auto e = in.GetMidiEvent())
            got.push_back(Copy(*e));
    });
    in.SetOnOverflow([&](TMidiIO*) { ++overflows; });
    in.OpenAndStart();
    const uint64_t xruns = rig.Peer().Xruns();
    const Bytes big = Block(20000);
    rig.SendToInput(big);
    ASSERT_TRUE(rig.Peer().WaitSent());
    // Not drained meanwhile: every buffer is taken, and the rest of the block played, before
    // the UI thread runs (the peer's last pieces reach us a cycle after they left it).
    ASSERT_TRUE(WaitWithoutEvents([&] { return in.MessageCount() == 4; }));
    WaitWithoutEvents([] { return false; }, std::chrono::milliseconds(100));
    ASSERT_TRUE(WaitWithEvents([&] { return got.size() == 4 && overflows >= 1; }))
        << got.size() << " blocks, " << overflows << " overflows";
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto from = big.begin() + std::ptrdiff_t(i * 4096);
        EXPECT_TRUE(got[i].sysex == Bytes(from, from + 4096)) << "buffer " << i;
    }
    // Counted with the server's xruns, which a loaded machine adds: once every client has
    // heard of them, the input has one loss more than the peer has xruns.
    WaitWithEvents([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_GE(in.TransportLosses(), 1 + (rig.Peer().Xruns() - xruns))
        << "the lost tail was not counted";
    // The buffers went back: the next block arrives whole.
    const Bytes next = Block(100);
    rig.SendToInput(next);
    ASSERT_TRUE(WaitWithEvents([&] { return got.size() == 5; }));
    EXPECT_TRUE(got[4].sysex == next);
}

// A server's xrun while an input is open is told like an overflow, with its count.
TEST(JackInput, AnXrunOfTheServerIsToldAsALoss) {
    JackRig rig;
    ASSERT_TRUE(rig.Ready()) << rig.Why();
    TMidiInput in;
    rig.Select(in);
    int overflows = 0;
    in.SetOnOverflow([&](TMidiIO*) { ++overflows; });
    in.OpenAndStart();
    if (UsePipeWire())
        GTEST_SKIP() << "PipeWire tells the other clients no xrun when one client stalls "
                        "its cycle";
    const uint64_t before = in.TransportLosses();
    rig.Peer().StallNextCycle(std::chrono::milliseconds(200));
    EXPECT_TRUE(WaitWithEvents([&] { return in.TransportLosses() > before; }))
        << "the xrun was not told";
    EXPECT_GE(overflows, 1);
}

// Every port of the program is a port of one JACK client, named after the program.
TEST(JackClient, ThreeOpenPortsAreThreePortsOfOneClientInJackLsp) {
    JackRig rig;
    ASSERT_TRUE(rig.Ready()) << rig.Why();
    JackPeer second(PeerName("SecondPeer"));
    ASSERT_EQ(second.Error(), "");
    TMidiInput in1, in2;
    rig.Select(in1);
    in2.SetProductName(second.OutName());
    in1.OpenAndStart();
    in2.OpenAndStart();

    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    ASSERT_NE(server, nullptr);
    const std::string errors = ::testing::TempDir() + "jack_lsp.err";
    const std::string command = std::string("jack_lsp -s '") + server + "' 2>'" + errors + "'";
    std::vector<std::string> ours;
    bool listedThePeer = false;
    // jack_lsp is a client of its own, which a loaded machine can keep from connecting in time:
    // a listing without the peer is no listing, and is asked again, a little later.
    for (int attempt = 0; attempt < 10 && !listedThePeer; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        FILE* lsp = popen(command.c_str(), "r");
        ASSERT_NE(lsp, nullptr);
        ours.clear();
        char line[512];
        while (std::fgets(line, sizeof line, lsp)) {
            std::string port(line);
            while (!port.empty() && (port.back() == '\n' || port.back() == '\r'))
                port.pop_back();
            if (port.rfind(kJackClientName, 0) == 0) ours.push_back(port);
            listedThePeer = listedThePeer || port == second.OutName();
        }
        pclose(lsp); // its exit status says nothing here: jack_lsp may abort while it leaves
    }
    ASSERT_TRUE(listedThePeer) << "jack_lsp listed nothing in 10 tries; it said: "
                               << ReadAll(QString::fromStdString(errors)).toStdString();
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, (std::vector<std::string>{"Sonvedra:MIDI In 1", "Sonvedra:MIDI In 2",
                                              "Sonvedra:MIDI Out 1"}));
}

// The server's end while traffic flows both ways: both ports close themselves and say so,
// sends fail, nothing hangs; a server started afterwards is found and its ports open.
TEST(JackServerEnd, PortsCloseThemselvesAndANewServerIsFoundWhenListed) {
    JackServer server("ended");
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    ScopedJackDefaultServer env(server.Name());
    auto peer = std::make_unique<JackPeer>(PeerName("EndPeer"));
    ASSERT_EQ(peer->Error(), "");
    std::vector<std::unique_ptr<MidiBackend>> jack;
    jack.push_back(CreateJackBackend());
    ScopedService scoped(std::make_unique<DeviceService>(std::move(jack)));

    auto in = std::make_unique<TMidiInput>();
    auto out = std::make_unique<TMidiOutput>();
    in->SetProductName(peer->OutName());
    out->SetProductName(peer->InName());
    int inGone = 0, outGone = 0, received = 0;
    in->SetOnDeviceGone([&](TMidiIO*) { ++inGone; });
    out->SetOnDeviceGone([&](TMidiIO*) { ++outGone; });
    in->SetOnMidiInput([&](TMidiIO*) {
        while (in->GetMidiEvent())
            ++received;
    });
    in->OpenAndStart();
    ASSERT_TRUE(out->Open());
    for (uint8_t n = 0; n < 100; ++n) {
        ASSERT_TRUE(peer->Send({0x90, 0x3C, n}));
        out->NoteOn(0, 0x3C, n);
    }
    ASSERT_TRUE(WaitWithEvents([&] { return received > 0 && peer->ReceivedCount() > 0; }));
    const Bytes block = Block(65535);
    out->PutLong(block.data(), uint16_t(block.size())); // still in flight when the server goes

    server.Kill();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(WaitWithEvents([&] { return inGone == 1 && outGone == 1; }))
        << "input told " << inGone << ", output told " << outGone;
    EXPECT_LT(clock.elapsed(), 2000) << "the ports learnt of the server's end late";
    EXPECT_EQ(in->State(), MidiInputState::misClosed);
    EXPECT_EQ(out->State(), MidiOutputState::mosClosed);
    EXPECT_THROW(out->NoteOn(0, 0x3C, 0x40), EMidiOutputError);
    EXPECT_EQ(out->BlocksInFlight(), 0u);

    clock.restart();
    in.reset();
    out.reset();
    peer.reset();
    EXPECT_LT(clock.elapsed(), 2000) << "closing after the server's end";

    // A new server under the same name: listed anew, its ports open.
    ASSERT_TRUE(server.Start(&error)) << error;
    JackPeer fresh(PeerName("FreshPeer"));
    ASSERT_EQ(fresh.Error(), "");
    TMidiInput again;
    int got = 0;
    again.SetOnMidiInput([&](TMidiIO*) {
        while (again.GetMidiEvent())
            ++got;
    });
    ASSERT_NO_THROW(again.SetProductName(fresh.OutName()));
    again.OpenAndStart();
    ASSERT_TRUE(fresh.Send({0x90, 0x3C, 0x40}));
    EXPECT_TRUE(WaitWithEvents([&] { return got == 1; }));
}

} // namespace
} // namespace sonvedra::testing
