/*
 * Runs a JACK client whose process callback and the calling test exchange data through two
 * preallocated buffers, without locks. Send and SendAll append length-prefixed records to a ring
 * that Play drains into "out"; Record appends what arrives on "in" to a flat buffer that Received
 * and ReceivedEvents copy from. The writing side fills in the bytes first and then publishes a
 * counter with a release store, which the other side loads with acquire. A failed constructor
 * leaves its reason in Error(), so a test should check that before queuing or connecting.
 */
#include "JackPeer.h"

#include "JackOnPipeWire.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace sonvedra::testing {

namespace {

using Clock = std::chrono::steady_clock;
// The 4-byte headers count against this too, so the longest single message is 1,048,572 bytes.
constexpr std::size_t kSendCapacity = 1u << 20;
constexpr std::size_t kRecordCapacity = 4u << 20;
constexpr std::size_t kStampCapacity = 1u << 18; // events whose frame is kept
constexpr std::size_t kPiece = 256;              // a long block goes as events of at most this size
// What "out" plays per period at most: with the test server's 2.7 ms period about 96,000
// events/s, far beyond a MIDI cable, yet little enough work per period for the receiving
// client to keep up in an instrumented (sanitizer) build.
constexpr std::size_t kEventsPerPeriod = 256;
// Reached by 32 full pieces of 256 bytes, so long blocks stop at this limit and short messages at
// the event count.
constexpr std::size_t kBytesPerPeriod = 8192;

void Silent(const char*) {}

// Tests the condition before the clock, so a zero limit still checks once and a condition met
// during the last sleep counts as success.
template <typename Done> bool WaitUntil(std::chrono::milliseconds limit, Done done) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

// JACK's callbacks hold a raw pointer to this object, so it must outlive the open client. The
// buffers get their full size here so that the process callback never has to allocate.
struct JackPeer::Impl {
    std::string error;
    std::string clientName;
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;

    // Messages to send: a ring of records (4-byte length, then the bytes). One producer (the
    // test), one consumer (the process thread).
    std::vector<uint8_t> sendRing = std::vector<uint8_t>(kSendCapacity);
    // Head and tail only grow; the modulo is applied on access. Their difference is the number of
    // bytes in use, and equal values mean an empty ring.
    std::atomic<std::size_t> sendHead{0}; // written up to, by the producer
    std::atomic<std::size_t> sendTail{0}; // whole records taken, by the consumer
    // Zero means that no record is in progress, so a record of length zero could not be
    // represented; Send and SendAll refuse empty messages for that reason.
    std::size_t recordLength = 0;         // process thread only: record in progress
    std::size_t recordDone = 0;

    // Filled once from the front and never reused: bytes below `recorded` no longer change, which
    // lets readers copy them while the callback appends.
    std::vector<uint8_t> record = std::vector<uint8_t>(kRecordCapacity);
    std::atomic<std::size_t> recorded{0};
    // Per event: where its bytes begin in `record`, and its frame. Published by `stamped`.
    std::vector<std::size_t> stampAt = std::vector<std::size_t>(kStampCapacity);
    std::vector<std::size_t> stampSize = std::vector<std::size_t>(kStampCapacity);
    std::vector<uint32_t> stampFrame = std::vector<uint32_t>(kStampCapacity);
    std::vector<uint32_t> stampOffset = std::vector<uint32_t>(kStampCapacity);
    std::atomic<std::size_t> stamped{0};
    // Counts events, not bytes: one for each event that did not fit `record`, whatever its size,
    // plus those JACK reports.
    std::atomic<uint64_t> lost{0};
    std::atomic<uint64_t> xruns{0};
    // One-shot: Process swaps it for zero, so one request delays one cycle.
    std::atomic<int64_t> stallMs{0};

    uint8_t RingAt(std::size_t position) const { return sendRing[position % kSendCapacity]; }

