#include "JackMidiBackend.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "RtMidiCommon.h"
#include "RtMidiPort.h"

namespace sonvedra::platform::rtm {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// RtMidi's JACK output copies each message into a 16 KiB ring (16383 bytes writable) as an
// int length followed by the bytes; a message that does not fit the ring at all is dropped
// and a full ring makes sendMessage spin. Its process callback moves everything in the ring
// into the port buffer of that period and drops what does not fit there.
constexpr std::size_t kRtMidiRingWritable = 16383;
constexpr std::size_t kRtMidiRecordHeader = sizeof(int);
// A JACK MIDI port buffer holds a header and, per event, 12 bytes plus the bytes past the
// first 4. Rounded up here so that the account is never short.
constexpr std::size_t kEventOverhead = 16;
constexpr std::size_t kPortBufferHeader = 64;
static_assert(kEventOverhead >= kRtMidiRecordHeader);
// Long blocks go as pieces of this size (the receiver reads a byte stream).
constexpr std::size_t kPiece = 256;
// Bytes in flight (queued in RtMidi's ring or not yet seen leaving the port) are kept under a
// quarter of the smaller of the ring and the port buffer, so that even a period that takes
// everything queued at once fits.
constexpr std::size_t kBudgetDivisor = 4;

constexpr int kMaxMonitors = 64;
constexpr auto kStallLimit = 3s;  // no byte left the port for that long: the server is stuck
constexpr auto kGraphWait = 10s;  // for a new connection to take effect
constexpr auto kFlushWait = 2s;   // for queued bytes to leave before an output closes
constexpr auto kOpenRetry = 2s;   // for a server that answers to take our helper client

void Silent(const char*) {}

std::atomic<unsigned> g_portNumber{0};

std::string PortShortName(const char* what) {
    return std::string(what) + " " + std::to_string(g_portNumber.fetch_add(1) + 1);
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// libjack keeps a client's notification socket at a path made of the client's name and the
// user alone, the same whatever the server, and removes that path when the client closes.
// Two clients of one name, in two processes or on two servers, or one closing while the
// server hands its freed name to the next, break each other's open (or cross their
// notifications). So every client we make has a name no other process uses and that this
// process never uses twice.
std::string FreshClientName() {
    static std::atomic<unsigned> next{0};
    return std::string(kClientName) + "-" + std::to_string(getpid()) + "-" +
           std::to_string(next.fetch_add(1) + 1);
}

// What the process thread counts on an input port of our own that listens to one of our
// outputs: the bytes and events that really left that output, period by period.
struct Monitor {
    std::atomic<jack_port_t*> port{nullptr};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> events{0};
    bool used = false; // under JackControl::mutex_
};

// Our own JACK client, without audio: it lists and connects ports, learns the server's
// period and buffer sizes, notices the server's end, and runs the monitors.
class JackControl {
public:
    // Nullptr when no server answers. A server that answers may still fail one open or
    // activation (it gave up on a client that was slow to answer a notification, the name
    // was taken): that is tried again for a short while, so that a running server never
    // looks absent by chance.
    static std::shared_ptr<JackControl> Connect() {
        constexpr unsigned kFinal = JackServerFailed | JackVersionError | JackInvalidOption;
        const auto deadline = Clock::now() + kOpenRetry;
        for (auto pause = 10ms;; pause *= 2) {
            jack_status_t status{};
            const std::string name = FreshClientName();
            jack_client_t* client = jack_client_open(
                name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
                &status);
            if (client != nullptr) {
                auto control = std::shared_ptr<JackControl>(new JackControl(client));
                if (control->Start()) return control;
            } else if ((static_cast<unsigned>(status) & kFinal) != 0) {
                return nullptr;
            }
            if (Clock::now() + pause > deadline) return nullptr;
            std::this_thread::sleep_for(pause);
        }
    }

    ~JackControl() {
        UnregisterOwnClient(name_);
        jack_client_close(client_); // also after the server's end: frees the client's side
    }

    JackControl(const JackControl&) = delete;
    JackControl& operator=(const JackControl&) = delete;

    bool Gone() const { return gone_.load(std::memory_order_acquire); }
    uint64_t Cycles() const { return cycles_.load(std::memory_order_acquire); }

    Clock::duration Period() const {
        const double frames = frames_.load(std::memory_order_relaxed);
        const double rate = rate_.load(std::memory_order_relaxed);
        const double seconds = rate > 0 ? frames / rate : 0.01;
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::clamp(seconds, 0.0005, 0.1)));
    }

