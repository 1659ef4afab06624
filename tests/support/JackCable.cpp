/*
 * Forwards MIDI events from a JACK input port to an output port and, on the way, drops, repeats,
 * reorders, delays or alters those a fault picks out. The constructor registers the ports and
 * activates the client; from then on JACK calls Process once a period, which hands the events one
 * by one to Pass, and Pass chooses by the fault's kind what Write puts out. The fault is set
 * before activation and not changed after it, so the process thread reads it without a lock; the
 * counters are atomics because the accessors read them from other threads.
 */
#include "JackCable.h"

#include "JackOnPipeWire.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

namespace sonvedra::testing {

namespace {
void Silent(const char*) {}
constexpr std::size_t MaxEvent = 4096; // our sender writes pieces of at most 256 bytes
} // namespace

// The size is tested first, so an empty event's buffer is not read. A status from 0xF0 up is a
// system message, and a first byte below 0x80 is data, as in the later pieces of a block.
bool IsChannelMessage(const jack_midi_event_t& event) {
    return (event.size == 2 || event.size == 3) && event.buffer[0] >= 0x80 &&
           event.buffer[0] < 0xF0;
}

struct JackCable::Impl {
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    std::string clientName;
    std::string error;
    CableFault fault;
    std::atomic<uint64_t> passed{0};
    std::atomic<uint64_t> events{0};
    std::atomic<uint64_t> faults{0};
    std::atomic<uint64_t> struckWhole{0}, struckFirst{0}, struckMiddle{0}, struckLast{0};
    // Process thread only.
    uint64_t bytes = 0;
    uint64_t channelMessages = 0;
    uint64_t blocks = 0;
    bool inBlock = false; // between a piece with F0 and the one with F7
    std::array<jack_midi_data_t, MaxEvent> scratch{};
    // A held event outlives the period it came in, while JACK's input buffer does not, so its
    // bytes are copied here.
    std::array<jack_midi_data_t, MaxEvent> held{};
    std::size_t heldSize = 0;
    bool holding = false;
    uint64_t heldPeriods = 0;

    // Only a write JACK accepts is counted: with the port buffer full the event is lost and
    // `passed` stays behind.
    void Write(void* buffer, jack_nframes_t time, const jack_midi_data_t* data, std::size_t size) {
        if (jack_midi_event_write(buffer, time, data, size) == 0)
            passed.fetch_add(1, std::memory_order_relaxed);
    }

    bool MayStrike() const {
        return fault.times == 0 || faults.load(std::memory_order_relaxed) < fault.times;
    }
    // Whether the k-th of its sort (counted from 0) is struck.
    bool Strikes(uint64_t k) const {
        // With `at` 2 and `every` 3 it strikes 2, 5, 8 and so on. An `every` of 0 counts as 1,
        // which avoids dividing by zero and strikes all from `at` on.
        return MayStrike() && k >= fault.at &&
               (k - fault.at) % std::max<uint64_t>(fault.every, 1) == 0;
    }
    void Struck() { faults.fetch_add(1, std::memory_order_relaxed); }
    // An event outside any block, or a block complete in one event, counts as whole; a piece with
    // neither F0 nor F7 is a middle one.
    void StruckPiece(bool piece, bool opens, bool closes) {
        Struck();
        if (!piece || (opens && closes))
            struckWhole.fetch_add(1, std::memory_order_relaxed);
        else if (opens)
            struckFirst.fetch_add(1, std::memory_order_relaxed);
        else if (closes)
            struckLast.fetch_add(1, std::memory_order_relaxed);
        else
            struckMiddle.fetch_add(1, std::memory_order_relaxed);
    }