    // Writes one record at `head`, not yet published; returns the position past it.
    std::size_t Queue(std::size_t head, const std::vector<uint8_t>& message) {
        // Does not check for room; the caller must have done so, or unread records would be
        // overwritten.
        const std::size_t n = message.size();
        // Low byte first, the order Play reads: 300 bytes (0x12C) gives 2C 01 00 00.
        const uint8_t header[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                   static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
        for (std::size_t i = 0; i < 4; ++i)
            sendRing[(head + i) % kSendCapacity] = header[i];
        for (std::size_t i = 0; i < n; ++i)
            sendRing[(head + 4 + i) % kSendCapacity] = message[i];
        return head + 4 + n;
    }

    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Impl*>(arg);
        // A test peer may block its own cycle: that is the overload it plays.
        if (const int64_t stall = self->stallMs.exchange(0, std::memory_order_acq_rel))
            std::this_thread::sleep_for(std::chrono::milliseconds(stall));
        // Port buffers are valid for the current cycle only, so they are fetched anew each time.
        self->Play(jack_port_get_buffer(self->out, frames));
        self->Record(jack_port_get_buffer(self->in, frames), jack_last_frame_time(self->client));
        return 0;
    }

    // Fills one period until the ring, the event or byte budget, or the port buffer runs out. An
    // unfinished block resumes from recordDone next time: 10,000 bytes go as 32 pieces (8192
    // bytes), then 7 of 256 and one of 16, if the port buffer has room.
    void Play(void* buffer) {
        // JACK does not empty an output MIDI buffer between cycles; without this, old events could
        // be played again.
        jack_midi_clear_buffer(buffer);
        const std::size_t head = sendHead.load(std::memory_order_acquire);
        std::size_t tail = sendTail.load(std::memory_order_relaxed);
        std::size_t events = 0;
        std::size_t bytes = 0;
        for (; events < kEventsPerPeriod; ++events) {
            if (recordLength == 0) {
                // The producer publishes whole records only, so this holds just when the ring is
                // empty; a header is never seen half written.
                if (head - tail < 4) break;
                recordLength = std::size_t{RingAt(tail)} | std::size_t{RingAt(tail + 1)} << 8 |
                               std::size_t{RingAt(tail + 2)} << 16 |
                               std::size_t{RingAt(tail + 3)} << 24;
                recordDone = 0;
            }
            const std::size_t piece = std::min(kPiece, recordLength - recordDone);
            // Stops rather than trying a shorter message further on, which would break the order.
            if (bytes + piece > kBytesPerPeriod) break;
            if (jack_midi_max_event_size(buffer) < piece) break; // next period
            bytes += piece;
            // Everything is placed at frame 0 of the period; JACK requires event times within a
            // buffer not to go backwards.
            jack_midi_data_t* data = jack_midi_event_reserve(buffer, 0, piece);
            // Neither recordDone nor the tail has moved yet, so the same piece is tried again next
            // period.
            if (data == nullptr) break;
            for (std::size_t i = 0; i < piece; ++i)
                data[i] = RingAt(tail + 4 + recordDone + i);
            recordDone += piece;
            if (recordDone == recordLength) {
                tail += 4 + recordLength;
                recordLength = 0;
                // Released only after the last piece is copied out, since the producer may
                // overwrite the space as soon as it sees the new tail.
                sendTail.store(tail, std::memory_order_release);
            }
        }
    }

