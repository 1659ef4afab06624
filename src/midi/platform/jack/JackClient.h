#pragma once
// The program's one client on a JACK server: it lists and connects ports, runs the process
// callback for every port of ours, counts the server's xruns and notices its end.
#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "JackBounded.h"
#include "JackPortState.h"
#include "JackTimeLine.h"
#include "midi/platform/MidiService.h"

namespace sonvedra::platform::jack {

inline constexpr int kMaxPorts = 16; // ports of ours registered at once

class JackClient {
public:
    // Nullptr when no server answers. A server that answers may still fail one open or
    // activation (it gave up on a client slow to answer, the name was being freed): that is
    // tried again for a short while, so that a running server never looks absent by chance.
    // The client's name is `name`, or `name` with a number when another client holds it
    // (PipeWire gives a second client the same name, and its ports the same names as the
    // first one's). Closing a client the server no longer answers leaves it open, and its
    // memory kept: libjack may still call it.
    static std::shared_ptr<JackClient> Connect(const std::string& name);

    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    bool Gone() const { return gone_.load(std::memory_order_acquire); }
    // The server has gone, or stopped answering: nothing more is asked of it.
    void MarkGone() { gone_.store(true, std::memory_order_release); }
    const std::string& Name() const { return name_; } // as the server knows it

    // Process cycles run so far: a server whose cycles stop has stopped answering.
    uint64_t Cycles() const { return epoch_.load(std::memory_order_acquire) / 2; }

    // Full names of other clients' MIDI ports with these flags, in the server's order.
    std::vector<std::string> Ports(unsigned long flags);

    // Another client's MIDI port with these flags, or nullptr.
    jack_port_t* ForeignMidiPort(const std::string& full, unsigned long flags);

    double SampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    uint32_t Frames() const { return frames_.load(std::memory_order_relaxed); }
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
    int Add(PortState& state);

    // Takes the port from the process thread (waiting for a cycle that may still use it) and
    // ends its connections; the port itself is kept (see Add).
    void Remove(int slot);

    std::string FullName(const PortState& state) const { return jack_port_name(state.port); }

    // Connects, then waits (sleeping period by period) until the process cycles run with the
    // connection: JACK switches to a new graph at the start of a cycle, put off while a
    // client is late. `foreign` is the other side, to tell a port that has gone from other
    // failures.
    MMRESULT ConnectAndWait(const std::string& source, const std::string& destination,
                            const std::string& foreign);

    // Whether the graph the cycles run with connects these two ports.
    bool Connected(const std::string& source, const std::string& destination);

    jack_client_t* Handle() const { return client_; }
    uint64_t Xruns() const { return xruns_.load(std::memory_order_acquire); }

private:
    JackClient(jack_client_t* client, std::unique_ptr<JackBounded> bounded)
        : client_(client), bounded_(std::move(bounded)) {}
    ~JackClient() = default;
    static void Release(JackClient* self);

    bool Start();
    Clock::duration Period() const;
    // A request that waits on the server, on the bounded thread; nothing (and the server
    // taken as gone) when it does not answer in time.
    template <typename Call> auto Ask(Call call);

    // JACK's process thread: no lock, no allocation, no wait.
    static int Process(jack_nframes_t frames, void* arg);
    static int Xrun(void* arg);
    static int BufferSize(jack_nframes_t frames, void* arg);
    static int SampleRateChanged(jack_nframes_t rate, void* arg);
    static void Shutdown(void* arg);
    static void InfoShutdown(jack_status_t, const char*, void* arg);

    jack_client_t* client_;
    std::unique_ptr<JackBounded> bounded_;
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

} // namespace sonvedra::platform::jack
