/*
 * Acts as a MIDI backend wholly in memory. Injected bytes and losses queue up until one delivery
 * thread passes them to the sink of the open input port, while Send stores a copy of each block
 * and its time with the output port. One mutex covers ports, queue and hold flags; work_ wakes the
 * delivery thread, released_ wakes held opens and sends, and settled_ wakes waiting tests and a
 * closing input. Scripted failures are asked for before that mutex is taken, as ScriptFailures has
 * its own. The port objects handed out refer back to the backend, so they must be destroyed before
 * it.
 */
#include "ScriptBackend.h"

#include <set>
#include <stdexcept>

namespace sonvedra::testing {

using namespace platform;

// ---- ScriptFailures ----

void ScriptFailures::Set(std::string_view call, MMRESULT code, int times) {
    std::lock_guard lock(mutex_);
    // Zero withdraws the script for this call. Otherwise the new entry replaces the old one, count
    // included: Set with 2 and then with 1 fails one call, not three.
    if (times == 0)
        failures_.erase(std::string(call));
    else
        failures_[std::string(call)] = Failure{code, times};
}

void ScriptFailures::Clear() {
    std::lock_guard lock(mutex_);
    // The call counts stay, so Count still includes calls made before the clear.
    failures_.clear();
}

// Counts the call first, so one that is made to fail shows up in Count as well.
MMRESULT ScriptFailures::Take(std::string_view call) {
    std::lock_guard lock(mutex_);
    auto counted = counts_.find(call);
    if (counted == counts_.end())
        counts_.emplace(std::string(call), 1);
    else
        ++counted->second;
    auto failing = failures_.find(call);
    if (failing == failures_.end()) return MMSYSERR_NOERROR;
    const MMRESULT code = failing->second.code;
    // The code was copied above because the entry may go here: with times 2, the first call leaves
    // 1 and the second reaches 0 and erases it. A negative count is not touched and lasts until
    // Set or Clear.
    if (failing->second.times > 0 && --failing->second.times == 0) failures_.erase(failing);
    return code;
}

int ScriptFailures::Count(std::string_view call) const {
    std::lock_guard lock(mutex_);
    auto counted = counts_.find(call);
    return counted == counts_.end() ? 0 : counted->second;
}

// ---- ports ----

class ScriptBackend::Input final : public BackendInput {
public:
    Input(ScriptBackend& backend, std::size_t port) : backend_(backend), port_(port) {}
    ~Input() override { backend_.CloseInput(port_); }
    bool Gone() override { return !backend_.Present(true, port_); }

private:
    ScriptBackend& backend_;
    std::size_t port_;
};

class ScriptBackend::Output final : public BackendOutput {
public:
    Output(ScriptBackend& backend, std::size_t port) : backend_(backend), port_(port) {}
    ~Output() override { backend_.CloseOutput(port_); }
    MMRESULT Send(const uint8_t* data, std::size_t count) override {
        return backend_.Send(port_, data, count);
    }
    // Hold and cut belong to the backend as a whole, so no port number goes along.
    void CancelSend() noexcept override { backend_.CancelSend(); }
    bool Gone() override { return !backend_.Present(false, port_); }

private:
    ScriptBackend& backend_;
    std::size_t port_;
};

// ---- ScriptBackend ----

namespace {
// Compares sizes, as a set drops repeats: "A", "B", "A" gives 2 against 3 and throws. The two
// lists are checked apart, so an input and an output may share a name.
std::vector<std::string> CheckedUnique(std::vector<std::string> names) {
    if (std::set<std::string>(names.begin(), names.end()).size() != names.size())
        throw std::invalid_argument("script port names must be unique within a list");
    return names;
}
} // namespace

ScriptBackend::ScriptBackend(std::vector<std::string> inputNames,
                             std::vector<std::string> outputNames,
                             std::shared_ptr<ScriptFailures> failures)
    : failures_(failures ? std::move(failures) : std::make_shared<ScriptFailures>()) {
    for (auto& name : CheckedUnique(std::move(inputNames)))
        inputs_.emplace_back().name = name;
    for (auto& name : CheckedUnique(std::move(outputNames)))
        outputs_.emplace_back().name = name;
    // Started after both lists are filled. They do not grow afterwards, which keeps port indexes
    // and Port pointers valid without further care.
    thread_ = std::thread([this] { DeliveryLoop(); });
}

ScriptBackend::~ScriptBackend() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that no waiter can test its condition, miss the flag and then
        // sleep through the notify. Input still queued is dropped.
        stopping_ = true;
    }
    work_.notify_all();
    released_.notify_all();
    thread_.join();
}

