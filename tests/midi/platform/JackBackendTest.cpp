// The JACK backend against a private JACK server, straight through the backend interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
#include <unistd.h>

#include "midi/platform/jack/JackMidiBackend.h"
#include "support/JackOnPipeWire.h"
#include "support/JackPeer.h"
#include "support/JackServer.h"
#include "support/TestMessages.h"

namespace {

using namespace sonvedra::platform;
using sonvedra::testing::AsJackDelivers;
using sonvedra::testing::JackPeer;
using sonvedra::testing::JackServer;
using sonvedra::testing::ScopedJackDefaultServer;
using sonvedra::testing::UsePipeWire;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// Over a private JACK server

// Waits (up to 10 s) for what the server's threads do: deliveries, and changes to the graph,
// which show once the cycles run with them.
template <typename Done> bool Eventually(Done done) {
    const auto deadline = Clock::now() + 10s;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Copies what arrives into a buffer allocated beforehand, as the real sink does.
class RecordingSink : public MidiInputSink {
public:
    explicit RecordingSink(std::size_t capacity = 1u << 20) : buffer_(capacity) {}

    void OnBytes(const uint8_t* data, std::size_t count) noexcept override {
        if (closed_.load(std::memory_order_acquire)) lateCall_.store(true);
        const std::size_t at = count_.load(std::memory_order_relaxed);
        if (at + count > buffer_.size()) {
            overflow_.store(true);
            return;
        }
        std::memcpy(buffer_.data() + at, data, count);
        count_.store(at + count, std::memory_order_release);
    }

    std::size_t Count() const { return count_.load(std::memory_order_acquire); }
    Bytes Received() const {
        return Bytes(buffer_.begin(), buffer_.begin() + static_cast<long>(Count()));
    }
    bool WaitFor(std::size_t count) const {
        return Eventually([&] { return Count() >= count; });
    }
    // From now on any delivery is a fault.
    void MarkClosed() { closed_.store(true, std::memory_order_release); }
    bool LateCall() const { return lateCall_.load(); }
    bool Overflow() const { return overflow_.load(); }

private:
    std::vector<uint8_t> buffer_;
    std::atomic<std::size_t> count_{0};
    std::atomic<bool> closed_{false};
    std::atomic<bool> lateCall_{false};
    std::atomic<bool> overflow_{false};
};

Bytes Sysex(std::size_t size) { return sonvedra::testing::TestSysex(size, 7, 3); }

std::vector<Bytes> Burst(int count) { return sonvedra::testing::NumberedNotes(count); }

struct TrafficCase {
    const char* name;
    std::vector<Bytes> messages;
};

std::vector<TrafficCase> TrafficCases() {
    return {
        {"ShortMessages", sonvedra::testing::ShortMessageSamples()},
        {"RealTimeBytes", sonvedra::testing::RealTimeSamples()},
        {"Sysex6", {Sysex(6)}},
        {"Sysex1024", {Sysex(1024)}},
        {"Sysex65535", {Sysex(65535)}},
        {"SysexBetweenNotes", {{0x90, 0x3C, 0x40}, Sysex(4000), {0x80, 0x3C, 0x40}, Sysex(300)}},
        {"Burst10000", Burst(10000)},
    };
}

Bytes Concatenated(const std::vector<Bytes>& messages) {
    Bytes all;
    for (const auto& m : messages)
        all.insert(all.end(), m.begin(), m.end());
    return all;
}

// A peer's client name of this process's own: libjack's per-client socket path does not depend
// on the server, so a test process running next to this one with the same peer names would
// break the peers' opens.
std::string PeerName(const char* base) {
    return std::string(base) + "-" + std::to_string(getpid());
}

const BackendPort* FindPort(const std::vector<BackendPort>& ports, const std::string& name) {
    for (const auto& p : ports)
        if (p.name == name) return &p;
    return nullptr;
}

// One server for the whole executable; a peer that plays and records, a decoy that must
// never be heard or reached, and fresh backends per test.
class JackBackendTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = JackServer::Shared(&serverError_); }