    void Record(void* buffer, jack_nframes_t cycleStart) {
        const uint32_t count = jack_midi_get_event_count(buffer);
        // This thread is the only writer of both counters, so relaxed loads are enough.
        std::size_t at = recorded.load(std::memory_order_relaxed);
        std::size_t stamps = stamped.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0) continue;
            // The event is skipped whole, but a later, smaller one may still fit, so the record
            // can have gaps once this has happened.
            if (at + event.size > kRecordCapacity) {
                lost.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            std::copy(event.buffer, event.buffer + event.size,
                      record.begin() + static_cast<long>(at));
            // With the stamp table full, bytes are still recorded; only ReceivedEvents stops
            // growing.
            if (stamps < kStampCapacity) {
                stampAt[stamps] = at;
                stampSize[stamps] = event.size;
                // Unsigned 32-bit arithmetic, which wraps around as JACK's own frame counter does.
                // A cycle starting at 12800 with an event at offset 5 gives 12805.
                stampFrame[stamps] = cycleStart + event.time;
                stampOffset[stamps] = event.time;
                ++stamps;
            }
            at += event.size;
        }
        // Between these two stores a reader can see new bytes whose events are not counted yet;
        // the reverse cannot happen, because bytes are published first.
        recorded.store(at, std::memory_order_release);
        stamped.store(stamps, std::memory_order_release);
        if (const uint32_t l = jack_midi_get_lost_event_count(buffer))
            lost.fetch_add(l, std::memory_order_relaxed);
    }
};