    std::size_t MidiBufferBytes() const { return midiBuffer_.load(std::memory_order_relaxed); }

    uint64_t PortsGone() const { return portsGone_.load(std::memory_order_acquire); }

    bool PortExists(const std::string& full) {
        return !Gone() && jack_port_by_name(client_, full.c_str()) != nullptr;
    }

    // Connects `source` to `destination` and waits (sleeping period by period) until the
    // process cycles run with the connection. JACK applies a connection when it switches to
    // a new graph, at the start of a period, which is put off while a client is late; the
    // graph the periods run with is asked directly. (The graph-order notification is no
    // sign: it comes on another thread, before or after one looks, for other changes too,
    // and not at all for a connection that was already there.) `foreign` is the other side's
    // port, to tell a port that has gone from other failures.
    MMRESULT ConnectAndWait(const std::string& source, const std::string& destination,
                            const std::string& foreign) {
        if (Gone()) return MMSYSERR_NODRIVER;
        auto failure = [&] {
            if (Gone()) return MMSYSERR_NODRIVER;
            if (jack_port_by_name(client_, foreign.c_str()) == nullptr) return MMSYSERR_BADDEVICEID;
            return MMSYSERR_ERROR;
        };
        const int r = jack_connect(client_, source.c_str(), destination.c_str());
        if (r != 0 && r != EEXIST) return failure();
        const auto deadline = Clock::now() + kGraphWait;
        for (;;) {
            jack_port_t* port = jack_port_by_name(client_, source.c_str());
            if (port == nullptr) return failure();
            if (jack_port_connected_to(port, destination.c_str())) break;
            if (Gone() || Clock::now() >= deadline) return failure();
            std::this_thread::sleep_for(Period());
        }
        // A client late from the period before the switch may still be running it.
        if (!WaitCycles(2, kGraphWait)) return failure();
        return MMSYSERR_NOERROR;
    }

    // Waits (sleeping period by period) until `n` more process cycles have run; false when
    // the server ends or the limit passes first.
    bool WaitCycles(uint64_t n, Clock::duration limit) const {
        const uint64_t target = Cycles() + n;
        const auto deadline = Clock::now() + limit;
        while (Cycles() < target) {
            if (Gone() || Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(Period());
        }
        return true;
    }

    // Full names of the MIDI ports with these flags, in the server's order; ours left out
    // unless `withOwn`.
    std::vector<std::string> Ports(unsigned long flags, bool withOwn) {
        std::vector<std::string> result;
        if (Gone()) return result;
        const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
        if (names == nullptr) return result;
        for (const char** p = names; *p != nullptr; ++p) {
            std::string full(*p);
            if (!withOwn && IsOwnClient(ClientOf(full))) continue;
            result.push_back(std::move(full));
        }
        jack_free(names);
        return result;
    }

    // The client part of a full port name ("client:port"), from the port's own short name.
    std::string ClientOf(const std::string& full) {
        jack_port_t* port = jack_port_by_name(client_, full.c_str());
        const char* shortName = port ? jack_port_short_name(port) : nullptr;
        if (shortName != nullptr) {
            const std::size_t n = std::strlen(shortName);
            if (full.size() > n && full[full.size() - n - 1] == ':')
                return full.substr(0, full.size() - n - 1);
        }
        return full.substr(0, full.find(':'));
    }

    // A MIDI port of someone else's with these flags, or nullptr.
    jack_port_t* ForeignMidiPort(const std::string& full, unsigned long flags) {
        if (Gone()) return nullptr;
        jack_port_t* port = jack_port_by_name(client_, full.c_str());
        if (port == nullptr) return nullptr;
        if ((static_cast<unsigned long>(jack_port_flags(port)) & flags) != flags) return nullptr;
        const char* type = jack_port_type(port);
        if (type == nullptr || std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) != 0) return nullptr;
        if (IsOwnClient(ClientOf(full))) return nullptr;
        return port;
    }