    // The process thread: copies, allocates nothing, never blocks.
    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Impl*>(arg);
        void* inBuffer = jack_port_get_buffer(self->in, frames);
        void* outBuffer = jack_port_get_buffer(self->out, frames);
        // JACK wants the output buffer cleared in each period before anything is written to it.
        jack_midi_clear_buffer(outBuffer);
        // Must run before the loop: the held message goes out at time 0, and JACK takes events
        // only in time order. With `length` 3, a message held in period 10 leaves in period 13.
        // Clearing `holding` here also lets another message be held in this same period.
        if (self->holding && self->fault.kind == CableFault::LateChannel &&
            ++self->heldPeriods >= self->fault.length) {
            self->Write(outBuffer, 0, self->held.data(), self->heldSize);
            self->holding = false;
        }
        const uint32_t count = jack_midi_get_event_count(inBuffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, inBuffer, i) != 0) continue;
            self->Pass(outBuffer, event);
        }
        return 0;
    }

    void Hold(const jack_midi_event_t& event) {
        std::memcpy(held.data(), event.buffer, event.size);
        heldSize = event.size;
        holding = true;
        heldPeriods = 0;
    }

    void Pass(void* outBuffer, const jack_midi_event_t& event) {
        const uint64_t index = events.fetch_add(1, std::memory_order_relaxed);
        // `first` and `bytes` bound this event in the stream: after one event of 3 bytes, the next
        // of 3 covers offsets 3 to 5.
        const uint64_t first = bytes;
        bytes += event.size;
        const bool channel = IsChannelMessage(event);
        // Counted whatever the fault's kind; the 0 for other events is not used, since the cases
        // test `channel` first.
        const uint64_t channelIndex = channel ? channelMessages++ : 0;
        const bool opens = event.size > 0 && event.buffer[0] == 0xF0;
        const bool closes = event.size > 0 && event.buffer[event.size - 1] == 0xF7;
        const bool piece = opens || closes || inBlock;
        // Opening comes before closing, so that a block complete in one event leaves `inBlock`
        // false.
        if (opens) inBlock = true;
        if (closes) inBlock = false;
        switch (fault.kind) {
        case CableFault::DropEvery:
            if (index >= fault.at && (index - fault.at) % std::max<uint64_t>(fault.every, 1) == 0) {
                StruckPiece(piece, opens, closes);
                return;
            }
            break;
        case CableFault::ChangeByte:
            if (fault.at >= first && fault.at < bytes && event.size <= MaxEvent) {
                std::memcpy(scratch.data(), event.buffer, event.size);
                scratch[fault.at - first] ^= 0x01;
                Struck();
                Write(outBuffer, event.time, scratch.data(), event.size);
                return;
            }
            break;
        case CableFault::Swap:
            if (index == fault.at && event.size <= MaxEvent) {
                Hold(event);
                return;
            }
            if (holding) {
                Write(outBuffer, event.time, event.buffer, event.size);
                // Sent at the later event's time, because its own earlier time would break JACK's
                // time order. If no event follows, the held one stays here.
                Write(outBuffer, event.time, held.data(), heldSize);
                holding = false;
                Struck();
                return;
            }
            break;
        case CableFault::Repeat:
            if (index == fault.at) {
                // The extra copy; the break leads to the common write at the end, which sends the
                // second.
                Write(outBuffer, event.time, event.buffer, event.size);
                Struck();
            }
            break;
        case CableFault::DropChannel:
            if (channel && Strikes(channelIndex)) {
                Struck();
                return;
            }
            break;
        case CableFault::RepeatChannel:
            if (channel && Strikes(channelIndex)) {
                Write(outBuffer, event.time, event.buffer, event.size);
                Struck();
            }
            break;
        case CableFault::SwapChannel:
            if (holding) {
                // Only past another channel message; anything else keeps its place.
                if (!channel) break;
                Write(outBuffer, event.time, event.buffer, event.size);
                Write(outBuffer, event.time, held.data(), heldSize);
                // The message that releases the held one is not itself tested for a strike: with
                // `at` 0 and `every` 1, messages 0 1 2 3 leave as 1 0 3 2.
                holding = false;
                Struck();
                return;
            }
            if (channel && Strikes(channelIndex)) {
                Hold(event);
                return;
            }
            break;
        case CableFault::LateChannel:
            // One message is held at a time; channel messages that come meanwhile pass it by, even
            // those whose turn it would be. The strike is counted on holding, not on release.
            if (channel && !holding && Strikes(channelIndex)) {
                Hold(event);
                Struck();
                return;
            }
            break;
        case CableFault::FlipLastData:
            if (channel && Strikes(channelIndex)) {
                std::memcpy(scratch.data(), event.buffer, event.size);
                // Flipping the lowest bit keeps a data byte below 0x80, as 0x40 becomes 0x41, so
                // the message keeps its form.
                scratch[event.size - 1] ^= 0x01;
                Struck();
                Write(outBuffer, event.time, scratch.data(), event.size);
                return;
            }
            break;
        case CableFault::DropRun: {
            // At least `length` + 1, so that one event or more passes between runs. With `at` 10,
            // `length` 3 and `every` 8, events 10 to 12 and 18 to 20 are dropped. Here `times`
            // limits the runs, while `faults` counts each dropped event.
            const uint64_t period = std::max<uint64_t>(fault.every, fault.length + 1);
            if (index >= fault.at && (index - fault.at) % period < fault.length &&
                (fault.times == 0 || (index - fault.at) / period < fault.times)) {
                Struck();
                return;
            }
            break;
        }
        case CableFault::RepeatAny:
            if (Strikes(index)) {
                Write(outBuffer, event.time, event.buffer, event.size);
                StruckPiece(piece, opens, closes);
            }
            break;
        case CableFault::CutSysex:
            if (closes) {
                // Counted at the piece with F7, so a block sent in several events counts once, and
                // one too short to cut still takes its number.
                const uint64_t block = blocks++;
                // Five data bytes before F7 in this piece, the F0 kept.
                const std::size_t keep = opens ? 1 : 0;
                if (event.size >= keep + 6 && Strikes(block)) {
                    // From F0, eight data bytes and F7, 10 bytes in all, the first 4 are copied
                    // and F7 put after them: 5 bytes leave.
                    std::memcpy(scratch.data(), event.buffer, event.size - 6);
                    scratch[event.size - 6] = 0xF7;
                    Struck();
                    Write(outBuffer, event.time, scratch.data(), event.size - 5);
                    return;
                }
            }
            break;
        case CableFault::SplitSysex:
            if (opens && closes && event.size >= 4) {
                // An odd size gives the second part the extra byte: 5 becomes 2 and 3.
                const std::size_t half = event.size / 2;
                Write(outBuffer, event.time, event.buffer, half);
                Write(outBuffer, event.time, event.buffer + half, event.size - half);
                Struck();
                return;
            }
            break;
        case CableFault::None: break;
        }
        Write(outBuffer, event.time, event.buffer, event.size);
    }
};

