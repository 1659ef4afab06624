#include "JackMidiBackend.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiCons.h"

namespace sonvedra::platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kMaxPorts = 16;                // ports of ours registered at once
constexpr std::size_t kRingBytes = 1u << 16; // an output's queue, records included
constexpr std::size_t kRecordHeader = 10;    // a record: 16-bit length, 64-bit due time, the bytes
constexpr std::size_t kMaxPiece = 256;       // a long block leaves as events of this size
constexpr std::size_t kMaxBlock = 65535;
// Ports that end on a MIDI cable get the cable's rate (31250 bit/s, 10 bits a byte), with a
// burst allowance, so that the hardware's buffer never overflows.
constexpr double kCableBytesPerSecond = 3125.0;
constexpr double kCableBurst = 1024.0;
// For a new connection to reach the process cycles: an open waits no longer than a user
// accepts; a server slower than that fails the open (MIDIERR_NOTREADY).
constexpr auto kConnectWait = 1s;
constexpr auto kOpenRetry = 2s;    // for a server that answers to take our client
constexpr auto kWaitSlice = 100ms; // a waiting Send looks at its cancel and the server this often

void Silent(const char*) {}

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Where the process thread reads or writes one port of ours. Published to the client's slot
// table once complete; the process thread only ever sees a whole one.
struct PortState {
    explicit PortState(bool isInput) : input(isInput) {}
    virtual ~PortState() = default;
    const bool input;
    jack_port_t* port = nullptr;
};

int64_t SteadyNs(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Frames to moments of our clock and back, as one straight line whose slope is the sample
// rate, so that a grid of due times lands on a grid of frames and a round trip is measured in
// frames. The line follows the earliest moments at which the cycles begin: a cycle may start
// late (a busy machine; a server without real-time rights), never early. The cycles' own time
// line moves too: at an xrun the dummy driver starts it afresh, later by what it lost, and a
// sound card drifts. So when every cycle of a window of about 100 ms began later than the
// line, it rises by the least of those delays, at most 2000 ppm of a period per cycle (half a
// frame): a clock's ticks keep within a frame of their distance, and a round trip is never
// measured shorter than it was. It falls only by a jump, to a cycle that began more than a
// period before it (its first cycle ran late, or the frame time restarted); and jumps up by what
// remains to rise when that is more than kJumpUp, or to the cycle when kLateCycles in a row began
// later than it by more than that (a server that keeps falling behind). Process thread only.
struct FrameClock {
    static constexpr double kMaxStep = 2e-3;
    static constexpr double kJumpUp = 15e6; // ns
    static constexpr double kWindow = 0.1;  // s
    static constexpr int kLateCycles = 4;

    bool anchored = false;
    jack_nframes_t frame = 0; // the cycle's first frame
    double ns = 0;            // its moment on our clock
    double rise = 0;          // still to rise, ns
    double windowLeast = 0;   // the least delay in the window so far
    int windowCycles = 0;
    int lateCycles = 0; // in a row, later than kJumpUp
    double began = 0;   // when this cycle's callback began

    // At the start of each cycle.
    void Update(jack_nframes_t start, jack_nframes_t frames, double rate) {
        began = double(SteadyNs(Clock::now()));
        const double period = frames * 1e9 / rate;
        const double predicted =
            anchored ? ns + double(int32_t(start - frame)) * 1e9 / rate : began;
        const double late = began - predicted;
        frame = start;
        lateCycles = late > kJumpUp ? lateCycles + 1 : 0;
        if (!anchored || late < -period || lateCycles >= kLateCycles) {
            anchored = true;
            ns = began;
            rise = 0;
            windowCycles = 0;
            lateCycles = 0;
            return;
        }
        windowLeast = windowCycles == 0 ? late : std::min(windowLeast, late);
        if (++windowCycles * period >= kWindow * 1e9) {
            rise = std::max(windowLeast, 0.0);
            windowCycles = 0;
        }
        const double step = rise > kJumpUp ? rise : std::min(rise, kMaxStep * period);
        rise -= step;
        ns = predicted + step;
    }
};

// What the process callback knows about its cycle, to date each event and place each due one.
struct Cycle {
    jack_nframes_t frames;
    jack_nframes_t start; // frame time of the cycle's first frame
    double startNs;       // its moment on our clock
    double nsPerFrame;
    uint64_t xruns;
    double beganNs; // when the callback began

    // The moment of the frame `offset` frames into the cycle (it may lie a little ahead of
    // the callback's own time).
    Clock::time_point At(jack_nframes_t offset) const {
        return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
            std::chrono::nanoseconds(std::llround(startNs + offset * nsPerFrame))));
    }
    // The same for an event received: never more than two periods before the callback began.
    // Only a cycle that ran far later than the line (an overloaded server, whose time line
    // the line is still catching up with) needs it; its events then count from there.
    Clock::time_point ReceivedAt(jack_nframes_t offset) const {
        const double earliest = beganNs - 2.0 * frames * nsPerFrame;
        return Clock::time_point(
            std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(std::llround(
                std::max(startNs + offset * nsPerFrame, earliest + offset * nsPerFrame)))));
    }
    // Frames from the cycle's first frame to the moment `dueNs`: negative when it has passed.
    int64_t OffsetOf(int64_t dueNs) const {
        return std::llround((double(dueNs) - startNs) / nsPerFrame);
    }
};