    void SetUp() override {
        ASSERT_NE(server_, nullptr) << serverError_;
        peer_ = std::make_unique<JackPeer>(PeerName("TestPeer"));
        ASSERT_EQ(peer_->Error(), "");
        decoy_ = std::make_unique<JackPeer>(PeerName("DecoyPeer"));
        ASSERT_EQ(decoy_->Error(), "");
        backend_ = CreateJackBackend();
        jack_ = backend_.get();
    }

    void TearDown() override {
        backend_.reset();
        decoy_.reset();
        peer_.reset();
    }

    std::string KeyOf(const std::vector<BackendPort>& ports, const std::string& name) {
        const BackendPort* p = FindPort(ports, name);
        return p ? p->key : std::string();
    }

    static JackServer* server_;
    static std::string serverError_;
    std::unique_ptr<JackPeer> peer_;
    std::unique_ptr<JackPeer> decoy_;
    std::unique_ptr<MidiBackend> backend_;
    MidiBackend* jack_ = nullptr;
};

JackServer* JackBackendTest::server_ = nullptr;
std::string JackBackendTest::serverError_;

TEST_F(JackBackendTest, ListsOtherClientsPortsUnderStableNamesButNotOurOwn) {
    const auto inputs = jack_->Inputs();
    const auto outputs = jack_->Outputs();
    EXPECT_NE(FindPort(inputs, peer_->OutName()), nullptr);
    EXPECT_NE(FindPort(inputs, decoy_->OutName()), nullptr);
    EXPECT_NE(FindPort(outputs, peer_->InName()), nullptr);
    EXPECT_EQ(FindPort(inputs, peer_->InName()), nullptr);   // an input is no source
    EXPECT_EQ(FindPort(outputs, peer_->OutName()), nullptr); // an output is no destination

    // Our own open ports never show up.
    RecordingSink sink;
    std::unique_ptr<BackendInput> in;
    std::unique_ptr<BackendOutput> out;
    ASSERT_EQ(jack_->OpenInput(KeyOf(inputs, peer_->OutName()), sink, in), MMSYSERR_NOERROR);
    ASSERT_EQ(jack_->OpenOutput(KeyOf(outputs, peer_->InName()), out), MMSYSERR_NOERROR);
    auto names = [](const std::vector<BackendPort>& ports) {
        std::vector<std::string> n;
        for (const auto& p : ports)
            n.push_back(p.name);
        return n;
    };
    EXPECT_EQ(names(jack_->Inputs()), names(inputs));
    EXPECT_EQ(names(jack_->Outputs()), names(outputs));

    // Another backend (as in the next run) lists the same names once ours have closed.
    in.reset();
    out.reset();
    backend_.reset();
    auto again = CreateJackBackend();
    EXPECT_EQ(names(again->Inputs()), names(inputs));
    EXPECT_EQ(names(again->Outputs()), names(outputs));
}

class JackBackendTestTraffic : public JackBackendTest,
                               public ::testing::WithParamInterface<TrafficCase> {};

TEST_P(JackBackendTestTraffic, InputReceivesEveryByteInOrder) {
    const auto& messages = GetParam().messages;
    const Bytes expected = Concatenated(AsJackDelivers(messages));
    const auto inputs = jack_->Inputs();
    RecordingSink sink;
    std::unique_ptr<BackendInput> in;
    ASSERT_EQ(jack_->OpenInput(KeyOf(inputs, peer_->OutName()), sink, in), MMSYSERR_NOERROR);
    ASSERT_NE(in, nullptr);

    ASSERT_TRUE(decoy_->Send({0x90, 0x11, 0x11})); // on a port we did not open
    for (const auto& m : messages)
        ASSERT_TRUE(peer_->Send(m));
    ASSERT_TRUE(peer_->WaitSent());
    ASSERT_TRUE(decoy_->WaitSent());
    ASSERT_TRUE(sink.WaitFor(expected.size()))
        << "received " << sink.Count() << " of " << expected.size() << " bytes";
    in.reset();
    EXPECT_FALSE(sink.Overflow());
    EXPECT_EQ(sink.Received(), expected); // also nothing from the decoy
}

