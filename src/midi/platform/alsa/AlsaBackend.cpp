#include "AlsaBackend.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AlsaEvents.h"
#include "midi/platform/System.h"

namespace sonvedra::platform {

namespace {

using namespace std::chrono_literals;
using alsa::PortRecord;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxBlock = 65535;
// System exclusive goes out in events of this many bytes: what a kernel MIDI driver takes in
// one piece, and few cells of the output pool each.
constexpr std::size_t kSysexPiece = 256;
// The kernel's limit for a client's input FIFO, in events: room for a flood of small ones.
constexpr int kInputPool = 2000;
// The library's read buffer: a system-exclusive event of the largest block fits.
constexpr std::size_t kInputBuffer = 256 * 1024;
// Ports of ours open at once, at most (each open device is one).
constexpr std::size_t kSlots = 32;
// A waiting write or drain looks at its cancel and at the destination this often.
constexpr auto kWaitSlice = 20ms;
// A destination that takes nothing for this long is not waited for any more.
constexpr auto kStuck = 5s;
// How long the input thread sleeps in its poll when nothing wakes it.
constexpr int kPollMs = 500;

void Silent(const char*, int, const char*, int, const char*, ...) {}

MMRESULT OpenFailure(int err) {
    switch (err) {
    case -EBUSY:
    case -EPERM: return MMSYSERR_ALLOCATED;
    case -ENOENT:
    case -ENXIO:
    case -EINVAL: return MMSYSERR_BADDEVICEID;
    case -ENOMEM: return MMSYSERR_NOMEM;
    default: return MMSYSERR_ERROR;
    }
}

// One port of ours, shared between the thread that opened it and the input thread, which
// reads every field without a lock.
struct Slot {
    std::atomic<int> ownPort{-1}; // -1: free
    std::atomic<int> peerClient{-1};
    std::atomic<int> peerPort{-1};
    std::atomic<MidiInputSink*> sink{nullptr}; // an input's; null for an output
    std::atomic<int> busy{0};                  // the input thread is delivering to sink
    std::atomic<bool> gone{false};
    std::atomic<bool> input{false};
    int number = 0; // "MIDI In <number>", under the sequencer's control lock
};

// The program's one client on the sequencer, its queue, its announcement port and its input
// thread.
class Sequencer {
public:
    static std::shared_ptr<Sequencer> Open(const char* name) {
        if (access("/dev/snd/seq", R_OK | W_OK) != 0) return nullptr;
        snd_lib_error_set_handler(&Silent);
        snd_seq_t* seq = nullptr;
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
            return nullptr;
        auto self = std::shared_ptr<Sequencer>(new Sequencer(seq));
        if (!self->Init(name)) return nullptr;
        return self;
    }

    ~Sequencer() {
        if (thread_.joinable()) {
            stopping_.store(true);
            const uint64_t one = 1;
            [[maybe_unused]] auto written = write(stopFd_, &one, sizeof one);
            thread_.join();
        }
        if (stopFd_ >= 0) close(stopFd_);
        if (pool_ != nullptr) snd_seq_client_pool_free(pool_);
        snd_seq_close(seq_);
    }

    int Client() const { return client_; }