void ScriptBackend::SetPresent(bool input, std::size_t port, bool present) {
    std::lock_guard lock(mutex_);
    auto& ports = input ? inputs_ : outputs_;
    // Only the flag changes: an open port keeps its sink, so it delivers again once it is back. An
    // unknown port is ignored.
    if (port < ports.size()) ports[port].present = present;
}

void ScriptBackend::Inject(std::size_t inputPort, std::vector<uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        injected_.push_back({inputPort, std::move(bytes)});
    }
    work_.notify_one();
}

void ScriptBackend::InjectLoss(std::size_t inputPort, uint32_t count) {
    {
        std::lock_guard lock(mutex_);
        // The empty bytes are not delivered: a count other than 0 makes DeliveryLoop call OnLoss
        // instead of OnBytes.
        injected_.push_back({inputPort, {}, count});
    }
    work_.notify_one();
}

bool ScriptBackend::WaitInjected(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough, since the last item leaves it before its sink is called;
    // delivering_ covers that stretch.
    return settled_.wait_for(lock, limit,
                             [this] { return injected_.empty() && delivering_ == NoPort; });
}

std::vector<std::vector<uint8_t>> ScriptBackend::Sent(std::size_t outputPort) const {
    std::lock_guard lock(mutex_);
    return outputPort < outputs_.size() ? outputs_[outputPort].sent
                                        : std::vector<std::vector<uint8_t>>{};
}

std::vector<std::chrono::steady_clock::time_point>
ScriptBackend::SentTimes(std::size_t outputPort) const {
    std::lock_guard lock(mutex_);
    return outputPort < outputs_.size() ? outputs_[outputPort].sentAt
                                        : std::vector<std::chrono::steady_clock::time_point>{};
}

void ScriptBackend::ClearSent() {
    std::lock_guard lock(mutex_);
    for (Port& port : outputs_) {
        port.sent.clear();
        port.sentAt.clear();
    }
}

// The caller holds mutex_. Keys carry the index in the full list, so they do not shift when a port
// is absent: with input 0 gone, the next is still "i1".
std::vector<BackendPort> ScriptBackend::List(const std::vector<Port>& ports, char kind) const {
    std::vector<BackendPort> listed;
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (ports[i].present)
            listed.push_back(BackendPort{ports[i].name, kind + std::to_string(i)});
    return listed;
}

std::vector<BackendPort> ScriptBackend::Inputs() {
    std::lock_guard lock(mutex_);
    return List(inputs_, 'i');
}

std::vector<BackendPort> ScriptBackend::Outputs() {
    std::lock_guard lock(mutex_);
    return List(outputs_, 'o');
}

ScriptBackend::Port* ScriptBackend::FromKey(const std::string& key, char kind) {
    auto& ports = kind == 'i' ? inputs_ : outputs_;
    // The letter must match the list: "i2" is input 2, while "o2" asked for as an input gives
    // null. std::stoul throws when no number follows the letter.
    if (key.size() < 2 || key[0] != kind) return nullptr;
    const std::size_t index = std::stoul(key.substr(1));
    return index < ports.size() ? &ports[index] : nullptr;
}

MMRESULT ScriptBackend::OpenInput(const std::string& key, MidiInputSink& sink,
                                  std::unique_ptr<BackendInput>& out) {
    if (MMRESULT failed = failures_->Take("OpenInput")) return failed;
    std::lock_guard lock(mutex_);
    Port* port = FromKey(key, 'i');
    if (!port || !port->present) return MMSYSERR_BADDEVICEID;
    if (port->open) return MMSYSERR_ALLOCATED;
    out = std::make_unique<Input>(*this, std::size_t(port - inputs_.data()));
    port->open = true;
    port->sink = &sink;
    return MMSYSERR_NOERROR;
}

MMRESULT ScriptBackend::OpenOutput(const std::string& key, std::unique_ptr<BackendOutput>& out) {
    if (MMRESULT failed = failures_->Take("OpenOutput")) return failed;
    std::unique_lock lock(mutex_);
    // The port is looked up only after the hold, so one unplugged meanwhile is refused with
    // MMSYSERR_BADDEVICEID.
    if (holdOpens_) {
        ++opensHeld_;
        settled_.notify_all();
        released_.wait(lock, [this] { return !holdOpens_ || stopping_; });
        --opensHeld_;
    }
    Port* port = FromKey(key, 'o');
    if (!port || !port->present) return MMSYSERR_BADDEVICEID;
    if (port->open) return MMSYSERR_ALLOCATED;
    out = std::make_unique<Output>(*this, std::size_t(port - outputs_.data()));
    port->open = true;
    return MMSYSERR_NOERROR;
}