TEST_P(JackBackendTestTraffic, OutputDeliversEveryByteInOrder) {
    const auto& messages = GetParam().messages;
    const Bytes expected = Concatenated(AsJackDelivers(messages));
    const auto outputs = jack_->Outputs();
    std::unique_ptr<BackendOutput> out;
    ASSERT_EQ(jack_->OpenOutput(KeyOf(outputs, peer_->InName()), out), MMSYSERR_NOERROR);
    ASSERT_NE(out, nullptr);

    for (const auto& m : messages)
        ASSERT_EQ(out->Send(m.data(), m.size()), MMSYSERR_NOERROR);
    ASSERT_TRUE(peer_->WaitReceived(expected.size()))
        << "received " << peer_->ReceivedCount() << " of " << expected.size() << " bytes";
    EXPECT_EQ(peer_->Received(), expected);
    EXPECT_EQ(peer_->Lost(), 0u);
    EXPECT_EQ(decoy_->ReceivedCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, JackBackendTestTraffic, ::testing::ValuesIn(TrafficCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// Due messages on a grid of 100 frames, handed over well ahead: each lands on the frame of its
// moment, so the peer hears the grid exactly; an undated message given after them keeps its
// place behind them.
TEST_F(JackBackendTest, DueMessagesLandOnTheFramesOfTheirMoments) {
    const auto outputs = jack_->Outputs();
    std::unique_ptr<BackendOutput> out;
    ASSERT_EQ(jack_->OpenOutput(KeyOf(outputs, peer_->InName()), out), MMSYSERR_NOERROR);
    ASSERT_TRUE(out->WritesAtDueTime());
    const double rate = peer_->SampleRate();
    ASSERT_GT(rate, 0);
    constexpr std::size_t kCount = 16;
    constexpr int kStep = 100; // frames
    const int32_t period = int32_t(peer_->BufferSize());
    const uint32_t cycleBefore = peer_->LastCycleStart();
    const uint64_t xrunsBefore = peer_->Xruns();
    const auto first = Clock::now() + 50ms;
    for (std::size_t k = 0; k < kCount; ++k) {
        const auto due =
            first + std::chrono::nanoseconds(std::llround(double(k) * kStep * 1e9 / rate));
        const Bytes note{0x90, uint8_t(k), 0x40};
        ASSERT_EQ(out->SendAt(note.data(), note.size(), due), MMSYSERR_NOERROR);
    }
    const Bytes undated{0x80, 0x00, 0x40};
    ASSERT_EQ(out->Send(undated.data(), undated.size()), MMSYSERR_NOERROR);
    ASSERT_TRUE(peer_->WaitReceived(3 * (kCount + 1)));

    const auto events = peer_->ReceivedEvents();
    ASSERT_EQ(events.size(), kCount + 1);
    // An xrun (a cycle a client missed, likely on a busy machine with a server without
    // real-time rights) sends what was due in it with the next cycle: then only the order holds.
    const bool xrun = peer_->Xruns() != xrunsBefore;
    // Otherwise 50 ms after the cycle that ran at the send began, which may have been up to a
    // period before the send, and on a busy machine some 20 ms before: not sooner, not at once.
    const int32_t ahead = int32_t(std::lround(0.050 * rate));
    if (!xrun) {
        EXPECT_GE(int32_t(events[0].Frame - cycleBefore), ahead - period);
        EXPECT_LE(int32_t(events[0].Frame - cycleBefore), ahead + period + int32_t(0.020 * rate));
    }
    for (std::size_t k = 0; k < kCount; ++k) {
        EXPECT_EQ(events[k].Bytes, (Bytes{0x90, uint8_t(k), 0x40}));
        if (k > 0 && !xrun) {
            EXPECT_NEAR(double(int32_t(events[k].Frame - events[k - 1].Frame)), double(kStep), 1.0)
                << "message " << k;
        }
    }
    EXPECT_EQ(events.back().Bytes, undated);
    EXPECT_GE(int32_t(events.back().Frame - events[kCount - 1].Frame), 0);
}

// Without a due time, or with one that has passed, a message goes at the first frame of the
// next cycle.
TEST_F(JackBackendTest, UndatedAndPastDueMessagesGoAtTheNextCyclesFirstFrame) {
    const auto outputs = jack_->Outputs();
    std::unique_ptr<BackendOutput> out;
    ASSERT_EQ(jack_->OpenOutput(KeyOf(outputs, peer_->InName()), out), MMSYSERR_NOERROR);
    const int32_t period = int32_t(peer_->BufferSize());
    const struct {
        const char* name;
        std::optional<std::chrono::milliseconds> dueFromNow;
    } cases[] = {{"undated", std::nullopt}, {"past due", -1000ms}};
    std::size_t received = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes note{0x90, 0x3C, uint8_t(received + 1)};
        const uint32_t before = peer_->LastCycleStart();
        const MMRESULT r = c.dueFromNow
                               ? out->SendAt(note.data(), note.size(), Clock::now() + *c.dueFromNow)
                               : out->Send(note.data(), note.size());
        // A loaded machine may hold this thread for cycles between the reads and the send, so
        // the message is placed against the cycles seen on both sides of it. The cycle the server
        // has begun when `before` is read may still be taken by the backend, whose callback can
        // come after the send.
        const uint32_t after = peer_->LastCycleStart();
        ASSERT_EQ(r, MMSYSERR_NOERROR);
        ASSERT_TRUE(peer_->WaitReceived(3 * ++received));
        const auto event = peer_->ReceivedEvents().back();
        EXPECT_EQ(event.Bytes, note);
        EXPECT_EQ(event.Offset, 0u);
        EXPECT_GE(int32_t(event.Frame - before), 0);
        EXPECT_LE(int32_t(event.Frame - after), 2 * period);
    }
}

TEST_F(JackBackendTest, SendRefusesEmptyAndOversizedBlocks) {
    std::unique_ptr<BackendOutput> out;
    ASSERT_EQ(jack_->OpenOutput(KeyOf(jack_->Outputs(), peer_->InName()), out), MMSYSERR_NOERROR);
    const Bytes big = Sysex(65536);
    EXPECT_EQ(out->Send(big.data(), 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(out->Send(nullptr, 3), MMSYSERR_INVALPARAM);
    EXPECT_EQ(out->Send(big.data(), big.size()), MMSYSERR_INVALPARAM);
    // Nothing of the refused blocks went out: the next message arrives alone.
    const Bytes note = {0x90, 0x3C, 0x40};
    ASSERT_EQ(out->Send(note.data(), note.size()), MMSYSERR_NOERROR);
    ASSERT_TRUE(peer_->WaitReceived(note.size()));
    EXPECT_EQ(peer_->Received(), note);
}

TEST_F(JackBackendTest, PortGoneSinceListingDoesNotOpen) {
    auto gone = std::make_unique<JackPeer>(PeerName("GonePeer"));
    ASSERT_EQ(gone->Error(), "");
    const std::string inKey = KeyOf(jack_->Inputs(), gone->OutName());
    const std::string outKey = KeyOf(jack_->Outputs(), gone->InName());
    ASSERT_FALSE(inKey.empty());
    ASSERT_FALSE(outKey.empty());
    gone.reset();

    RecordingSink sink;
    std::unique_ptr<BackendInput> in;
    std::unique_ptr<BackendOutput> out;
    EXPECT_EQ(jack_->OpenInput(inKey, sink, in), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(jack_->OpenOutput(outKey, out), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, nullptr);
    // Keys of a port of the wrong direction do not open either.
    EXPECT_EQ(jack_->OpenInput(KeyOf(jack_->Outputs(), peer_->InName()), sink, in),
              MMSYSERR_BADDEVICEID);
    EXPECT_EQ(in, nullptr);
}

TEST_F(JackBackendTest, SendFailsOnceTheTargetPortHasGone) {
    auto target = std::make_unique<JackPeer>(PeerName("GonePeer"));
    ASSERT_EQ(target->Error(), "");
    std::unique_ptr<BackendOutput> out;
    ASSERT_EQ(jack_->OpenOutput(KeyOf(jack_->Outputs(), target->InName()), out), MMSYSERR_NOERROR);
    const Bytes note = {0x90, 0x3C, 0x40};
    ASSERT_EQ(out->Send(note.data(), note.size()), MMSYSERR_NOERROR);
    ASSERT_TRUE(target->WaitReceived(note.size()));
    target.reset();

    // The service asks now and then whether the destination is still there; from the answer
    // on, every send fails.
    const auto deadline = Clock::now() + 10s;
    while (!out->Gone() && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(out->Gone());
    EXPECT_EQ(out->Send(note.data(), note.size()), MMSYSERR_NODRIVER);
}

TEST_F(JackBackendTest, ClosingAnInputStopsDeliveryBeforeReturning) {
    const std::string key = KeyOf(jack_->Inputs(), peer_->OutName());
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        auto sink = std::make_unique<RecordingSink>(4u << 20);
        std::unique_ptr<BackendInput> in;
        ASSERT_EQ(jack_->OpenInput(key, *sink, in), MMSYSERR_NOERROR);
        for (const auto& m : Burst(3000))
            ASSERT_TRUE(peer_->Send(m));
        ASSERT_TRUE(sink->WaitFor(1)); // traffic is flowing
        in.reset();                    // while it still flows
        sink->MarkClosed();
        ASSERT_TRUE(peer_->WaitSent());
        // The peer's last events were in the buffers after the close; let a few more periods
        // pass, then nothing may have been delivered late.
        auto probe = std::make_unique<RecordingSink>();
        std::unique_ptr<BackendInput> next;
        ASSERT_EQ(jack_->OpenInput(key, *probe, next), MMSYSERR_NOERROR);
        next.reset();
        EXPECT_FALSE(sink->LateCall());
    }
}

// A closed port is left registered (see the next test) but unconnected, takes nothing and says
// nothing, even to a client that patches into it, and is the one the next open of its kind gets.
TEST_F(JackBackendTest, AClosedPortIsLeftUnconnectedSilentAndTakenByTheNextOpen) {
    const std::string inKey = KeyOf(jack_->Inputs(), peer_->OutName());
    const std::string outKey = KeyOf(jack_->Outputs(), peer_->InName());
    RecordingSink sink;
    std::string inputName;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<BackendInput> in;
        ASSERT_EQ(jack_->OpenInput(inKey, sink, in), MMSYSERR_NOERROR);
        const auto connected = peer_->OutConnections();
        ASSERT_EQ(connected.size(), 1u);
        if (round == 0) inputName = connected[0];
        EXPECT_EQ(connected[0], inputName);
        in.reset();
        EXPECT_TRUE(Eventually([&] { return peer_->OutConnections().empty(); }));
    }

    // Closed while a long block is on its way: the port's last buffer was full of it.
    std::unique_ptr<BackendOutput> out;
    ASSERT_EQ(jack_->OpenOutput(outKey, out), MMSYSERR_NOERROR);
    const Bytes block = Sysex(65535);
    ASSERT_EQ(out->Send(block.data(), block.size()), MMSYSERR_NOERROR);
    const auto connected = peer_->InConnections();
    ASSERT_EQ(connected.size(), 1u);
    out.reset();
    EXPECT_TRUE(Eventually([&] { return peer_->InConnections().empty(); }));
    ASSERT_TRUE(decoy_->ConnectIn(connected[0]));
    ASSERT_TRUE(Eventually([&] { return !decoy_->InConnections().empty(); }));
    std::this_thread::sleep_for(100ms); // some 30 periods
    EXPECT_EQ(decoy_->ReceivedCount(), 0u);
}

// Every change to the graph makes the server send each client a latency notice, which libjack
// handles on its own thread by walking the client's list of ports. Ports opened and closed
// while another client keeps changing the graph must never be pulled from under that walk.
TEST_F(JackBackendTest, PortsOpenAndCloseWhileAnotherClientRewiresTheGraph) {
    if (UsePipeWire())
        GTEST_SKIP() << "PipeWire's libjack (0.3.65) faults in jack_port_get_buffer of a client "
                        "whose ports another thread connects and disconnects without pause, in "
                        "the test peer's own cycle; its port list has no unlocked walk to guard";
    const std::string inKey = KeyOf(jack_->Inputs(), peer_->OutName());
    const std::string outKey = KeyOf(jack_->Outputs(), peer_->InName());
    ASSERT_FALSE(inKey.empty());
    ASSERT_FALSE(outKey.empty());
    std::atomic<bool> stop{false};
    std::atomic<int> rewired{0};
    std::thread rewiring([&] {
        while (!stop.load()) {
            decoy_->ConnectOut(decoy_->InName());
            decoy_->DisconnectOut(decoy_->InName());
            rewired.fetch_add(1);
        }
    });
    RecordingSink sink;
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<BackendInput> in;
        std::unique_ptr<BackendOutput> out;
        ASSERT_EQ(jack_->OpenInput(inKey, sink, in), MMSYSERR_NOERROR);
        ASSERT_EQ(jack_->OpenOutput(outKey, out), MMSYSERR_NOERROR);
        in.reset();
        out.reset();
    }
    stop.store(true);
    rewiring.join();
    EXPECT_GT(rewired.load(), 0);
}

TEST(JackNoServer, ListsNothingPrintsNothingAndStartsNoServer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string absent = "sonvedra-test-" + std::to_string(getpid()) + "-absent";
    ScopedJackDefaultServer env(absent);
    // In a fresh process, so that nothing silenced earlier in this one hides a print; its
    // standard output goes to the captured standard error too.
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            auto backend = CreateJackBackend();
            const bool jack = !backend->Inputs().empty() || !backend->Outputs().empty();
            backend.reset();
            const bool started = sonvedra::testing::JackServerAnswers(absent);
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(jack ? 2 : started ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

// Runs `work` on a thread of its own; false when it has not finished within 10 s.
template <typename Work> bool FinishesInTime(Work work) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    std::thread([work, done]() mutable {
        work();
        done->set_value();
    }).detach();
    return future.wait_for(10s) == std::future_status::ready;
}

TEST(JackBackendServerEnd, SendFailsAndNothingHangsOnceTheServerHasGone) {
    JackServer server("killed");
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    ScopedJackDefaultServer env(server.Name());
    JackPeer peer(PeerName("TestPeer"));
    ASSERT_EQ(peer.Error(), "");
    std::shared_ptr<MidiBackend> backend = CreateJackBackend();
    MidiBackend* jack = backend.get();
    auto out = std::make_shared<std::unique_ptr<BackendOutput>>();
    const BackendPort* target = nullptr;
    const auto outputs = jack->Outputs();
    target = FindPort(outputs, peer.InName());
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(jack->OpenOutput(target->key, *out), MMSYSERR_NOERROR);
    const Bytes note = {0x90, 0x3C, 0x40};
    ASSERT_EQ((*out)->Send(note.data(), note.size()), MMSYSERR_NOERROR);
    ASSERT_TRUE(peer.WaitReceived(note.size()));

    server.Kill();

    // Short messages may still be taken until the loss is noticed; then every send fails.
    auto shortResult = std::make_shared<std::atomic<MMRESULT>>(MMSYSERR_NOERROR);
    EXPECT_TRUE(FinishesInTime([out, note, shortResult] {
        const auto deadline = Clock::now() + 9s;
        while (Clock::now() < deadline) {
            shortResult->store((*out)->Send(note.data(), note.size()));
            if (shortResult->load() != MMSYSERR_NOERROR) break;
            std::this_thread::sleep_for(5ms);
        }
    })) << "a short send hung after the server's end";
    EXPECT_NE(shortResult->load(), MMSYSERR_NOERROR);

    auto longResult = std::make_shared<std::atomic<MMRESULT>>(MMSYSERR_NOERROR);
    EXPECT_TRUE(FinishesInTime([out, longResult] {
        const Bytes block = Sysex(65535);
        longResult->store((*out)->Send(block.data(), block.size()));
    })) << "a long send hung after the server's end";
    EXPECT_NE(longResult->load(), MMSYSERR_NOERROR);

    EXPECT_TRUE(out->get()->Gone());
    EXPECT_TRUE(FinishesInTime([out, backend]() mutable {
        out->reset();
        backend.reset();
    })) << "closing hung after the server's end";
    EXPECT_TRUE(FinishesInTime([&peer] { peer.Close(); }));
}

} // namespace
