#include "JackClient.h"

#include <jack/midiport.h>
#include <jack/session.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "midi/MidiCons.h"

namespace sonvedra::platform::jack {

namespace {

using namespace std::chrono_literals;

// For a new connection to reach the process cycles: an open waits no longer than a user
// accepts; a server slower than that fails the open (MIDIERR_NOTREADY).
constexpr auto kConnectWait = 1s;
constexpr auto kOpenRetry = 2s; // for a server that answers to take our client
// For any one request to the server: past it the server has stopped answering.
constexpr auto kAnswerBound = 3000ms;
constexpr int kNameTries = 8; // "Sonvedra", then "Sonvedra-2" ...

// An open the server has not answered within the bound. While it waits no other is tried:
// each would hold the caller for the whole bound again (a list of inputs and outputs would
// take half a minute), and leave one more thread in libjack.
std::atomic<bool> gOpenUnanswered{false};

// Shared by an open and its caller, who may have given it up by the time it returns.
struct OpenAttempt {
    enum : int { Waiting, Returned, GivenUp };
    std::atomic<int> stage{Waiting}; // whoever moves it second closes a client nobody takes
    jack_client_t* client = nullptr; // written before the open's move
};

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Whether the server gives `client`'s name to `client` alone.
bool HoldsItsName(jack_client_t* client) {
    char* own = jack_client_get_uuid(client);
    char* holder = jack_get_uuid_for_client_name(client, jack_get_client_name(client));
    const bool alone = own != nullptr && holder != nullptr && std::strcmp(own, holder) == 0;
    jack_free(own);
    jack_free(holder);
    return alone;
}

} // namespace

template <typename Call> auto JackClient::Ask(Call call) {
    auto answer = bounded_->Get(std::move(call), kAnswerBound);
    if (!answer) MarkGone();
    return answer;
}

std::shared_ptr<JackClient> JackClient::Connect(const std::string& name) {
    constexpr unsigned kFinal = JackServerFailed | JackVersionError | JackInvalidOption;
    const auto deadline = Clock::now() + kOpenRetry;
    int tries = 0;
    for (auto pause = 10ms;; pause *= 2) {
        if (gOpenUnanswered.load(std::memory_order_acquire)) return nullptr;
        auto bounded = std::make_unique<JackBounded>();
        const std::string asked = tries == 0 ? name : name + "-" + std::to_string(tries + 1);
        auto attempt = std::make_shared<OpenAttempt>();
        auto opened = bounded->Get(
            [asked, attempt] {
                jack_status_t status{};
                jack_client_t* client = jack_client_open(asked.c_str(), JackNoStartServer, &status);
                const bool alone = client != nullptr && HoldsItsName(client);
                attempt->client = client;
                // A client nobody waits for any more is closed here, not left on the server.
                if (attempt->stage.exchange(OpenAttempt::Returned) == OpenAttempt::GivenUp &&
                    client != nullptr)
                    jack_client_close(client);
                gOpenUnanswered.store(false, std::memory_order_release);
                return std::tuple{client, status, alone};
            },
            kAnswerBound);
        if (!opened) {
            // The server does not answer; the thread is left to it.
            gOpenUnanswered.store(true, std::memory_order_release);
            if (attempt->stage.exchange(OpenAttempt::GivenUp) == OpenAttempt::Returned) {
                // It answered just after the bound, before it could see it was given up.
                gOpenUnanswered.store(false, std::memory_order_release);
                if (jack_client_t* late = attempt->client)
                    bounded->Run([late] { jack_client_close(late); }, kAnswerBound);
            } else {
                std::fprintf(stderr,
                             "sonvedra : le serveur JACK ne répond pas depuis %lld s : "
                             "ses ports ne sont pas offerts\n",
                             static_cast<long long>(kAnswerBound.count() / 1000));
            }
            return nullptr;
        }
        auto [client, status, alone] = *opened;
        if (client != nullptr) {
            auto self = std::shared_ptr<JackClient>(new JackClient(client, std::move(bounded)),
                                                    &JackClient::Release);
            if (!alone && ++tries < kNameTries) continue;
            if (self->Start()) return self;
        } else if ((static_cast<unsigned>(status) & kFinal) != 0) {
            return nullptr;
        }
        if (Clock::now() + pause > deadline) return nullptr;
        std::this_thread::sleep_for(pause);
    }
}

void JackClient::Release(JackClient* self) {
    jack_client_t* client = self->client_;
    if (self->bounded_->Run([client] { jack_client_close(client); }, kAnswerBound)) {
        delete self;
        return;
    }
    // Kept, and known to be kept, for the rest of the process: libjack may still call it.
    static std::mutex mutex;
    static auto* kept = new std::vector<JackClient*>;
    std::lock_guard lock(mutex);
    kept->push_back(self);
}

std::vector<std::string> JackClient::Ports(unsigned long flags) {
    std::vector<std::string> result;
    if (Gone()) return result;
    auto names = Ask([client = client_, flags] {
        std::vector<std::string> all;
        if (const char** got = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
            for (const char** p = got; *p != nullptr; ++p)
                all.emplace_back(*p);
            jack_free(got);
        }
        return all;
    });
    if (!names) return result;
    // Ours by the name the server gave us and by the port itself, whatever we asked for.
    for (auto& full : *names) {
        jack_port_t* port = jack_port_by_name(client_, full.c_str());
        if (StartsWith(full, name_ + ":") || (port != nullptr && jack_port_is_mine(client_, port)))
            continue;
        result.push_back(std::move(full));
    }
    return result;
}

jack_port_t* JackClient::ForeignMidiPort(const std::string& full, unsigned long flags) {
    if (Gone()) return nullptr;
    jack_port_t* port = jack_port_by_name(client_, full.c_str());
    if (port == nullptr || jack_port_is_mine(client_, port)) return nullptr;
    if ((static_cast<unsigned long>(jack_port_flags(port)) & flags) != flags) return nullptr;
    const char* type = jack_port_type(port);
    if (type == nullptr || std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) != 0) return nullptr;
    return port;
}