struct InputState final : PortState {
    explicit InputState(MidiInputSink& s, uint64_t xrunsSoFar)
        : PortState(true), sink(s), seenXruns(xrunsSoFar) {}

    // Process thread.
    void Process(const Cycle& cycle) noexcept {
        void* buffer = jack_port_get_buffer(port, cycle.frames);
        if (buffer == nullptr) return;
        uint64_t lost = jack_midi_get_lost_event_count(buffer);
        if (cycle.xruns != seenXruns) {
            lost += cycle.xruns - seenXruns;
            seenXruns = cycle.xruns;
        }
        if (lost != 0) sink.OnLoss(uint32_t(std::min<uint64_t>(lost, UINT32_MAX)));
        const uint32_t count = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
            sink.OnBytesAt(event.buffer, event.size, cycle.ReceivedAt(event.time));
        }
    }

    MidiInputSink& sink;
    uint64_t seenXruns; // process thread
};

// An output's queue: a ring of records that Send writes and the process callback drains
// into the port's buffer, as much as fits each cycle. One writer (Send's thread), one reader
// (the process thread); positions only grow. The piece size and the cable's rate follow the
// client's MIDI buffer size and sample rate, which JACK may change while the port is open.
struct OutputState final : PortState {
    OutputState(bool cable, const std::atomic<std::size_t>& midiBufferBytes,
                const std::atomic<double>& sampleRate)
        : PortState(false), ring(kRingBytes), paced(cable), bufferBytes(midiBufferBytes),
          rate(sampleRate) {
        sem_init(&wake, 0, 0);
    }
    ~OutputState() override { sem_destroy(&wake); }

    // A piece must fit an empty port buffer with room to spare.
    std::size_t Piece() const {
        return std::clamp<std::size_t>(bufferBytes.load(std::memory_order_relaxed) / 4, 3,
                                       kMaxPiece);
    }

    std::size_t Queued() const {
        return std::size_t(write.load(std::memory_order_relaxed) -
                           read.load(std::memory_order_seq_cst));
    }

    std::size_t Room() const { return kRingBytes - Queued(); }

    // Whether a record of `count` bytes may be queued now. On a cable, only what the next
    // cycle can put on the wire is queued, as on the ALSA road: the sender is held at the
    // cable's pace instead of filling the ring with seconds of traffic reported as sent.
    bool Admits(std::size_t count) const {
        const std::size_t needed = kRecordHeader + count;
        if (Room() < needed) return false;
        return !paced || double(Queued() + needed) <= credit.load(std::memory_order_relaxed);
    }

    // Send's thread: one record, due at `dueNs` on our clock (0: at once). The caller made
    // sure it fits.
    void Put(const uint8_t* data, std::size_t count, int64_t dueNs) {
        uint64_t w = write.load(std::memory_order_relaxed);
        auto put = [&](uint8_t byte) { ring[std::size_t(w++) & (kRingBytes - 1)] = byte; };
        put(uint8_t(count & 0xFF));
        put(uint8_t(count >> 8));
        for (int i = 0; i < 8; ++i)
            put(uint8_t(uint64_t(dueNs) >> (8 * i)));
        for (std::size_t i = 0; i < count; ++i)
            put(data[i]);
        write.store(w, std::memory_order_release);
    }

    uint8_t At(uint64_t position) const { return ring[std::size_t(position) & (kRingBytes - 1)]; }

    int64_t DueAt(uint64_t position) const {
        uint64_t due = 0;
        for (int i = 0; i < 8; ++i)
            due |= uint64_t(At(position + 2 + i)) << (8 * i);
        return int64_t(due);
    }