    // Opens `port`'s RtMidi port as `shortName` on its own client, made as `requested`, and
    // finds out the port's full name: the one port of that short name, on a client named
    // like that, that was not there before. One opening at a time in this process.
    template <typename Port>
    MMRESULT OpenOwnPort(Port& port, const std::string& requested, const std::string& shortName,
                         unsigned long flags, std::string* fullName, std::string* clientName) {
        static std::mutex opening;
        std::lock_guard lock(opening);
        const std::string suffix = ":" + shortName;
        auto matching = [&] {
            std::set<std::string> found;
            for (auto& full : Ports(flags, true))
                if (full.size() > suffix.size() &&
                    full.compare(full.size() - suffix.size(), suffix.size(), suffix) == 0)
                    found.insert(full);
            return found;
        };
        const auto before = matching();
        if (MMRESULT r = port.OpenVirtual(shortName); r != MMSYSERR_NOERROR) return r;
        // A name that is taken gets an ending from the server ("-01").
        auto ours = [&](const std::string& full) {
            const std::string client = full.substr(0, full.size() - suffix.size());
            return client == requested || StartsWith(client, requested + "-");
        };
        std::vector<std::string> fresh;
        for (auto& full : matching())
            if (before.count(full) == 0 && ours(full)) fresh.push_back(full);
        if (fresh.size() != 1) return Gone() ? MMSYSERR_NODRIVER : MMSYSERR_ERROR;
        *fullName = fresh.front();
        *clientName = fullName->substr(0, fullName->size() - suffix.size());
        RegisterOwnClient(*clientName);
        return MMSYSERR_NOERROR;
    }

    // A new monitor input port on this client; -1 when none can be made.
    int AddMonitor(std::string* fullName) {
        std::lock_guard lock(mutex_);
        int slot = -1;
        for (int i = 0; i < kMaxMonitors; ++i)
            if (!monitors_[i].used) {
                slot = i;
                break;
            }
        if (slot < 0 || Gone()) return -1;
        const std::string shortName = PortShortName("monitor");
        jack_port_t* port = jack_port_register(client_, shortName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                               JackPortIsInput, 0);
        if (port == nullptr) return -1;
        Monitor& m = monitors_[slot];
        m.used = true;
        m.bytes.store(0, std::memory_order_relaxed);
        m.events.store(0, std::memory_order_relaxed);
        m.port.store(port, std::memory_order_release);
        *fullName = jack_port_name(port);
        return slot;
    }

    void RemoveMonitor(int slot) {
        Monitor& m = monitors_[slot];
        jack_port_t* port = m.port.exchange(nullptr, std::memory_order_acq_rel);
        // A process cycle that read the port before the exchange ends within two cycles.
        WaitCycles(2, kGraphWait);
        std::lock_guard lock(mutex_);
        if (port != nullptr && !Gone()) jack_port_unregister(client_, port);
        m.used = false;
    }

    const Monitor& MonitorAt(int slot) const { return monitors_[slot]; }

private:
    explicit JackControl(jack_client_t* client) : client_(client) {}

