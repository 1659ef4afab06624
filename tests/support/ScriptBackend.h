#pragma once
// For tests: a backend of virtual ports. Input is injected and delivered by a thread of the
// backend, as a driver would; what is sent is recorded. Under ScriptService, or several of
// them under one DeviceService to see how backends are merged.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "midi/platform/MidiBackend.h"

namespace sonvedra::testing {

// Calls that must fail, by name, and how often each call was made. Shared by a service and
// its backend, which also answers for "OpenInput", "OpenOutput" and "Send".
class ScriptFailures {
public:
    // The next `times` calls (every one when times < 0) return `code`.
    void Set(std::string_view call, platform::MMRESULT code, int times);
    void Clear();
    // Counts the call and returns the code it must fail with, or MMSYSERR_NOERROR.
    platform::MMRESULT Take(std::string_view call);
    int Count(std::string_view call) const;

private:
    struct Failure {
        platform::MMRESULT code;
        int times;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Failure, std::less<>> failures_;
    std::map<std::string, int, std::less<>> counts_;
};

class ScriptBackend final : public platform::MidiBackend {
public:
    // Port names must be unique within each list, as the backend contract asks.
    ScriptBackend(std::vector<std::string> inputNames, std::vector<std::string> outputNames,
                  std::shared_ptr<ScriptFailures> failures = nullptr);
    ~ScriptBackend() override;

    // An absent port is not listed, cannot be opened, and an open one loses what is sent
    // to it (Send fails with MMSYSERR_NODRIVER) or injected into it.
    void SetPresent(bool input, std::size_t port, bool present);

    // Delivered to the port's sink by the backend's thread, in one OnBytes call.
    void Inject(std::size_t inputPort, std::vector<uint8_t> bytes);
    // Losses the transport reports on the port (OnLoss), in turn with injected bytes.
    void InjectLoss(std::size_t inputPort, uint32_t count);
    // Until everything injected so far has been delivered (or dropped); false on timeout.
    bool WaitInjected(std::chrono::milliseconds limit);

    std::vector<std::vector<uint8_t>> Sent(std::size_t outputPort) const;
    // When each of them was sent.
    std::vector<std::chrono::steady_clock::time_point> SentTimes(std::size_t outputPort) const;
    void ClearSent();

    // While held, each Send waits before it records anything, until released or cut by a
    // cancel (a cut block records nothing; the cut also lifts the hold).
    void HoldSends(bool hold);
    // Until a Send is waiting in the hold; false on timeout.
    bool WaitSendHeld(std::chrono::milliseconds limit);
    // Lets one held Send (the one waiting now, or the next) through; the hold stays.
    void ReleaseOneSend();
    // While held, each output open waits before it does anything, as on a server slow to
    // connect, until released.
    void HoldOpens(bool hold);
    // Until an open is waiting in the hold; false on timeout.
    bool WaitOpenHeld(std::chrono::milliseconds limit);
    // What an open port's Gone() answers: the port is absent.
    bool Present(bool input, std::size_t port) const;

    // platform::MidiBackend
    std::string ApiName() const override { return "Script"; }
    std::vector<platform::BackendPort> Inputs() override;
    std::vector<platform::BackendPort> Outputs() override;
    platform::MMRESULT OpenInput(const std::string& key, platform::MidiInputSink& sink,
                                 std::unique_ptr<platform::BackendInput>& out) override;
    platform::MMRESULT OpenOutput(const std::string& key,
                                  std::unique_ptr<platform::BackendOutput>& out) override;

private:
    class Input;
    class Output;
    struct Port {
        std::string name;
        bool present = true;
        bool open = false;
        platform::MidiInputSink* sink = nullptr; // inputs
        std::vector<std::vector<uint8_t>> sent;  // outputs
        std::vector<std::chrono::steady_clock::time_point> sentAt;
    };

    std::vector<platform::BackendPort> List(const std::vector<Port>& ports, char kind) const;
    // The port named by a key, or null.
    Port* FromKey(const std::string& key, char kind);
    void CloseInput(std::size_t port);
    void CloseOutput(std::size_t port);
    platform::MMRESULT Send(std::size_t port, const uint8_t* data, std::size_t count);
    void CancelSend();
    void DeliveryLoop();

    std::shared_ptr<ScriptFailures> failures_;
    mutable std::mutex mutex_;
    std::condition_variable work_;    // the delivery thread: something injected, or stop
    std::condition_variable settled_; // waiters: a delivery ended
    std::vector<Port> inputs_, outputs_;
    struct Injected {
        std::size_t port;
        std::vector<uint8_t> bytes;
        uint32_t losses = 0; // reported through OnLoss instead of bytes
    };
    std::deque<Injected> injected_;
    std::size_t delivering_ = NoPort;  // the input port whose sink is being called
    std::condition_variable released_; // held sends: hold lifted, or cut
    bool holdSends_ = false;
    int sendsHeld_ = 0;
    int passes_ = 0;
    bool cutHeldSend_ = false;
    bool holdOpens_ = false;
    int opensHeld_ = 0;
    bool stopping_ = false;
    std::thread thread_; // last: starts once everything above exists

    static constexpr std::size_t NoPort = std::size_t(-1);
};

} // namespace sonvedra::testing