    // Process thread: records in order, as long as the port's buffer (and, on a cable, the
    // rate) allows; the rest waits for the next cycle. A record is written whole, unless it no
    // longer fits even an empty buffer (the buffer shrank since it was queued): then it leaves
    // in parts, one per cycle, rather than holding everything behind it for good. A due record
    // goes at the frame of its moment (the first frame when that has passed) and holds the
    // records behind it until then; a record is never written before the one ahead of it.
    void Process(const Cycle& cycle) noexcept {
        void* buffer = jack_port_get_buffer(port, cycle.frames);
        if (buffer == nullptr) return;
        jack_midi_clear_buffer(buffer);
        double credits = credit.load(std::memory_order_relaxed);
        if (paced) {
            const double bytesPerFrame =
                kCableBytesPerSecond / std::max(rate.load(std::memory_order_relaxed), 1.0);
            credits = std::min(kCableBurst, credits + cycle.frames * bytesPerFrame);
        }
        uint64_t r = read.load(std::memory_order_relaxed);
        const uint64_t start = r;
        const uint64_t cut = discardTo.load(std::memory_order_acquire);
        if (cut > r) {
            r = cut;
            partDone = 0;
        }
        const uint64_t w = write.load(std::memory_order_acquire);
        jack_nframes_t offset = 0;
        bool wrote = false;
        while (w - r >= kRecordHeader) {
            const std::size_t n = std::size_t(At(r)) | std::size_t(At(r + 1)) << 8;
            if (const int64_t due = DueAt(r); due != 0 && partDone == 0) {
                const int64_t at = cycle.OffsetOf(due);
                if (at >= int64_t(cycle.frames)) break;
                offset = std::max(offset, jack_nframes_t(std::max<int64_t>(at, 0)));
            }
            const std::size_t rest = n - partDone;
            const std::size_t room = jack_midi_max_event_size(buffer);
            std::size_t take = rest;
            if (room < rest) {
                // A short message is never split; a piece of a block may be.
                if (wrote || room == 0 || n <= 3) break;
                take = room;
            }
            if (paced && credits < double(take)) break;
            jack_midi_data_t* data = jack_midi_event_reserve(buffer, offset, take);
            if (data == nullptr) break;
            for (std::size_t i = 0; i < take; ++i)
                data[i] = At(r + kRecordHeader + partDone + i);
            wrote = true;
            if (paced) credits -= double(take);
            partDone += take;
            if (partDone < n) break;
            r += kRecordHeader + n;
            partDone = 0;
        }
        credit.store(credits, std::memory_order_relaxed);
        if (r != start) {
            // Dated by its frame, like the input's events.
            departedUs.store(std::chrono::duration_cast<std::chrono::microseconds>(
                                 cycle.At(offset).time_since_epoch())
                                 .count(),
                             std::memory_order_relaxed);
            departedTo.store(r, std::memory_order_release);
            read.store(r, std::memory_order_seq_cst);
        }
        // Every cycle, moved or not: on a cable a waiting Send waits for credit, which grows
        // with each cycle.
        if (waiting.exchange(false, std::memory_order_seq_cst)) sem_post(&wake);
    }

    std::vector<uint8_t> ring;
    const bool paced;
    const std::atomic<std::size_t>& bufferBytes; // the client's, kept up to date by JACK's
    const std::atomic<double>& rate;             // buffer-size and sample-rate callbacks
    std::atomic<double> credit{kCableBurst};     // written by the process thread only
    std::size_t partDone = 0;             // process thread: bytes of the record at `read` written
    std::atomic<uint64_t> write{0};       // Send's thread
    std::atomic<uint64_t> read{0};        // process thread
    std::atomic<uint64_t> discardTo{0};   // a cut: the reader skips up to here
    std::atomic<uint64_t> departedTo{0};  // process thread: records written up to here
    std::atomic<int64_t> departedUs{0};   // and when the last of them were written
    std::atomic<uint64_t> lastSentEnd{0}; // Send's thread: end of the last record put
    std::atomic<bool> waiting{false};     // Send waits for the reader to move, or for credit
    sem_t wake;                           // posted by the reader, a cancel or a close
};