    bool Start() {
        name_ = jack_get_client_name(client_);
        RegisterOwnClient(name_);
        frames_.store(jack_get_buffer_size(client_));
        rate_.store(jack_get_sample_rate(client_));
        midiBuffer_.store(jack_port_type_get_buffer_size(client_, JACK_DEFAULT_MIDI_TYPE));
        jack_set_process_callback(client_, &JackControl::Process, this);
        jack_set_buffer_size_callback(client_, &JackControl::BufferSize, this);
        jack_set_port_registration_callback(client_, &JackControl::PortRegistration, this);
        jack_set_sample_rate_callback(client_, &JackControl::SampleRate, this);
        jack_on_info_shutdown(client_, &JackControl::Shutdown, this);
        return jack_activate(client_) == 0;
    }

    // JACK's process thread: counts what reached each monitor. No lock, no allocation.
    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackControl*>(arg);
        for (auto& m : self->monitors_) {
            jack_port_t* port = m.port.load(std::memory_order_acquire);
            if (port == nullptr) continue;
            void* buffer = jack_port_get_buffer(port, frames);
            if (buffer == nullptr) continue;
            const uint32_t count = jack_midi_get_event_count(buffer);
            uint64_t bytes = 0;
            for (uint32_t i = 0; i < count; ++i) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, buffer, i) == 0) bytes += event.size;
            }
            if (count != 0) {
                m.bytes.fetch_add(bytes, std::memory_order_release);
                m.events.fetch_add(count, std::memory_order_release);
            }
        }
        self->cycles_.fetch_add(1, std::memory_order_release);
        return 0;
    }

    static int BufferSize(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackControl*>(arg);
        self->frames_.store(frames, std::memory_order_relaxed);
        self->midiBuffer_.store(
            jack_port_type_get_buffer_size(self->client_, JACK_DEFAULT_MIDI_TYPE),
            std::memory_order_relaxed);
        return 0;
    }

    static void PortRegistration(jack_port_id_t, int registered, void* arg) {
        if (!registered)
            static_cast<JackControl*>(arg)->portsGone_.fetch_add(1, std::memory_order_acq_rel);
    }

    static int SampleRate(jack_nframes_t rate, void* arg) {
        static_cast<JackControl*>(arg)->rate_.store(rate, std::memory_order_relaxed);
        return 0;
    }

    static void Shutdown(jack_status_t, const char*, void* arg) {
        static_cast<JackControl*>(arg)->gone_.store(true, std::memory_order_release);
    }

    jack_client_t* client_;
    std::string name_;
    std::atomic<bool> gone_{false};
    std::atomic<uint64_t> cycles_{0};
    std::atomic<uint64_t> portsGone_{0};
    std::atomic<uint32_t> frames_{0};
    std::atomic<uint32_t> rate_{0};
    std::atomic<std::size_t> midiBuffer_{0};
    std::mutex mutex_;
    Monitor monitors_[kMaxMonitors];
};

class JackInput : public BackendInput {
public:
    JackInput(std::shared_ptr<JackControl> control, std::unique_ptr<RtInput> in,
              std::string client)
        : control_(std::move(control)), in_(std::move(in)), client_(std::move(client)) {}

    ~JackInput() override {
        in_.reset(); // closes RtMidi's client: its process thread has stopped on return
        UnregisterOwnClient(client_);
    }

private:
    std::shared_ptr<JackControl> control_;
    std::unique_ptr<RtInput> in_;
    std::string client_;
};

class JackOutput : public BackendOutput {
public:
    JackOutput(std::shared_ptr<JackControl> control, std::unique_ptr<RtOutput> out,
               std::string client, int monitor, std::string target, std::size_t budget,
               std::size_t piece, bool cable)
        : control_(std::move(control)), out_(std::move(out)), client_(std::move(client)),
          monitor_(monitor), target_(std::move(target)), budget_(budget), piece_(piece),
          portsGone_(control_->PortsGone()) {
        if (cable) pacer_.emplace();
    }