JackCable::JackCable(const std::string& clientName, CableFault fault)
    : d(std::make_unique<Impl>()) {
    d->fault = fault;
    // These hooks hold for the whole process, and are set before opening so that a failed open
    // prints nothing.
    jack_set_error_function(&Silent);
    jack_set_info_function(&Silent);
    jack_status_t status{};
    // Fails rather than start a server or take another name when this one is in use.
    d->client = jack_client_open(clientName.c_str(),
                                 static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
                                 &status);
    if (d->client == nullptr) {
        d->error = "the cable could not join the JACK server (status " +
                   std::to_string(static_cast<int>(status)) + ")";
        return;
    }
    d->clientName = jack_get_client_name(d->client);
    d->in = jack_port_register(d->client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    d->out = jack_port_register(d->client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (d->in == nullptr || d->out == nullptr) {
        d->error = "the cable could not register its ports";
        return;
    }
    // The callback has to be set before activation; it gets the bare Impl pointer, so the Impl
    // must outlive the client.
    jack_set_process_callback(d->client, &Impl::Process, d.get());
    if (jack_activate(d->client) != 0) d->error = "the cable could not be activated";
    // Waits before returning, so that a caller can connect the ports at once.
    LetOthersSeeNewPorts();
}

JackCable::~JackCable() {
    // Closing ends the process callbacks before the Impl they use is freed; it also covers a
    // client left open by a failed port registration or activation.
    if (d->client) jack_client_close(d->client);
}

const std::string& JackCable::Error() const { return d->error; }
// Just ":in" when the client could not be opened, so Error() is to be checked first.
std::string JackCable::InName() const { return d->clientName + ":in"; }
std::string JackCable::OutName() const { return d->clientName + ":out"; }
uint64_t JackCable::Passed() const { return d->passed.load(std::memory_order_relaxed); }
uint64_t JackCable::Events() const { return d->events.load(std::memory_order_relaxed); }
uint64_t JackCable::Faults() const { return d->faults.load(std::memory_order_relaxed); }
bool JackCable::SetBufferSize(uint32_t frames) {
    // Also false when there is no client.
    return d->client && jack_set_buffer_size(d->client, frames) == 0;
}

// The four are loaded one by one, so during traffic they may not belong to the same moment.
CableStrikes JackCable::Strikes() const {
    return {d->struckWhole.load(std::memory_order_relaxed),
            d->struckFirst.load(std::memory_order_relaxed),
            d->struckMiddle.load(std::memory_order_relaxed),
            d->struckLast.load(std::memory_order_relaxed)};
}

} // namespace sonvedra::testing