    std::vector<PortRecord> Walk() {
        std::lock_guard lock(control_);
        std::vector<PortRecord> ports;
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port = nullptr;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq_, client) >= 0) {
            const int number = snd_seq_client_info_get_client(client);
            snd_seq_port_info_set_client(port, number);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(seq_, port) >= 0)
                ports.push_back(Record(client, port));
        }
        return ports;
    }

    // The port at an address now; false when there is none.
    bool Query(int clientNumber, int portNumber, PortRecord& record) {
        std::lock_guard lock(control_);
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port = nullptr;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        if (snd_seq_get_any_client_info(seq_, clientNumber, client) < 0) return false;
        if (snd_seq_get_any_port_info(seq_, clientNumber, portNumber, port) < 0) return false;
        record = Record(client, port);
        return true;
    }

    // Makes a port of ours subscribed to (input) or from (output) the peer; the slot's index,
    // or a code.
    MMRESULT AddPort(bool input, int peerClient, int peerPort, MidiInputSink* sink,
                     std::size_t& index) {
        std::lock_guard lock(control_);
        auto free = std::find_if(slots_.begin(), slots_.end(),
                                 [](const Slot& s) { return s.ownPort.load() < 0; });
        if (free == slots_.end()) return MMSYSERR_NOMEM;
        Slot& slot = *free;
        slot.input.store(input);
        slot.number = FreeNumber(input);
        const std::string name =
            std::string(input ? "MIDI In " : "MIDI Out ") + std::to_string(slot.number);
        snd_seq_port_info_t* info = nullptr;
        snd_seq_port_info_alloca(&info);
        snd_seq_port_info_set_name(info, name.c_str());
        snd_seq_port_info_set_capability(
            info, input ? SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE
                        : SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
        snd_seq_port_info_set_type(info,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (input) {
            // Every event is stamped with the queue's real time as it arrives.
            snd_seq_port_info_set_timestamping(info, 1);
            snd_seq_port_info_set_timestamp_real(info, 1);
            snd_seq_port_info_set_timestamp_queue(info, queue_);
        }
        if (int err = snd_seq_create_port(seq_, info); err < 0) return OpenFailure(err);
        const int own = snd_seq_port_info_get_port(info);
        slot.peerClient.store(peerClient);
        slot.peerPort.store(peerPort);
        slot.gone.store(false);
        slot.sink.store(sink);
        slot.ownPort.store(own); // the input thread sees the slot from here on
        const int err = input ? snd_seq_connect_from(seq_, own, peerClient, peerPort)
                              : snd_seq_connect_to(seq_, own, peerClient, peerPort);
        if (err < 0) {
            Release(slot);
            return OpenFailure(err);
        }
        index = std::size_t(&slot - slots_.data());
        return MMSYSERR_NOERROR;
    }

    // No delivery to the slot's sink runs once this returns; its port is deleted with its
    // subscription.
    void RemovePort(std::size_t index) {
        std::lock_guard lock(control_);
        Release(slots_[index]);
    }

    Slot& SlotAt(std::size_t index) { return slots_[index]; }

    // Writes one event, waiting while the kernel has no room for it (its output pool, or the
    // FIFO of a program behind the port, is full): 0, or the error. A wait ends on `cancel`
    // (returning 1), when the port has gone, or with -EBUSY when nothing was taken for
    // kStuck.
    int Write(snd_seq_event_t& ev, const std::atomic<bool>& cancel, const Slot& slot) {
        const Clock::time_point giveUp = Clock::now() + kStuck;
        for (;;) {
            int err = 0;
            {
                std::lock_guard lock(output_);
                err = snd_seq_event_output_direct(seq_, &ev);
            }
            if (err >= 0) return 0;
            if (err != -EAGAIN && err != -ENOMEM) return err;
            if (cancel.load()) return 1;
            if (slot.gone.load()) return -ENXIO;
            if (Clock::now() > giveUp) return -EBUSY;
            WaitWritable();
        }
    }

    // Schedules on the queue, `delay` from the queue's present time.
    static void Schedule(snd_seq_event_t& ev, int queue, Clock::duration delay) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
        snd_seq_real_time_t when;
        when.tv_sec = unsigned(ns / 1000000000);
        when.tv_nsec = unsigned(ns % 1000000000);
        snd_seq_ev_schedule_real(&ev, queue, 1, &when);
    }

    int Queue() const { return queue_; }

    // Events on the queue not yet played (every port's).
    int Scheduled() {
        snd_seq_queue_status_t* status = nullptr;
        snd_seq_queue_status_alloca(&status);
        if (snd_seq_get_queue_status(seq_, queue_, status) < 0) return 0;
        return snd_seq_queue_status_get_events(status);
    }

    // What a port scheduled and the queue has not played yet is taken back: all of it, or
    // what is due after `after` (steady clock). The events were placed relative to the
    // queue's time when they were written, so the moment is placed the same way; half a
    // millisecond of slack keeps an event due at `after` itself.
    void RemoveScheduled(uint8_t tag, Clock::time_point after = {}) {
        snd_seq_remove_events_t* remove = nullptr;
        snd_seq_remove_events_alloca(&remove);
        snd_seq_remove_events_set_queue(remove, queue_);
        unsigned condition = SND_SEQ_REMOVE_OUTPUT | SND_SEQ_REMOVE_TAG_MATCH;
        if (after.time_since_epoch().count() > 0) {
            snd_seq_queue_status_t* status = nullptr;
            snd_seq_queue_status_alloca(&status);
            if (snd_seq_get_queue_status(seq_, queue_, status) >= 0) {
                const snd_seq_real_time_t* now = snd_seq_queue_status_get_real_time(status);
                const int64_t ahead = std::max<int64_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(after - Clock::now())
                            .count() +
                        500000,
                    0);
                const int64_t at = int64_t(now->tv_sec) * 1000000000 + now->tv_nsec + ahead;
                snd_seq_timestamp_t when;
                when.time.tv_sec = unsigned(at / 1000000000);
                when.time.tv_nsec = unsigned(at % 1000000000);
                snd_seq_remove_events_set_time(remove, &when);
                condition |= SND_SEQ_REMOVE_TIME_AFTER;
            }
        }
        snd_seq_remove_events_set_condition(remove, condition);
        snd_seq_remove_events_set_tag(remove, tag);
        std::lock_guard lock(output_);
        snd_seq_remove_events(seq_, remove);
    }