void ScriptBackend::CloseInput(std::size_t port) {
    std::unique_lock lock(mutex_);
    inputs_[port].open = false;
    inputs_[port].sink = nullptr;
    // With the sink cleared no new delivery can start, and this waits out one already running, so
    // the sink may be destroyed after the close. Closing from inside the sink's own callback would
    // wait for itself.
    settled_.wait(lock, [&] { return delivering_ != port; });
}

void ScriptBackend::CloseOutput(std::size_t port) {
    std::lock_guard lock(mutex_);
    // The recorded blocks stay, so Sent can be read after the close.
    outputs_[port].open = false;
}

bool ScriptBackend::Present(bool input, std::size_t port) const {
    std::lock_guard lock(mutex_);
    return (input ? inputs_ : outputs_)[port].present;
}

void ScriptBackend::ReleaseOneSend() {
    {
        std::lock_guard lock(mutex_);
        // Passes add up and are kept when no Send is waiting: two calls let two held sends
        // through.
        ++passes_;
    }
    released_.notify_all();
}

void ScriptBackend::HoldOpens(bool hold) {
    {
        std::lock_guard lock(mutex_);
        holdOpens_ = hold;
    }
    released_.notify_all();
}

bool ScriptBackend::WaitOpenHeld(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return settled_.wait_for(lock, limit, [this] { return opensHeld_ > 0; });
}

void ScriptBackend::HoldSends(bool hold) {
    {
        std::lock_guard lock(mutex_);
        holdSends_ = hold;
    }
    released_.notify_all();
}

bool ScriptBackend::WaitSendHeld(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return settled_.wait_for(lock, limit, [this] { return sendsHeld_ > 0; });
}

void ScriptBackend::CancelSend() {
    {
        std::lock_guard lock(mutex_);
        // Without this return the cut flag would stay set and drop a later held Send.
        if (sendsHeld_ == 0) return; // only a Send in progress is cut
        cutHeldSend_ = true;
        holdSends_ = false; // what follows a cut (a reset's notes off) goes through
    }
    released_.notify_all();
}

MMRESULT ScriptBackend::Send(std::size_t port, const uint8_t* data, std::size_t count) {
    // A scripted failure comes before the hold, so such a Send neither waits nor records.
    if (MMRESULT failed = failures_->Take("Send")) return failed;
    std::unique_lock lock(mutex_);
    if (holdSends_) {
        ++sendsHeld_;
        settled_.notify_all();
        released_.wait(lock,
                       [this] { return !holdSends_ || passes_ > 0 || cutHeldSend_ || stopping_; });
        --sendsHeld_;
        if (passes_ > 0 && !cutHeldSend_) --passes_;
        // Reported as success although nothing was recorded. The flag is cleared by the Send that
        // takes it, so one cancel drops one block, and an unused pass is kept.
        if (cutHeldSend_) {
            cutHeldSend_ = false;
            return MMSYSERR_NOERROR;
        }
    }
    // Tested after the hold, so a port unplugged while its Send waited fails here.
    if (!outputs_[port].present) return MMSYSERR_NODRIVER;
    outputs_[port].sent.emplace_back(data, data + count);
    // Grows in step with sent: entry i of both lists belongs to the same block.
    outputs_[port].sentAt.push_back(std::chrono::steady_clock::now());
    return MMSYSERR_NOERROR;
}

void ScriptBackend::DeliveryLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !injected_.empty(); });
        if (stopping_) return;
        auto [port, bytes, losses] = std::move(injected_.front());
        injected_.pop_front();
        MidiInputSink* sink = nullptr;
        // The sink is looked up at delivery, not at injection, so input for a port closed or
        // unplugged in between is dropped.
        if (port < inputs_.size() && inputs_[port].present) sink = inputs_[port].sink;
        if (sink) {
            // Set before unlocking, so that CloseInput and WaitInjected know of the call. The sink
            // runs without the mutex and may therefore use the backend, for instance to inject
            // more.
            delivering_ = port;
            lock.unlock();
            if (losses != 0)
                sink->OnLoss(losses);
            else
                sink->OnBytes(bytes.data(), bytes.size());
            lock.lock();
            delivering_ = NoPort;
        }
        // Also notified for a dropped item, or WaitInjected could sleep on until its timeout.
        settled_.notify_all();
    }
}

} // namespace sonvedra::testing