// The program's one client on the server: it lists and connects ports, runs the process
// callback for every port of ours, counts the server's xruns and notices its end.
class JackClient {
public:
    // Nullptr when no server answers. A server that answers may still fail one open or
    // activation (it gave up on a client slow to answer, the name was being freed): that is
    // tried again for a short while, so that a running server never looks absent by chance.
    static std::shared_ptr<JackClient> Connect(const std::string& name) {
        constexpr unsigned kFinal = JackServerFailed | JackVersionError | JackInvalidOption;
        const auto deadline = Clock::now() + kOpenRetry;
        for (auto pause = 10ms;; pause *= 2) {
            jack_status_t status{};
            jack_client_t* client = nullptr;
            client = jack_client_open(name.c_str(), JackNoStartServer, &status);
            if (client != nullptr) {
                auto self = std::shared_ptr<JackClient>(new JackClient(client));
                if (self->Start()) return self;
            } else if ((static_cast<unsigned>(status) & kFinal) != 0) {
                return nullptr;
            }
            if (Clock::now() + pause > deadline) return nullptr;
            std::this_thread::sleep_for(pause);
        }
    }

    ~JackClient() { jack_client_close(client_); } // also after the server's end

    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    bool Gone() const { return gone_.load(std::memory_order_acquire); }
    const std::string& Name() const { return name_; }

    // Full names of other clients' MIDI ports with these flags, in the server's order.
    std::vector<std::string> Ports(unsigned long flags) {
        std::vector<std::string> result;
        if (Gone()) return result;
        const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
        if (names == nullptr) return result;
        for (const char** p = names; *p != nullptr; ++p)
            if (!StartsWith(*p, name_ + ":")) result.emplace_back(*p);
        jack_free(names);
        return result;
    }

    // Another client's MIDI port with these flags, or nullptr.
    jack_port_t* ForeignMidiPort(const std::string& full, unsigned long flags) {
        if (Gone()) return nullptr;
        jack_port_t* port = jack_port_by_name(client_, full.c_str());
        if (port == nullptr || jack_port_is_mine(client_, port)) return nullptr;
        if ((static_cast<unsigned long>(jack_port_flags(port)) & flags) != flags) return nullptr;
        const char* type = jack_port_type(port);
        if (type == nullptr || std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) != 0) return nullptr;
        return port;
    }

    double SampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    std::size_t MidiBufferBytes() const { return midiBufferBytes_.load(std::memory_order_relaxed); }
    // What an output's queue follows while it is open.
    const std::atomic<std::size_t>& MidiBufferBytesNow() const { return midiBufferBytes_; }
    const std::atomic<double>& SampleRateNow() const { return sampleRate_; }

    // Gives `state` a port of ours ("MIDI In 1", the lowest number not in use) and hands it to
    // the process thread; -1 when no port can be had. A port once registered stays registered
    // until the client leaves: libjack walks the client's list of ports on its notice thread
    // (for every latency notice the server sends after any change to the graph) with no lock,
    // so a port unregistered meanwhile is freed under that walk. A closed port is kept,
    // unconnected, for the next open of its direction.
    int Add(PortState& state) {
        std::lock_guard lock(mutex_);
        if (Gone()) return -1;
        std::set<int> busy;
        for (int i = 0; i < kMaxPorts; ++i)
            if (owners_[i] != nullptr && kept_[i].input == state.input)
                busy.insert(kept_[i].number);
        int number = 1;
        while (busy.count(number) != 0)
            ++number;
        int slot = -1;
        for (int i = 0; i < kMaxPorts && slot < 0; ++i)
            if (owners_[i] == nullptr && kept_[i].port != nullptr &&
                kept_[i].input == state.input && kept_[i].number == number)
                slot = i;
        if (slot >= 0) {
            jack_port_disconnect(client_, kept_[slot].port); // whatever was patched to it since
        } else {
            for (int i = 0; i < kMaxPorts && slot < 0; ++i)
                if (kept_[i].port == nullptr) slot = i;
            if (slot < 0) return -1;
            const std::string shortName =
                std::string(state.input ? "MIDI In " : "MIDI Out ") + std::to_string(number);
            jack_port_t* port =
                jack_port_register(client_, shortName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                   state.input ? JackPortIsInput : JackPortIsOutput, 0);
            if (port == nullptr) return -1;
            kept_[slot] = {port, state.input, number};
            if (!state.input) keptOutputs_[slot].store(port, std::memory_order_seq_cst);
        }
        state.port = kept_[slot].port;
        owners_[slot] = &state;
        slots_[slot].store(&state, std::memory_order_seq_cst);
        return slot;
    }

    // Takes the port from the process thread (waiting for a cycle that may still use it) and
    // ends its connections; the port itself is kept (see Add).
    void Remove(int slot) {
        slots_[slot].store(nullptr, std::memory_order_seq_cst);
        const uint64_t epoch = epoch_.load(std::memory_order_seq_cst);
        if (epoch & 1) // inside a cycle now: it ends without any wait of its own
            while (epoch_.load(std::memory_order_seq_cst) == epoch)
                std::this_thread::sleep_for(100us);
        std::lock_guard lock(mutex_);
        if (owners_[slot] == nullptr) return;
        if (!Gone()) jack_port_disconnect(client_, kept_[slot].port);
        owners_[slot] = nullptr;
    }

    std::string FullName(const PortState& state) const { return jack_port_name(state.port); }

    // Connects, then waits (sleeping period by period) until the process cycles run with the
    // connection: JACK switches to a new graph at the start of a cycle, put off while a
    // client is late. `foreign` is the other side, to tell a port that has gone from other
    // failures.
    MMRESULT ConnectAndWait(const std::string& source, const std::string& destination,
                            const std::string& foreign) {
        auto failure = [&](MMRESULT otherwise) {
            if (Gone()) return MMSYSERR_NODRIVER;
            if (jack_port_by_name(client_, foreign.c_str()) == nullptr) return MMSYSERR_BADDEVICEID;
            return otherwise;
        };
        if (Gone()) return MMSYSERR_NODRIVER;
        const int r = jack_connect(client_, source.c_str(), destination.c_str());
        if (r != 0 && r != EEXIST) return failure(MMSYSERR_ERROR);
        const auto deadline = Clock::now() + kConnectWait;
        while (!Connected(source, destination)) {
            if (Gone() || Clock::now() >= deadline) return failure(MIDIERR_NOTREADY);
            std::this_thread::sleep_for(Period());
        }
        // A cycle that began before the switch may still run with the old graph.
        const uint64_t target = Cycles() + 2;
        while (Cycles() < target) {
            if (Gone() || Clock::now() >= deadline) return failure(MIDIERR_NOTREADY);
            std::this_thread::sleep_for(Period());
        }
        return MMSYSERR_NOERROR;
    }

    // Whether the graph the cycles run with connects these two ports.
    bool Connected(const std::string& source, const std::string& destination) {
        if (Gone()) return false;
        jack_port_t* port = jack_port_by_name(client_, source.c_str());
        return port != nullptr && jack_port_connected_to(port, destination.c_str());
    }

    jack_client_t* Handle() const { return client_; }
    uint64_t Xruns() const { return xruns_.load(std::memory_order_acquire); }