    ~JackOutput() override {
        // Let what is queued leave before the port goes.
        const auto deadline = Clock::now() + kFlushWait;
        while (!control_->Gone() && InFlight() != 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(control_->Period());
        out_.reset();
        control_->RemoveMonitor(monitor_);
        UnregisterOwnClient(client_);
    }

    MMRESULT Send(const uint8_t* data, std::size_t count) override {
        if (data == nullptr || count == 0 || count > kMaxBlock) return MMSYSERR_INVALPARAM;
        if (control_->Gone()) return MMSYSERR_NODRIVER;
        // A port went away somewhere: make sure it is not the one we play to.
        if (const uint64_t gone = control_->PortsGone(); gone != portsGone_) {
            if (!control_->PortExists(target_))
                return control_->Gone() ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
            portsGone_ = gone;
        }
        for (std::size_t offset = 0; offset < count;) {
            const std::size_t n = std::min(piece_, count - offset);
            if (MMRESULT r = WaitForRoom(n); r != MMSYSERR_NOERROR) return r;
            if (pacer_) std::this_thread::sleep_until(pacer_->Reserve(n, Clock::now()));
            if (control_->Gone()) return MMSYSERR_NODRIVER;
            if (MMRESULT r = out_->Send(data + offset, n); r != MMSYSERR_NOERROR) return r;
            writtenBytes_ += n;
            ++writtenEvents_;
            offset += n;
        }
        return MMSYSERR_NOERROR;
    }

private:
    // Bytes and per-event overhead written but not yet seen leaving the port.
    uint64_t InFlight() const {
        const Monitor& m = control_->MonitorAt(monitor_);
        const uint64_t seenBytes = m.bytes.load(std::memory_order_acquire);
        const uint64_t seenEvents = m.events.load(std::memory_order_acquire);
        const uint64_t bytes = writtenBytes_ > seenBytes ? writtenBytes_ - seenBytes : 0;
        const uint64_t events = writtenEvents_ > seenEvents ? writtenEvents_ - seenEvents : 0;
        return bytes + kEventOverhead * events;
    }

    // Sleeps period by period until a piece of `n` bytes fits the budget. Never waits on
    // RtMidi: its ring always has room for what the budget lets through.
    MMRESULT WaitForRoom(std::size_t n) {
        const uint64_t cost = n + kEventOverhead;
        const Monitor& m = control_->MonitorAt(monitor_);
        uint64_t lastSeen = 0;
        auto lastProgress = Clock::now();
        for (bool first = true;; first = false) {
            if (control_->Gone()) return MMSYSERR_NODRIVER;
            if (InFlight() + cost <= budget_) return MMSYSERR_NOERROR;
            const uint64_t seen = m.bytes.load(std::memory_order_acquire) +
                                  m.events.load(std::memory_order_acquire);
            const auto now = Clock::now();
            if (first || seen != lastSeen) {
                lastSeen = seen;
                lastProgress = now;
            } else if (now - lastProgress > kStallLimit) {
                // Nothing left the port: count what is queued as gone, so that the next
                // send starts afresh, and report this one as failed.
                writtenBytes_ = m.bytes.load(std::memory_order_acquire);
                writtenEvents_ = m.events.load(std::memory_order_acquire);
                return MIDIERR_NOTREADY;
            }
            std::this_thread::sleep_until(now + control_->Period());
        }
    }

    std::shared_ptr<JackControl> control_;
    std::unique_ptr<RtOutput> out_;
    std::string client_;
    int monitor_;
    std::string target_;
    std::size_t budget_;
    std::size_t piece_;
    uint64_t portsGone_; // ports gone by the time the target was last seen
    std::optional<WirePacer> pacer_;
    uint64_t writtenBytes_ = 0;
    uint64_t writtenEvents_ = 0;
};

class JackBackend : public MidiBackend {
public:
    explicit JackBackend(std::shared_ptr<JackControl> control) : control_(std::move(control)) {}

    std::string ApiName() const override { return "JACK"; }

