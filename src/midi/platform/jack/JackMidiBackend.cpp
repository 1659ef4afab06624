#include "JackMidiBackend.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "JackClient.h"
#include "JackPortState.h"
#include "JackTimeLine.h"
#include "midi/MidiCons.h"

namespace sonvedra::platform {

namespace {

using namespace std::chrono_literals;
using jack::ClientHolder;
using jack::Clock;
using jack::InputState;
using jack::JackClient;
using jack::OutputState;

constexpr std::size_t kMaxBlock = 65535;
constexpr auto kWaitSlice = 100ms; // a waiting Send looks at its cancel and the server this often
// A withdrawal waits this long at most for a cycle to apply it (a server that stalls).
constexpr auto kWithdrawWait = 100ms;

// A server whose cycles have stopped this long has stopped answering: taken as gone. Longer
// than a synchronous jackd2 waits for a late client (5 s).
constexpr auto kSilence = 6s;

// Watches a client's cycles from one thread.
class CycleWatch {
public:
    // True once no cycle has run for kSilence; the client is then marked gone.
    bool Stalled(JackClient& client) {
        const uint64_t cycles = client.Cycles();
        const auto now = Clock::now();
        if (cycles != cycles_ || since_ == Clock::time_point{}) {
            cycles_ = cycles;
            since_ = now;
            return false;
        }
        if (now - since_ < kSilence) return false;
        client.MarkGone();
        return true;
    }

private:
    uint64_t cycles_ = 0;
    Clock::time_point since_{};
};

void Silent(const char*) {}

// A port of ours in the client's table, and the foreign port it is connected to.
class JackPort {
public:
    JackPort(std::shared_ptr<ClientHolder> holder, std::shared_ptr<JackClient> client, int slot,
             std::string own, std::string foreign, bool input)
        : holder_(std::move(holder)), client_(std::move(client)), slot_(slot), own_(std::move(own)),
          foreign_(std::move(foreign)), input_(input) {}
    ~JackPort() {
        client_->Remove(slot_);
        if (client_->Gone()) holder_->DropIfGone();
        client_.reset(); // the last port of an ended server closes its client
    }
    JackPort(const JackPort&) = delete;
    JackPort& operator=(const JackPort&) = delete;

    // The server ended, or the connection we made is no longer there (the other port went
    // away, or someone took the connection down). Sticky.
    bool Gone() {
        if (gone_.load(std::memory_order_acquire)) return true;
        watch_.Stalled(*client_);
        const bool connected =
            input_ ? client_->Connected(foreign_, own_) : client_->Connected(own_, foreign_);
        if (client_->Gone() || !connected) gone_.store(true, std::memory_order_release);
        return gone_.load(std::memory_order_acquire);
    }
    // One cycle of the server, in microseconds; 0 before it is known.
    int64_t PeriodUs() const {
        const double rate = client_->SampleRate();
        return rate > 0 ? int64_t(double(client_->Frames()) * 1e6 / rate) : 0;
    }
    // What Send may look at often: no call into libjack.
    bool KnownGone() const { return gone_.load(std::memory_order_acquire) || client_->Gone(); }
    JackClient& Client() { return *client_; }

private:
    std::shared_ptr<ClientHolder> holder_;
    std::shared_ptr<JackClient> client_;
    int slot_;
    std::string own_, foreign_;
    bool input_;
    std::atomic<bool> gone_{false};
    CycleWatch watch_; // Gone's thread
};

class JackInput final : public BackendInput {
public:
    JackInput(std::unique_ptr<InputState> state, std::unique_ptr<JackPort> port)
        : state_(std::move(state)), port_(std::move(port)) {}
    ~JackInput() override { port_.reset(); } // the process thread lets go of the state first
    bool Gone() override { return port_->Gone(); }

private:
    std::unique_ptr<InputState> state_;
    std::unique_ptr<JackPort> port_;
};

class JackOutput final : public BackendOutput {
public:
    JackOutput(std::unique_ptr<OutputState> state, std::unique_ptr<JackPort> port)
        : state_(std::move(state)), port_(std::move(port)) {}
    ~JackOutput() override { port_.reset(); }

    MMRESULT Send(const uint8_t* data, std::size_t count) override { return Put(data, count, 0); }

    bool WritesAtDueTime() const override { return true; }
    MMRESULT SendAt(const uint8_t* data, std::size_t count, Clock::time_point due) override {
        return Put(data, count, std::max<int64_t>(jack::SteadyNs(due), 1));
    }