JackPeer::JackPeer(const std::string& clientName, bool cable) : d(std::make_unique<Impl>()) {
    jack_set_error_function(&Silent);
    jack_set_info_function(&Silent);
    jack_status_t status{};
    // With these options the open fails instead of starting a server or taking a changed name when
    // this one is in use.
    d->client = jack_client_open(clientName.c_str(),
                                 static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
                                 &status);
    if (d->client == nullptr) {
        d->error = "the test peer could not join the JACK server (status " +
                   std::to_string(static_cast<int>(status)) + ")";
        return;
    }
    // Kept as a copy so that OutName and InName still work after Close.
    d->clientName = jack_get_client_name(d->client);
    d->out = jack_port_register(d->client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    const unsigned long inFlags =
        JackPortIsInput | (cable ? JackPortIsPhysical | JackPortIsTerminal : 0);
    d->in = jack_port_register(d->client, "in", JACK_DEFAULT_MIDI_TYPE, inFlags, 0);
    if (d->out == nullptr || d->in == nullptr) {
        d->error = "the test peer could not register its ports";
        return;
    }
    // JACK wants callbacks set before activation; from jack_activate on, Process may run at any
    // moment on JACK's thread.
    jack_set_process_callback(d->client, &Impl::Process, d.get());
    jack_set_xrun_callback(
        d->client,
        [](void* arg) {
            static_cast<Impl*>(arg)->xruns.fetch_add(1);
            return 0;
        },
        d.get());
    if (jack_activate(d->client) != 0) d->error = "the test peer could not be activated";
    LetOthersSeeNewPorts();
}

JackPeer::~JackPeer() { Close(); }

// May be called repeatedly. Once the client is closed no callback runs, so Impl can be destroyed;
// what was recorded stays readable.
void JackPeer::Close() {
    if (d->client == nullptr) return;
    jack_client_close(d->client);
    d->client = nullptr;
}

const std::string& JackPeer::Error() const { return d->error; }

bool JackPeer::ConnectOut(const std::string& destination) {
    // JACK also returns an error for a connection that already exists, so connecting twice gives
    // false the second time.
    return d->client != nullptr &&
           jack_connect(d->client, jack_port_name(d->out), destination.c_str()) == 0;
}

bool JackPeer::DisconnectOut(const std::string& destination) {
    return d->client != nullptr &&
           jack_disconnect(d->client, jack_port_name(d->out), destination.c_str()) == 0;
}

bool JackPeer::ConnectIn(const std::string& source) {
    return d->client != nullptr &&
           jack_connect(d->client, source.c_str(), jack_port_name(d->in)) == 0;
}

namespace {
std::vector<std::string> Connections(jack_client_t* client, jack_port_t* port) {
    std::vector<std::string> names;
    if (client == nullptr) return names;
    const char** connected = jack_port_get_all_connections(client, port);
    // JACK returns null, not an empty list, for a port without connections.
    if (connected == nullptr) return names;
    for (const char** p = connected; *p != nullptr; ++p)
        names.emplace_back(*p);
    jack_free(connected);
    return names;
}
} // namespace

std::vector<std::string> JackPeer::OutConnections() const { return Connections(d->client, d->out); }
std::vector<std::string> JackPeer::InConnections() const { return Connections(d->client, d->in); }
std::string JackPeer::OutName() const { return d->clientName + ":out"; }
std::string JackPeer::InName() const { return d->clientName + ":in"; }

bool JackPeer::Send(const std::vector<uint8_t>& message) {
    // Relaxed, because only the sending thread moves the head; Send and SendAll must therefore not
    // run on two threads at once.
    const std::size_t head = d->sendHead.load(std::memory_order_relaxed);
    const std::size_t tail = d->sendTail.load(std::memory_order_acquire);
    const std::size_t need = 4 + message.size();
    // With 6 bytes free, a 2-byte message fits exactly (4 + 2) and a 3-byte one is refused.
    if (message.empty() || kSendCapacity - (head - tail) < need) return false;
    d->sendHead.store(d->Queue(head, message), std::memory_order_release);
    return true;
}

// Checks everything before writing anything, so one empty message rejects the whole batch. An
// empty list succeeds and queues nothing.
bool JackPeer::SendAll(const std::vector<std::vector<uint8_t>>& messages) {
    std::size_t head = d->sendHead.load(std::memory_order_relaxed);
    const std::size_t tail = d->sendTail.load(std::memory_order_acquire);
    std::size_t need = 0;
    for (const auto& message : messages) {
        if (message.empty()) return false;
        need += 4 + message.size();
    }
    if (kSendCapacity - (head - tail) < need) return false;
    for (const auto& message : messages)
        head = d->Queue(head, message);
    d->sendHead.store(head, std::memory_order_release); // the process thread sees all at once
    return true;
}

// The tail passes a record once its last piece is in the port buffer, so success does not mean
// that a receiver has handled it.
bool JackPeer::WaitSent(std::chrono::milliseconds limit) {
    return WaitUntil(limit, [&] {
        return d->sendTail.load(std::memory_order_acquire) ==
               d->sendHead.load(std::memory_order_relaxed);
    });
}

std::vector<uint8_t> JackPeer::Received() const {
    const std::size_t n = d->recorded.load(std::memory_order_acquire);
    return std::vector<uint8_t>(d->record.begin(), d->record.begin() + static_cast<long>(n));
}

std::size_t JackPeer::ReceivedCount() const { return d->recorded.load(std::memory_order_acquire); }

bool JackPeer::WaitReceived(std::size_t count, std::chrono::milliseconds limit) const {
    return WaitUntil(limit, [&] { return ReceivedCount() >= count; });
}

// A second call before the next cycle replaces the first span rather than adding to it.
void JackPeer::StallNextCycle(std::chrono::milliseconds span) {
    d->stallMs.store(span.count(), std::memory_order_release);
}

std::vector<JackPeer::StampedEvent> JackPeer::ReceivedEvents() const {
    // Events stamped after this load are left out; for those below n, the stamps and their bytes
    // are complete.
    const std::size_t n = d->stamped.load(std::memory_order_acquire);
    std::vector<StampedEvent> events(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t end = d->stampAt[i] + d->stampSize[i];
        events[i].Frame = d->stampFrame[i];
        events[i].Offset = d->stampOffset[i];
        events[i].Bytes.assign(d->record.begin() + static_cast<long>(d->stampAt[i]),
                               d->record.begin() + static_cast<long>(end));
    }
    return events;
}

uint32_t JackPeer::SampleRate() const {
    return d->client != nullptr ? jack_get_sample_rate(d->client) : 0;
}

uint32_t JackPeer::BufferSize() const {
    return d->client != nullptr ? jack_get_buffer_size(d->client) : 0;
}

uint32_t JackPeer::LastCycleStart() const {
    return d->client != nullptr ? jack_last_frame_time(d->client) : 0;
}

uint64_t JackPeer::Lost() const { return d->lost.load(std::memory_order_relaxed); }

uint64_t JackPeer::Xruns() const { return d->xruns.load(); }

} // namespace sonvedra::testing
