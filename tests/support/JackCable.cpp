#include "JackCable.h"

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
    // Process thread only.
    uint64_t bytes = 0;
    std::array<jack_midi_data_t, MaxEvent> scratch{};
    std::array<jack_midi_data_t, MaxEvent> held{};
    std::size_t heldSize = 0;
    bool holding = false;

    void Write(void* buffer, jack_nframes_t time, const jack_midi_data_t* data, std::size_t size) {
        if (jack_midi_event_write(buffer, time, data, size) == 0)
            passed.fetch_add(1, std::memory_order_relaxed);
    }

    // The process thread: copies, allocates nothing, never blocks.
    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Impl*>(arg);
        void* inBuffer = jack_port_get_buffer(self->in, frames);
        void* outBuffer = jack_port_get_buffer(self->out, frames);
        jack_midi_clear_buffer(outBuffer);
        const uint32_t count = jack_midi_get_event_count(inBuffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, inBuffer, i) != 0) continue;
            self->Pass(outBuffer, event);
        }
        return 0;
    }

    void Pass(void* outBuffer, const jack_midi_event_t& event) {
        const uint64_t index = events.fetch_add(1, std::memory_order_relaxed);
        const uint64_t first = bytes;
        bytes += event.size;
        switch (fault.kind) {
        case CableFault::DropEvery:
            if (index >= fault.at && (index - fault.at) % std::max<uint64_t>(fault.every, 1) == 0) {
                faults.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            break;
        case CableFault::ChangeByte:
            if (fault.at >= first && fault.at < bytes && event.size <= MaxEvent) {
                std::memcpy(scratch.data(), event.buffer, event.size);
                scratch[fault.at - first] ^= 0x01;
                faults.fetch_add(1, std::memory_order_relaxed);
                Write(outBuffer, event.time, scratch.data(), event.size);
                return;
            }
            break;
        case CableFault::Swap:
            if (index == fault.at && event.size <= MaxEvent) {
                std::memcpy(held.data(), event.buffer, event.size);
                heldSize = event.size;
                holding = true;
                return;
            }
            if (holding) {
                Write(outBuffer, event.time, event.buffer, event.size);
                Write(outBuffer, event.time, held.data(), heldSize);
                holding = false;
                faults.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            break;
        case CableFault::Repeat:
            if (index == fault.at) {
                Write(outBuffer, event.time, event.buffer, event.size);
                faults.fetch_add(1, std::memory_order_relaxed);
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
    jack_set_error_function(&Silent);
    jack_set_info_function(&Silent);
    jack_status_t status{};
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
    jack_set_process_callback(d->client, &Impl::Process, d.get());
    if (jack_activate(d->client) != 0) d->error = "the cable could not be activated";
}

JackCable::~JackCable() {
    if (d->client) jack_client_close(d->client);
}

const std::string& JackCable::Error() const { return d->error; }
std::string JackCable::InName() const { return d->clientName + ":in"; }
std::string JackCable::OutName() const { return d->clientName + ":out"; }
uint64_t JackCable::Passed() const { return d->passed.load(std::memory_order_relaxed); }
uint64_t JackCable::Events() const { return d->events.load(std::memory_order_relaxed); }
uint64_t JackCable::Faults() const { return d->faults.load(std::memory_order_relaxed); }

} // namespace sonvedra::testing