    // A long block's pieces carry no due time.
    MMRESULT Put(const uint8_t* data, std::size_t count, int64_t dueNs) {
        if (data == nullptr || count == 0 || count > kMaxBlock) return MMSYSERR_INVALPARAM;
        if (port_->KnownGone()) return MMSYSERR_NODRIVER;
        Active active(*this);
        OutputState& s = *state_;
        for (std::size_t offset = 0; offset < count;) {
            const std::size_t n = std::min(s.Piece(), count - offset);
            const MMRESULT r = WaitFor([&] { return s.Admits(n); });
            if (r == kCut) return Cut();
            if (r != MMSYSERR_NOERROR) return r;
            s.Put(data + offset, n, dueNs);
            offset += n;
        }
        s.lastSentEnd.store(s.write.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return MMSYSERR_NOERROR;
    }

    // A message written in one cycle is read back, through any other client, in a later one.
    int64_t MinRoundTripUs() noexcept override { return port_->PeriodUs(); }

    // A later cycle may have written more since, but only records of later Sends.
    int64_t LastDepartureUs() noexcept override {
        const OutputState& s = *state_;
        const uint64_t end = s.lastSentEnd.load(std::memory_order_relaxed);
        if (end == 0 || s.departedTo.load(std::memory_order_acquire) < end) return 0;
        return s.departedUs.load(std::memory_order_relaxed);
    }

    MMRESULT Drain() override {
        Active active(*this);
        OutputState& s = *state_;
        const uint64_t end = s.write.load(std::memory_order_relaxed);
        const MMRESULT r = WaitFor([&] { return s.read.load(std::memory_order_seq_cst) >= end; });
        if (r == kCut) return Cut();
        // A record the server would not take is lost: said here, where the run learns
        // whether all it sent has left.
        if (r == MMSYSERR_NOERROR && s.refused.exchange(0, std::memory_order_relaxed) != 0)
            return MMSYSERR_ERROR;
        return r;
    }

    // The cycle in progress may be writing records due after `after` already: once a cycle
    // has applied the withdrawal, the latest due time written is final for what was queued.
    Clock::time_point Withdraw(Clock::time_point after) noexcept override {
        OutputState& s = *state_;
        const uint64_t to = s.write.load(std::memory_order_relaxed);
        s.withdrawAfterNs.store(after.time_since_epoch().count() > 0 ? jack::SteadyNs(after) : 0,
                                std::memory_order_relaxed);
        s.withdrawTo.store(to, std::memory_order_relaxed);
        const uint64_t withdrawal = s.withdrawals.fetch_add(1, std::memory_order_release) + 1;
        const auto applied = [&] {
            return s.read.load(std::memory_order_seq_cst) >= to ||
                   s.withdrawalsSeen.load(std::memory_order_acquire) >= withdrawal;
        };
        const Clock::time_point bound = Clock::now() + kWithdrawWait;
        while (!applied() && !port_->KnownGone() && Clock::now() < bound) {
            s.waiting.store(true, std::memory_order_seq_cst);
            if (applied()) break;
            s.wake.WaitFor(kWithdrawWait / 10);
        }
        const int64_t last = s.lastDueWrittenNs.load(std::memory_order_acquire);
        return last > 0 ? Clock::time_point(std::chrono::nanoseconds(last)) : Clock::time_point{};
    }

    void CancelSend() noexcept override {
        if (!active_.load(std::memory_order_seq_cst)) return;
        cancel_.store(true, std::memory_order_seq_cst);
        state_->wake.Post();
    }

    bool Gone() override { return port_->Gone(); }

private:
    static constexpr MMRESULT kCut = ~MMRESULT{0};

    struct Active {
        explicit Active(JackOutput& o) : out(o) {
            out.cancel_.store(false, std::memory_order_seq_cst);
            out.active_.store(true, std::memory_order_seq_cst);
        }
        ~Active() { out.active_.store(false, std::memory_order_seq_cst); }
        JackOutput& out;
    };

    // Sleeps on the reader's wake-up until `done`, a cancel (kCut), or the destination's end.
    // A server that stops answering ends the wait too.
    template <typename Done> MMRESULT WaitFor(Done done) {
        OutputState& s = *state_;
        CycleWatch watch;
        for (;;) {
            if (done()) return MMSYSERR_NOERROR;
            if (cancel_.load(std::memory_order_seq_cst)) return kCut;
            if (port_->KnownGone() || watch.Stalled(port_->Client())) return MMSYSERR_NODRIVER;
            s.waiting.store(true, std::memory_order_seq_cst);
            if (done()) {
                s.waiting.store(false, std::memory_order_relaxed);
                return MMSYSERR_NOERROR;
            }
            s.wake.WaitFor(kWaitSlice);
        }
    }

    // What was queued and has not left is dropped: the reader skips to here.
    MMRESULT Cut() {
        state_->discardTo.store(state_->write.load(std::memory_order_relaxed),
                                std::memory_order_release);
        return MMSYSERR_NOERROR;
    }

    std::unique_ptr<OutputState> state_;
    std::unique_ptr<JackPort> port_;
    std::atomic<bool> active_{false};
    std::atomic<bool> cancel_{false};
};

class JackBackend final : public MidiBackend {
public:
    explicit JackBackend(std::string clientName) : clientName_(std::move(clientName)) { Live(); }