private:
    explicit JackClient(jack_client_t* client) : client_(client) {}

    bool Start() {
        name_ = jack_get_client_name(client_);
        sampleRate_.store(jack_get_sample_rate(client_));
        frames_.store(jack_get_buffer_size(client_));
        midiBufferBytes_.store(jack_port_type_get_buffer_size(client_, JACK_DEFAULT_MIDI_TYPE));
        jack_set_process_callback(client_, &JackClient::Process, this);
        jack_set_xrun_callback(client_, &JackClient::Xrun, this);
        jack_set_buffer_size_callback(client_, &JackClient::BufferSize, this);
        jack_set_sample_rate_callback(client_, &JackClient::SampleRateChanged, this);
        jack_on_info_shutdown(client_, &JackClient::Shutdown, this);
        return jack_activate(client_) == 0;
    }

    uint64_t Cycles() const { return epoch_.load(std::memory_order_acquire) / 2; }

    Clock::duration Period() const {
        const double rate = SampleRate();
        const double seconds = rate > 0 ? frames_.load(std::memory_order_relaxed) / rate : 0.01;
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::clamp(seconds, 0.0005, 0.1)));
    }

    // JACK's process thread: no lock, no allocation, no wait.
    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackClient*>(arg);
        self->epoch_.fetch_add(1, std::memory_order_seq_cst); // odd: a cycle runs
        const double rate = std::max(self->SampleRate(), 1.0);
        const jack_nframes_t start = jack_last_frame_time(self->client_);
        self->frameClock_.Update(start, frames, rate);
        const Cycle cycle{frames,
                          start,
                          self->frameClock_.ns,
                          1e9 / rate,
                          self->xruns_.load(std::memory_order_acquire),
                          self->frameClock_.began};
        for (int i = 0; i < kMaxPorts; ++i) {
            PortState* state = self->slots_[i].load(std::memory_order_seq_cst);
            if (state == nullptr) {
                // A kept output that no port uses says nothing, whoever patches into it.
                if (jack_port_t* idle = self->keptOutputs_[i].load(std::memory_order_acquire))
                    if (void* buffer = jack_port_get_buffer(idle, frames))
                        jack_midi_clear_buffer(buffer);
            } else if (state->input) {
                static_cast<InputState*>(state)->Process(cycle);
            } else {
                static_cast<OutputState*>(state)->Process(cycle);
            }
        }
        self->epoch_.fetch_add(1, std::memory_order_seq_cst);
        return 0;
    }

    static int Xrun(void* arg) {
        static_cast<JackClient*>(arg)->xruns_.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }

    static int BufferSize(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackClient*>(arg);
        self->frames_.store(frames, std::memory_order_relaxed);
        self->midiBufferBytes_.store(
            jack_port_type_get_buffer_size(self->client_, JACK_DEFAULT_MIDI_TYPE),
            std::memory_order_relaxed);
        return 0;
    }

    static int SampleRateChanged(jack_nframes_t rate, void* arg) {
        static_cast<JackClient*>(arg)->sampleRate_.store(rate, std::memory_order_relaxed);
        return 0;
    }

    static void Shutdown(jack_status_t, const char*, void* arg) {
        static_cast<JackClient*>(arg)->gone_.store(true, std::memory_order_release);
    }

    jack_client_t* client_;
    std::string name_;
    std::atomic<bool> gone_{false};
    std::atomic<uint64_t> epoch_{0}; // two steps per cycle
    std::atomic<uint64_t> xruns_{0};
    std::atomic<double> sampleRate_{0};
    std::atomic<uint32_t> frames_{0};
    std::atomic<std::size_t> midiBufferBytes_{0};
    FrameClock frameClock_; // process thread
    std::array<std::atomic<PortState*>, kMaxPorts> slots_{};
    std::array<std::atomic<jack_port_t*>, kMaxPorts> keptOutputs_{}; // set once, when registered
    struct KeptPort {
        jack_port_t* port = nullptr;
        bool input = false;
        int number = 0;
    };
    std::mutex mutex_; // what follows
    std::array<PortState*, kMaxPorts> owners_{};
    std::array<KeptPort, kMaxPorts> kept_{};
};