    std::vector<BackendPort> Inputs() override { return List(JackPortIsOutput); }
    std::vector<BackendPort> Outputs() override { return List(JackPortIsInput); }

    MMRESULT OpenInput(const std::string& key, MidiInputSink& sink,
                       std::unique_ptr<BackendInput>& out) override {
        if (control_->Gone()) return MMSYSERR_NODRIVER;
        if (control_->ForeignMidiPort(key, JackPortIsOutput) == nullptr)
            return MMSYSERR_BADDEVICEID;
        MMRESULT r = MMSYSERR_NOERROR;
        const std::string requested = FreshClientName();
        auto in = RtInput::Create(Api::Jack, sink, &r, requested);
        if (!in) return r;
        std::string own, client;
        r = control_->OpenOwnPort(*in, requested, PortShortName("MIDI In"), JackPortIsInput, &own,
                                  &client);
        if (r != MMSYSERR_NOERROR) return r;
        auto port = std::make_unique<JackInput>(control_, std::move(in), client);
        r = control_->ConnectAndWait(key, own, key);
        if (r != MMSYSERR_NOERROR) return r;
        out = std::move(port);
        return MMSYSERR_NOERROR;
    }

    MMRESULT OpenOutput(const std::string& key, std::unique_ptr<BackendOutput>& out) override {
        if (control_->Gone()) return MMSYSERR_NODRIVER;
        jack_port_t* target = control_->ForeignMidiPort(key, JackPortIsInput);
        if (target == nullptr) return MMSYSERR_BADDEVICEID;
        const bool cable = (jack_port_flags(target) & JackPortIsPhysical) != 0;

        const std::size_t portRoom = control_->MidiBufferBytes() > kPortBufferHeader
                                         ? control_->MidiBufferBytes() - kPortBufferHeader
                                         : 0;
        const std::size_t budget = std::min(kRtMidiRingWritable, portRoom) / kBudgetDivisor;
        if (budget < 4 + kEventOverhead) return MMSYSERR_NOTSUPPORTED;
        const std::size_t piece = std::min(kPiece, budget - kEventOverhead);

        MMRESULT r = MMSYSERR_NOERROR;
        const std::string requested = FreshClientName();
        auto rt = RtOutput::Create(Api::Jack, &r, requested);
        if (!rt) return r;
        std::string own, client;
        r = control_->OpenOwnPort(*rt, requested, PortShortName("MIDI Out"), JackPortIsOutput,
                                  &own, &client);
        if (r != MMSYSERR_NOERROR) return r;
        std::string monitorName;
        const int monitor = control_->AddMonitor(&monitorName);
        if (monitor < 0) {
            UnregisterOwnClient(client);
            return control_->Gone() ? MMSYSERR_NODRIVER : MMSYSERR_ERROR;
        }
        auto port = std::make_unique<JackOutput>(control_, std::move(rt), client, monitor, key,
                                                 budget, piece, cable);
        r = control_->ConnectAndWait(own, monitorName, monitorName);
        if (r == MMSYSERR_NOERROR) r = control_->ConnectAndWait(own, key, key);
        if (r != MMSYSERR_NOERROR) return r;
        out = std::move(port);
        return MMSYSERR_NOERROR;
    }

private:
    std::vector<BackendPort> List(unsigned long flags) {
        std::vector<BackendPort> ports;
        for (auto& full : control_->Ports(flags, false)) ports.push_back({full, full});
        MakeNamesUnique(ports);
        return ports;
    }

    std::shared_ptr<JackControl> control_;
};

} // namespace

std::unique_ptr<MidiBackend> CreateJackBackend() {
    // libjack prints to stderr when no server answers unless told otherwise.
    jack_set_error_function(&Silent);
    jack_set_info_function(&Silent);
    auto control = JackControl::Connect();
    if (!control) return nullptr;
    return std::make_unique<JackBackend>(std::move(control));
}

} // namespace sonvedra::platform::rtm