    std::string ApiName() const override { return "JACK"; }

    std::vector<BackendPort> Inputs() override { return List(JackPortIsOutput); }
    std::vector<BackendPort> Outputs() override { return List(JackPortIsInput); }

    MMRESULT OpenInput(const std::string& key, MidiInputSink& sink,
                       std::unique_ptr<BackendInput>& out) override {
        auto client = Live();
        if (!client) return MMSYSERR_NODRIVER;
        if (client->ForeignMidiPort(key, JackPortIsOutput) == nullptr) return MMSYSERR_BADDEVICEID;
        auto state = std::make_unique<InputState>(sink, client->Xruns());
        const int slot = client->Add(*state);
        if (slot < 0) return client->Gone() ? MMSYSERR_NODRIVER : MMSYSERR_NOMEM;
        const std::string own = client->FullName(*state);
        auto port = std::make_unique<JackPort>(holder_, client, slot, own, key, true);
        if (MMRESULT r = client->ConnectAndWait(key, own, key)) return r;
        out = std::make_unique<JackInput>(std::move(state), std::move(port));
        return MMSYSERR_NOERROR;
    }

    MMRESULT OpenOutput(const std::string& key, std::unique_ptr<BackendOutput>& out) override {
        auto client = Live();
        if (!client) return MMSYSERR_NODRIVER;
        jack_port_t* target = client->ForeignMidiPort(key, JackPortIsInput);
        if (target == nullptr) return MMSYSERR_BADDEVICEID;
        const bool cable = (jack_port_flags(target) & JackPortIsPhysical) != 0;
        // A piece must fit an empty port buffer with room to spare.
        if (client->MidiBufferBytes() / 4 < 3) return MMSYSERR_NOTSUPPORTED;
        auto state = std::make_unique<OutputState>(cable, client->MidiBufferBytesNow(),
                                                   client->SampleRateNow());
        const int slot = client->Add(*state);
        if (slot < 0) return client->Gone() ? MMSYSERR_NODRIVER : MMSYSERR_NOMEM;
        const std::string own = client->FullName(*state);
        auto port = std::make_unique<JackPort>(holder_, client, slot, own, key, false);
        if (MMRESULT r = client->ConnectAndWait(own, key, key)) return r;
        out = std::make_unique<JackOutput>(std::move(state), std::move(port));
        return MMSYSERR_NOERROR;
    }

private:
    // The client, joined afresh when there is none or the server it knew has ended; null
    // while no server answers. Ports opened on an ended server keep their client until they
    // close.
    std::shared_ptr<JackClient> Live() {
        holder_->DropIfGone();
        std::lock_guard lock(holder_->mutex);
        if (!holder_->client) holder_->client = JackClient::Connect(clientName_);
        return holder_->client;
    }

    std::vector<BackendPort> List(unsigned long flags) {
        std::vector<BackendPort> ports;
        if (auto client = Live())
            for (auto& full : client->Ports(flags))
                ports.push_back({full, full});
        return ports;
    }

    const std::string clientName_;
    std::shared_ptr<ClientHolder> holder_ = std::make_shared<ClientHolder>();
};

} // namespace

std::unique_ptr<MidiBackend> CreateJackBackend(const std::string& clientName) {
    // libjack prints to stderr when no server answers unless told otherwise.
    jack_set_error_function(&Silent);
    jack_set_info_function(&Silent);
    return std::make_unique<JackBackend>(clientName);
}

} // namespace sonvedra::platform