private:
    explicit Sequencer(snd_seq_t* seq) : seq_(seq) {}

    bool Init(const char* name) {
        snd_seq_set_client_name(seq_, name);
        client_ = snd_seq_client_id(seq_);
        if (client_ < 0) return false;
        snd_seq_set_client_pool_input(seq_, kInputPool);
        snd_seq_set_input_buffer_size(seq_, kInputBuffer);
        queue_ = snd_seq_alloc_named_queue(seq_, name);
        if (queue_ < 0) return false;
        if (snd_seq_start_queue(seq_, queue_, nullptr) < 0) return false;
        if (snd_seq_drain_output(seq_) < 0) return false;
        queueZero_ = Clock::now();
        // A port of its own hears the System Announce port: hidden from others, and from the
        // lists (the client is ours).
        announce_ = snd_seq_create_simple_port(seq_, "announce",
                                               SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                               SND_SEQ_PORT_TYPE_APPLICATION);
        if (announce_ < 0) return false;
        if (snd_seq_connect_from(seq_, announce_, SND_SEQ_CLIENT_SYSTEM,
                                 SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0)
            return false;
        pollfd fd{};
        if (snd_seq_poll_descriptors(seq_, &fd, 1, POLLIN) != 1) return false;
        seqFd_ = fd.fd;
        stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stopFd_ < 0) return false;
        if (snd_seq_client_pool_malloc(&pool_) < 0) return false;
        thread_ = std::thread([this] { InputLoop(); });
        return true;
    }

    static PortRecord Record(snd_seq_client_info_t* client, snd_seq_port_info_t* port) {
        PortRecord r;
        r.client = snd_seq_port_info_get_client(port);
        r.port = snd_seq_port_info_get_port(port);
        const char* clientName = snd_seq_client_info_get_name(client);
        const char* portName = snd_seq_port_info_get_name(port);
        r.clientName = clientName ? clientName : "";
        r.portName = portName ? portName : "";
        r.capability = snd_seq_port_info_get_capability(port);
        r.type = snd_seq_port_info_get_type(port);
        return r;
    }

    // Under control_: the lowest number no open port of the direction has.
    int FreeNumber(bool input) const {
        for (int n = 1;; ++n) {
            const bool taken = std::any_of(slots_.begin(), slots_.end(), [&](const Slot& s) {
                return s.ownPort.load() >= 0 && s.input.load() == input && s.number == n;
            });
            if (!taken) return n;
        }
    }

    // Under control_.
    void Release(Slot& slot) {
        const int own = slot.ownPort.load();
        slot.sink.store(nullptr);
        while (slot.busy.load() != 0)
            std::this_thread::sleep_for(50us);
        if (own >= 0) snd_seq_delete_port(seq_, own);
        slot.ownPort.store(-1);
    }

    void WaitWritable() {
        pollfd fd{seqFd_, POLLOUT, 0};
        const int ready = poll(&fd, 1, int(kWaitSlice / 1ms));
        // The room was there: what is full is a destination's FIFO, which the poll does not
        // tell; a short nap instead of a spin.
        if (ready > 0) std::this_thread::sleep_for(1ms);
    }

    // ---- the input thread: nothing here allocates, locks or blocks beyond the poll ----

    void InputLoop() {
        NameThisThread("sv-alsa-in");
        pollfd fds[2] = {{seqFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        while (!stopping_.load()) {
            fds[0].revents = fds[1].revents = 0;
            if (poll(fds, 2, kPollMs) < 0 && errno != EINTR) std::this_thread::sleep_for(10ms);
            if (stopping_.load()) return;
            // A read that fails for another reason than an empty FIFO would fail again at
            // once: a pause, not a spin.
            if (!ReadAll()) std::this_thread::sleep_for(10ms);
        }
    }

    // False when a read failed for another reason than an empty FIFO.
    bool ReadAll() {
        for (;;) {
            // When the library's buffer is empty the next call reads the kernel's FIFO, and
            // if the FIFO has overrun the kernel empties it instead: what it holds now is
            // what that loses, to within what arrives in between. One cell per short event.
            uint32_t inFifo = 0;
            if (snd_seq_event_input_pending(seq_, 0) == 0 &&
                snd_seq_get_client_pool(seq_, pool_) >= 0)
                inFifo = uint32_t(std::max(0, int(snd_seq_client_pool_get_input_pool(pool_)) -
                                                  int(snd_seq_client_pool_get_input_free(pool_))));
            snd_seq_event_t* ev = nullptr;
            const int r = snd_seq_event_input(seq_, &ev);
            if (r == -ENOSPC) {
                ReportLoss(std::max<uint32_t>(inFifo, 1));
                continue;
            }
            if (r == -EAGAIN) return true; // all read
            if (r < 0 || ev == nullptr) return false;
            Dispatch(*ev);
        }
    }

    void ReportLoss(uint32_t count) {
        for (Slot& slot : slots_) {
            slot.busy.fetch_add(1);
            if (MidiInputSink* sink = slot.sink.load()) sink->OnLoss(count);
            slot.busy.fetch_sub(1);
        }
    }

    void Dispatch(const snd_seq_event_t& ev) {
        if (ev.dest.port == announce_) {
            // Only the System client's word counts: anyone may write to a port.
            if (ev.source.client == SND_SEQ_CLIENT_SYSTEM) Announcement(ev);
            return;
        }
        for (Slot& slot : slots_) {
            if (slot.ownPort.load() != ev.dest.port) continue;
            slot.busy.fetch_add(1);
            if (MidiInputSink* sink = slot.sink.load()) Deliver(ev, *sink);
            slot.busy.fetch_sub(1);
            return;
        }
    }

    void Deliver(const snd_seq_event_t& ev, MidiInputSink& sink) {
        const Clock::time_point when = Arrival(ev);
        if (ev.type == SND_SEQ_EVENT_SYSEX) {
            if (ev.data.ext.len > 0 && ev.data.ext.ptr != nullptr)
                sink.OnBytesAt(static_cast<const uint8_t*>(ev.data.ext.ptr), ev.data.ext.len, when);
            return;
        }
        uint8_t bytes[alsa::kMaxEventBytes];
        if (const std::size_t n = alsa::EventBytes(ev, bytes)) sink.OnBytesAt(bytes, n, when);
    }

    // The queue's stamp on the steady clock; never later than now.
    Clock::time_point Arrival(const snd_seq_event_t& ev) const {
        const Clock::time_point now = Clock::now();
        if (ev.queue != queue_ || (ev.flags & SND_SEQ_TIME_STAMP_MASK) != SND_SEQ_TIME_STAMP_REAL)
            return now;
        const auto stamp = std::chrono::seconds(ev.time.time.tv_sec) +
                           std::chrono::nanoseconds(ev.time.time.tv_nsec);
        const Clock::time_point when =
            queueZero_ + std::chrono::duration_cast<Clock::duration>(stamp);
        return std::min(when, now);
    }

    void Announcement(const snd_seq_event_t& ev) {
        switch (ev.type) {
        case SND_SEQ_EVENT_CLIENT_EXIT: MarkGone(ev.data.addr.client, -1); break;
        case SND_SEQ_EVENT_PORT_EXIT: MarkGone(ev.data.addr.client, ev.data.addr.port); break;
        case SND_SEQ_EVENT_PORT_UNSUBSCRIBED: {
            // Someone took our subscription down: nothing more comes, or goes, that way.
            const snd_seq_connect_t& c = ev.data.connect;
            for (Slot& slot : slots_) {
                const int own = slot.ownPort.load();
                if (own < 0) continue;
                const bool match = slot.input
                                       ? c.dest.client == client_ && c.dest.port == own &&
                                             c.sender.client == slot.peerClient.load() &&
                                             c.sender.port == slot.peerPort.load()
                                       : c.sender.client == client_ && c.sender.port == own &&
                                             c.dest.client == slot.peerClient.load() &&
                                             c.dest.port == slot.peerPort.load();
                if (match) slot.gone.store(true);
            }
            break;
        }
        default: break;
        }
    }

    // port -1: every port of the client.
    void MarkGone(int client, int port) {
        for (Slot& slot : slots_)
            if (slot.ownPort.load() >= 0 && slot.peerClient.load() == client &&
                (port < 0 || slot.peerPort.load() == port))
                slot.gone.store(true);
    }

    snd_seq_t* seq_;
    int client_ = -1;
    int queue_ = -1;
    int announce_ = -1;
    Clock::time_point queueZero_;
    int seqFd_ = -1;
    int stopFd_ = -1;
    std::atomic<bool> stopping_{false};
    snd_seq_client_pool_t* pool_ = nullptr; // the input thread's, made before it starts
    std::thread thread_;
    std::mutex control_; // ports made and removed, walks: never taken by the input thread
    std::mutex output_;  // the library's output side
    std::array<Slot, kSlots> slots_;
};

class AlsaInput final : public BackendInput {
public:
    AlsaInput(std::shared_ptr<Sequencer> seq, std::size_t slot)
        : seq_(std::move(seq)), slot_(slot) {}
    ~AlsaInput() override { seq_->RemovePort(slot_); }
    bool Gone() override { return seq_->SlotAt(slot_).gone.load(); }

private:
    std::shared_ptr<Sequencer> seq_;
    std::size_t slot_;
};

class AlsaOutput final : public BackendOutput {
public:
    AlsaOutput(std::shared_ptr<Sequencer> seq, std::size_t slot, bool cable)
        : seq_(std::move(seq)), slot_(slot), tag_(uint8_t(slot + 1)), cable_(cable) {}
    ~AlsaOutput() override { seq_->RemovePort(slot_); }

    MMRESULT Send(const uint8_t* data, std::size_t count) override {
        return Write(data, count, false, {});
    }

    // The kernel's queue plays a due message at its moment.
    bool WritesAtDueTime() const override { return true; }
    MMRESULT SendAt(const uint8_t* data, std::size_t count, Clock::time_point due) override {
        return Write(data, count, true, due);
    }

    // What the queue holds of ours has been played (or a cancel, or the port has gone).
    MMRESULT Drain() override {
        Active active(*this);
        const Clock::time_point bound = std::max(Clock::now(), latestDue_) + 2s;
        while (seq_->Scheduled() > 0) {
            if (cancel_.load()) return MMSYSERR_NOERROR;
            if (Gone()) return MMSYSERR_NODRIVER;
            if (Clock::now() > bound) return MIDIERR_NOTREADY;
            std::unique_lock lock(waitMutex_);
            wake_.wait_for(lock, 2ms, [this] { return cancel_.load(); });
        }
        return MMSYSERR_NOERROR;
    }

    void CancelSend() noexcept override {
        if (!active_.load()) return;
        {
            std::lock_guard lock(waitMutex_);
            cancel_.store(true);
        }
        wake_.notify_all();
    }

    // The kernel plays what is due at its moment: what was due until now has left.
    Clock::time_point Withdraw(Clock::time_point after) noexcept override {
        seq_->RemoveScheduled(tag_, after);
        return Clock::now();
    }

    bool Gone() override { return seq_->SlotAt(slot_).gone.load(); }

private:
    struct Active {
        explicit Active(AlsaOutput& o) : out(o) {
            out.cancel_.store(false);
            out.active_.store(true);
        }
        ~Active() { out.active_.store(false); }
        AlsaOutput& out;
    };

    MMRESULT Write(const uint8_t* data, std::size_t count, bool dated, Clock::time_point due) {
        if (data == nullptr || count == 0 || count > kMaxBlock) return MMSYSERR_INVALPARAM;
        if (Gone()) return MMSYSERR_NODRIVER;
        Active active(*this);
        Slot& slot = seq_->SlotAt(slot_);
        const bool sysex = data[0] == 0xF0 || count > 3;
        for (std::size_t offset = 0; offset < count;) {
            const std::size_t n = sysex ? std::min(kSysexPiece, count - offset) : count;
            snd_seq_event_t ev;
            if (sysex) {
                snd_seq_ev_clear(&ev);
                snd_seq_ev_set_sysex(&ev, unsigned(n), const_cast<uint8_t*>(data + offset));
            } else if (!alsa::ShortMessageEvent(data, count, ev)) {
                return MMSYSERR_INVALPARAM;
            }
            if (cable_ && !Paced(n)) return MMSYSERR_NOERROR; // cancelled
            snd_seq_ev_set_source(&ev, slot.ownPort.load());
            snd_seq_ev_set_subs(&ev);
            ev.tag = tag_;
            const Clock::time_point now = Clock::now();
            if (dated && due > now) {
                Sequencer::Schedule(ev, seq_->Queue(), due - now);
                latestDue_ = std::max(latestDue_, due);
            } else {
                snd_seq_ev_set_direct(&ev);
            }
            const int r = seq_->Write(ev, cancel_, slot);
            if (r == 1) return MMSYSERR_NOERROR; // cut: the rest of the block stays unsent
            if (r == -EBUSY) return MIDIERR_NOTREADY;
            if (r < 0)
                return Gone() || r == -ENXIO || r == -ENOENT ? MMSYSERR_NODRIVER : MMSYSERR_ERROR;
            offset += n;
        }
        return MMSYSERR_NOERROR;
    }

    // Waits for the cable's room; false on a cancel.
    bool Paced(std::size_t bytes) {
        const Clock::time_point at = pace_.Reserve(bytes, Clock::now());
        std::unique_lock lock(waitMutex_);
        wake_.wait_until(lock, at, [this] { return cancel_.load(); });
        return !cancel_.load();
    }

    std::shared_ptr<Sequencer> seq_;
    std::size_t slot_;
    uint8_t tag_; // marks our scheduled events, so that a reset takes back only ours
    bool cable_;
    alsa::CablePace pace_;
    Clock::time_point latestDue_{};
    std::atomic<bool> active_{false};
    std::atomic<bool> cancel_{false};
    std::mutex waitMutex_;
    std::condition_variable wake_;
};

class AlsaBackend final : public MidiBackend {
public:
    explicit AlsaBackend(std::shared_ptr<Sequencer> seq) : seq_(std::move(seq)) {}

    std::string ApiName() const override { return "ALSA"; }

    std::vector<BackendPort> Inputs() override {
        return alsa::ListPorts(seq_->Walk(), seq_->Client(), true);
    }
    std::vector<BackendPort> Outputs() override {
        return alsa::ListPorts(seq_->Walk(), seq_->Client(), false);
    }

    MMRESULT OpenInput(const std::string& key, MidiInputSink& sink,
                       std::unique_ptr<BackendInput>& out) override {
        PortRecord peer;
        if (!Find(key, true, peer)) return MMSYSERR_BADDEVICEID;
        std::size_t slot = 0;
        if (MMRESULT r = seq_->AddPort(true, peer.client, peer.port, &sink, slot)) return r;
        out = std::make_unique<AlsaInput>(seq_, slot);
        return MMSYSERR_NOERROR;
    }

    MMRESULT OpenOutput(const std::string& key, std::unique_ptr<BackendOutput>& out) override {
        PortRecord peer;
        if (!Find(key, false, peer)) return MMSYSERR_BADDEVICEID;
        std::size_t slot = 0;
        if (MMRESULT r = seq_->AddPort(false, peer.client, peer.port, nullptr, slot)) return r;
        out = std::make_unique<AlsaOutput>(seq_, slot, alsa::EndsOnCable(peer));
        return MMSYSERR_NOERROR;
    }

private:
    // The port a key names, if it is still there under its name and still offered.
    bool Find(const std::string& key, bool input, PortRecord& record) {
        int client = 0, port = 0;
        std::string name;
        if (!alsa::ParsePortKey(key, client, port, name)) return false;
        if (!seq_->Query(client, port, record) || alsa::DisplayName(record) != name) return false;
        return input ? alsa::OfferedAsInput(record, seq_->Client())
                     : alsa::OfferedAsOutput(record, seq_->Client());
    }

    std::shared_ptr<Sequencer> seq_;
};

} // namespace

std::unique_ptr<MidiBackend> CreateAlsaBackend(const char* clientName) {
    auto seq = Sequencer::Open(clientName);
    if (!seq) return nullptr;
    return std::make_unique<AlsaBackend>(std::move(seq));
}

} // namespace sonvedra::platform
