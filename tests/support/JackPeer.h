#pragma once
// Another JACK client for tests, on the server JACK_DEFAULT_SERVER names: one MIDI output
// port "out" that plays what a test queues, and one MIDI input port "in" that records every
// byte it receives. Written on libjack directly so that nothing it sends is ever dropped:
// messages go out as whole events (a long system-exclusive block as pieces of 256 bytes), up
// to 256 events or 8 KiB per period, the rest in the next periods.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sonvedra::testing {

class JackPeer {
public:
    // `cable`: "in" says it is a physical port (a MIDI cable), so that senders pace for it.
    explicit JackPeer(const std::string& clientName = "TestPeer", bool cable = false);
    ~JackPeer(); // Close()
    JackPeer(const JackPeer&) = delete;
    JackPeer& operator=(const JackPeer&) = delete;

    // Empty when the client and its ports are up; else what failed.
    const std::string& Error() const;
    // Full JACK names of the two ports ("client:out", "client:in").
    std::string OutName() const;
    std::string InName() const;

    // Queues one message (or block) for "out". False when the queue (1 MiB) has no room.
    bool Send(const std::vector<uint8_t>& message);
    // Queues several messages at once: "out" starts on them only once all are queued, so that
    // they leave as one burst at the full rate. False, queuing none, when they do not fit.
    bool SendAll(const std::vector<std::vector<uint8_t>>& messages);
    // Waits (up to `limit`) until everything queued has gone out.
    bool WaitSent(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Bytes received on "in" so far, in order.
    std::vector<uint8_t> Received() const;
    std::size_t ReceivedCount() const;
    // Waits (up to `limit`) until at least `count` bytes have been received.
    bool WaitReceived(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Events JACK reported lost on "in", and bytes that did not fit the record.
    uint64_t Lost() const;
    // Xruns the server reported to this client so far.
    uint64_t Xruns() const;

    // Each event received on "in" with the frame it came at (the frame time of its cycle's
    // first frame plus its offset), in order. The first 1 << 18 events only.
    struct StampedEvent {
        uint32_t Frame = 0;
        uint32_t Offset = 0; // into its cycle
        std::vector<uint8_t> Bytes;
    };
    std::vector<StampedEvent> ReceivedEvents() const;
    // The server's sample rate and period, in frames.
    uint32_t SampleRate() const;
    uint32_t BufferSize() const;
    // The frame time of the first frame of the peer's last cycle.
    uint32_t LastCycleStart() const;

    // Connects "out" to another client's input port as well; false when JACK refuses.
    bool ConnectOut(const std::string& destination);
    // Takes that connection down again; false when JACK refuses.
    bool DisconnectOut(const std::string& destination);
    // Connects another client's output port to "in"; false when JACK refuses.
    bool ConnectIn(const std::string& source);
    // Full names of the ports "out" (or "in") is connected to now.
    std::vector<std::string> OutConnections() const;
    std::vector<std::string> InConnections() const;

    // Makes the peer's next cycle run late by `span`, as an overloaded client would: the
    // server then reports an xrun to every client.
    void StallNextCycle(std::chrono::milliseconds span);

    // Unregisters the ports and leaves the server.
    void Close();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace sonvedra::testing