// The backend's hold on its client, shared with the ports. libjack keeps one state per
// process for all its clients: a client left open on an ended server would make the clients
// of the next server use that stale state. So the last port of an ended server lets the
// client go at once, and so does the next listing.
struct ClientHolder {
    std::mutex mutex;
    std::shared_ptr<JackClient> client;

    void DropIfGone() {
        std::shared_ptr<JackClient> ended;
        {
            std::lock_guard lock(mutex);
            if (client && client->Gone()) ended = std::move(client);
        }
    } // `ended` closes here, outside the lock, if no port holds it any more
};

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
        const bool connected =
            input_ ? client_->Connected(foreign_, own_) : client_->Connected(own_, foreign_);
        if (client_->Gone() || !connected) gone_.store(true, std::memory_order_release);
        return gone_.load(std::memory_order_acquire);
    }
    // What Send may look at often: no call into libjack.
    bool KnownGone() const { return gone_.load(std::memory_order_acquire) || client_->Gone(); }

private:
    std::shared_ptr<ClientHolder> holder_;
    std::shared_ptr<JackClient> client_;
    int slot_;
    std::string own_, foreign_;
    bool input_;
    std::atomic<bool> gone_{false};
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
        return Put(data, count, std::max<int64_t>(SteadyNs(due), 1));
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
        return r == kCut ? Cut() : r;
    }

    void CancelSend() noexcept override {
        if (!active_.load(std::memory_order_seq_cst)) return;
        cancel_.store(true, std::memory_order_seq_cst);
        sem_post(&state_->wake);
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
    template <typename Done> MMRESULT WaitFor(Done done) {
        OutputState& s = *state_;
        for (;;) {
            if (done()) return MMSYSERR_NOERROR;
            if (cancel_.load(std::memory_order_seq_cst)) return kCut;
            if (port_->KnownGone()) return MMSYSERR_NODRIVER;
            s.waiting.store(true, std::memory_order_seq_cst);
            if (done()) {
                s.waiting.store(false, std::memory_order_relaxed);
                return MMSYSERR_NOERROR;
            }
            timespec until{};
            clock_gettime(CLOCK_MONOTONIC, &until);
            until.tv_nsec += std::chrono::nanoseconds(kWaitSlice).count();
            until.tv_sec += until.tv_nsec / 1'000'000'000;
            until.tv_nsec %= 1'000'000'000;
            while (sem_clockwait(&s.wake, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
            }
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
