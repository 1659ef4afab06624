#include "JackCable.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>

namespace sonvedra::testing {

namespace {
void Silent(const char*) {}
} // namespace

struct JackCable::Impl {
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    std::string clientName;
    std::string error;
    std::atomic<uint64_t> passed{0};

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
            if (jack_midi_event_write(outBuffer, event.time, event.buffer, event.size) == 0)
                self->passed.fetch_add(1, std::memory_order_relaxed);
        }
        return 0;
    }
};

JackCable::JackCable(const std::string& clientName) : d(std::make_unique<Impl>()) {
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

} // namespace sonvedra::testing
