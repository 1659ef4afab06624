#pragma once
// Where the process thread reads or writes one port of ours: an input hands its events to the
// service's sink; an output drains its queue into the port's buffer, at the pace of a MIDI
// cable when the port ends on one.
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "JackTimeLine.h"
#include "midi/platform/MidiBackend.h"
#include "midi/platform/System.h"

namespace sonvedra::platform::jack {

inline constexpr std::size_t kRingBytes = 1u << 16; // an output's queue, records included
// A record: 16-bit length, 64-bit due time, the bytes.
inline constexpr std::size_t kRecordHeader = 10;
inline constexpr std::size_t kMaxPiece = 256; // a long block leaves as events of this size
// Ports that end on a MIDI cable get the cable's rate (31250 bit/s, 10 bits a byte), with a
// burst allowance, so that the hardware's buffer never overflows.
inline constexpr double kCableBytesPerSecond = 3125.0;
inline constexpr double kCableBurst = 1024.0;

// What one cycle may write. PipeWire hands a cycle's MIDI on as one control sequence in a
// buffer the size of the port's MIDI buffer, each event taking its bytes rounded up to 8 and
// 16 more, after a header of 16; a cycle that holds more is dropped whole, in silence, however
// much jack_midi_max_event_size still offers. jackd2 stores events more tightly in a buffer of
// that size, so the same budget fits both.
inline constexpr std::size_t kSequenceHeader = 16;
inline constexpr std::size_t EventCost(std::size_t bytes) {
    return ((bytes + 7) & ~std::size_t(7)) + 16;
}

// One port of ours. Published to the client's slot table once complete; the process thread only
// ever sees a whole one.
struct PortState {
    explicit PortState(bool isInput) : input(isInput) {}
    virtual ~PortState() = default;
    const bool input;
    jack_port_t* port = nullptr;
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
          rate(sampleRate) {}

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
    // A withdrawal skips the dated records queued before it that are due after its moment.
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
        const uint64_t withdrawal = withdrawals.load(std::memory_order_acquire);
        const uint64_t withdrawn = withdrawTo.load(std::memory_order_relaxed);
        const int64_t withdrawAfter = withdrawAfterNs.load(std::memory_order_relaxed);
        const uint64_t w = write.load(std::memory_order_acquire);
        jack_nframes_t offset = 0;
        bool wrote = false;
        const std::size_t budget = std::min(bufferBytes.load(std::memory_order_relaxed), learnt);
        std::size_t spent = kSequenceHeader;
        while (w - r >= kRecordHeader) {
            const std::size_t n = std::size_t(At(r)) | std::size_t(At(r + 1)) << 8;
            const int64_t due = DueAt(r);
            if (r < withdrawn && due > withdrawAfter && partDone == 0) {
                r += kRecordHeader + n;
                continue;
            }
            if (due != 0 && partDone == 0) {
                const int64_t at = cycle.OffsetOf(due);
                if (at >= int64_t(cycle.frames)) break;
                offset = std::max(offset, jack_nframes_t(std::max<int64_t>(at, 0)));
            }
            const std::size_t rest = n - partDone;
            const std::size_t left = budget > spent + EventCost(1) ? budget - spent - 16 : 0;
            const std::size_t room =
                std::min(jack_midi_max_event_size(buffer), left & ~std::size_t(7));
            std::size_t take = rest;
            if (room < rest) {
                // A short message is never split; a piece of a block may be.
                if (wrote || room == 0 || n <= 3) break;
                take = room;
            }
            if (paced && credits < double(take)) break;
            jack_midi_data_t* data = jack_midi_event_reserve(buffer, offset, take);
            if (data == nullptr) {
                // Refused within the budget: the server takes less than its buffer's size
                // says. What it took is the budget from now on; the rest goes next cycle.
                if (wrote) {
                    learnt = std::max(spent, kSequenceHeader + EventCost(kMaxPiece));
                    break;
                }
                // Refused in an empty cycle it would be refused for good: dropped, and told.
                refused.fetch_add(1, std::memory_order_relaxed);
                r += kRecordHeader + n;
                partDone = 0;
                continue;
            }
            for (std::size_t i = 0; i < take; ++i)
                data[i] = At(r + kRecordHeader + partDone + i);
            wrote = true;
            spent += EventCost(take);
            if (paced) credits -= double(take);
            partDone += take;
            if (partDone < n) break;
            r += kRecordHeader + n;
            partDone = 0;
            if (due > lastDueWrittenNs.load(std::memory_order_relaxed))
                lastDueWrittenNs.store(due, std::memory_order_release);
        }
        credit.store(credits, std::memory_order_relaxed);
        withdrawalsSeen.store(withdrawal, std::memory_order_release);
        if (r != start) {
            // Dated by its frame, like the input's events.
            if (wrote)
                departedUs.store(std::chrono::duration_cast<std::chrono::microseconds>(
                                     cycle.At(offset).time_since_epoch())
                                     .count(),
                                 std::memory_order_relaxed);
            departedTo.store(r, std::memory_order_release);
            read.store(r, std::memory_order_seq_cst);
        }
        // Every cycle, moved or not: on a cable a waiting Send waits for credit, which grows
        // with each cycle.
        if (waiting.exchange(false, std::memory_order_seq_cst)) wake.Post();
    }

    std::vector<uint8_t> ring;
    const bool paced;
    const std::atomic<std::size_t>& bufferBytes; // the client's, kept up to date by JACK's
    const std::atomic<double>& rate;             // buffer-size and sample-rate callbacks
    std::atomic<double> credit{kCableBurst};     // written by the process thread only
    std::size_t partDone = 0;             // process thread: bytes of the record at `read` written
    std::size_t learnt = SIZE_MAX;        // process thread: the budget refused writes taught
    std::atomic<uint64_t> refused{0};     // records the server would not take, to be told
    std::atomic<uint64_t> write{0};       // Send's thread
    std::atomic<uint64_t> read{0};        // process thread
    std::atomic<uint64_t> discardTo{0};   // a cut: the reader skips up to here
    std::atomic<uint64_t> departedTo{0};  // process thread: records written up to here
    std::atomic<int64_t> departedUs{0};   // and when the last of them were written
    std::atomic<uint64_t> lastSentEnd{0}; // Send's thread: end of the last record put
    // A withdrawal: dated records before `withdrawTo` due after `withdrawAfterNs` are skipped.
    // Send's thread writes both, then counts it in `withdrawals`; `withdrawalsSeen`: the
    // count a finished cycle had applied.
    std::atomic<int64_t> withdrawAfterNs{0};
    std::atomic<uint64_t> withdrawTo{0};
    std::atomic<uint64_t> withdrawals{0};
    std::atomic<uint64_t> withdrawalsSeen{0};
    std::atomic<int64_t> lastDueWrittenNs{0}; // process thread: the latest due time written
    std::atomic<bool> waiting{false};         // Send waits for the reader to move, or for credit
    Semaphore wake;                           // posted by the reader, a cancel or a close
};

} // namespace sonvedra::platform::jack