int JackClient::Add(PortState& state) {
    std::lock_guard lock(mutex_);
    if (Gone()) return -1;
    std::set<int> busy;
    for (int i = 0; i < kMaxPorts; ++i)
        if (owners_[i] != nullptr && kept_[i].input == state.input) busy.insert(kept_[i].number);
    int number = 1;
    while (busy.count(number) != 0)
        ++number;
    int slot = -1;
    for (int i = 0; i < kMaxPorts && slot < 0; ++i)
        if (owners_[i] == nullptr && kept_[i].port != nullptr && kept_[i].input == state.input &&
            kept_[i].number == number)
            slot = i;
    if (slot >= 0) {
        // Whatever was patched to it since.
        if (!Ask([client = client_, port = kept_[slot].port] {
                return jack_port_disconnect(client, port);
            }))
            return -1;
    } else {
        for (int i = 0; i < kMaxPorts && slot < 0; ++i)
            if (kept_[i].port == nullptr) slot = i;
        if (slot < 0) return -1;
        const std::string shortName =
            std::string(state.input ? "MIDI In " : "MIDI Out ") + std::to_string(number);
        const unsigned long flags = state.input ? JackPortIsInput : JackPortIsOutput;
        auto registered = Ask([client = client_, shortName, flags] {
            return jack_port_register(client, shortName.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
        });
        jack_port_t* port = registered ? *registered : nullptr;
        if (port == nullptr) return -1;
        kept_[slot] = {port, state.input, number};
        if (!state.input) keptOutputs_[slot].store(port, std::memory_order_seq_cst);
    }
    state.port = kept_[slot].port;
    owners_[slot] = &state;
    slots_[slot].store(&state, std::memory_order_seq_cst);
    return slot;
}

void JackClient::Remove(int slot) {
    slots_[slot].store(nullptr, std::memory_order_seq_cst);
    const uint64_t epoch = epoch_.load(std::memory_order_seq_cst);
    if (epoch & 1) // inside a cycle now: it ends without any wait of its own
        while (epoch_.load(std::memory_order_seq_cst) == epoch)
            std::this_thread::sleep_for(100us);
    std::lock_guard lock(mutex_);
    if (owners_[slot] == nullptr) return;
    if (!Gone())
        Ask([client = client_, port = kept_[slot].port] {
            return jack_port_disconnect(client, port);
        });
    owners_[slot] = nullptr;
}

MMRESULT JackClient::ConnectAndWait(const std::string& source, const std::string& destination,
                                    const std::string& foreign) {
    auto failure = [&](MMRESULT otherwise) {
        if (Gone()) return MMSYSERR_NODRIVER;
        if (jack_port_by_name(client_, foreign.c_str()) == nullptr) return MMSYSERR_BADDEVICEID;
        return otherwise;
    };
    if (Gone()) return MMSYSERR_NODRIVER;
    const auto connected = Ask([client = client_, source, destination] {
        return jack_connect(client, source.c_str(), destination.c_str());
    });
    if (!connected) return MMSYSERR_NODRIVER;
    if (const int r = *connected; r != 0 && r != EEXIST) return failure(MMSYSERR_ERROR);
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

bool JackClient::Connected(const std::string& source, const std::string& destination) {
    if (Gone()) return false;
    jack_port_t* port = jack_port_by_name(client_, source.c_str());
    return port != nullptr && jack_port_connected_to(port, destination.c_str());
}

bool JackClient::Start() {
    name_ = jack_get_client_name(client_);
    sampleRate_.store(jack_get_sample_rate(client_));
    frames_.store(jack_get_buffer_size(client_));
    midiBufferBytes_.store(jack_port_type_get_buffer_size(client_, JACK_DEFAULT_MIDI_TYPE));
    jack_set_process_callback(client_, &JackClient::Process, this);
    jack_set_xrun_callback(client_, &JackClient::Xrun, this);
    jack_set_buffer_size_callback(client_, &JackClient::BufferSize, this);
    jack_set_sample_rate_callback(client_, &JackClient::SampleRateChanged, this);
    // PipeWire's libjack calls only the first; jackd2 calls the second when both are set.
    jack_on_shutdown(client_, &JackClient::Shutdown, this);
    jack_on_info_shutdown(client_, &JackClient::InfoShutdown, this);
    const auto activated = Ask([client = client_] { return jack_activate(client); });
    return activated && *activated == 0;
}

Clock::duration JackClient::Period() const {
    const double rate = SampleRate();
    const double seconds = rate > 0 ? frames_.load(std::memory_order_relaxed) / rate : 0.01;
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::clamp(seconds, 0.0005, 0.1)));
}

int JackClient::Process(jack_nframes_t frames, void* arg) {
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

int JackClient::Xrun(void* arg) {
    static_cast<JackClient*>(arg)->xruns_.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

int JackClient::BufferSize(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackClient*>(arg);
    self->frames_.store(frames, std::memory_order_relaxed);
    self->midiBufferBytes_.store(
        jack_port_type_get_buffer_size(self->client_, JACK_DEFAULT_MIDI_TYPE),
        std::memory_order_relaxed);
    return 0;
}

int JackClient::SampleRateChanged(jack_nframes_t rate, void* arg) {
    static_cast<JackClient*>(arg)->sampleRate_.store(rate, std::memory_order_relaxed);
    return 0;
}

void JackClient::Shutdown(void* arg) { static_cast<JackClient*>(arg)->MarkGone(); }

void JackClient::InfoShutdown(jack_status_t, const char*, void* arg) {
    static_cast<JackClient*>(arg)->MarkGone();
}

} // namespace sonvedra::platform::jack
