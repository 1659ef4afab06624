/*
 * Leads the bytes sent to the one output back to the one input through a ring buffer guarded by
 * one mutex. Send copies into it and waits while it is full; a delivery thread takes out up to
 * 1024 bytes at a time and hands them to the sink with the mutex released. The port objects give
 * their side of the loop back on destruction. They refer to the loop inside the backend, so they
 * must go before the backend does.
 */
#include "LoopbackBackend.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "midi/platform/System.h"

namespace sonvedra::platform {

namespace {

constexpr const char* LoopbackKey = "loopback";

// The road from the output to the input: a bounded byte FIFO that Send fills and a delivery
// thread empties into the input's sink, as a driver thread would.
class Loop {
public:
    Loop() : thread_([this] { DeliveryLoop(); }) {}
    ~Loop() {
        {
            // Set under the mutex, so that a waiter which has just tested its condition cannot
            // miss the wake-up.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        dataReady_.notify_all();
        room_.notify_all();
        // The thread uses the members, so it must have ended before they go.
        thread_.join();
    }

    MMRESULT OpenInput(MidiInputSink& sink) {
        std::lock_guard lock(mutex_);
        // The sink pointer is also the open flag: a second input is refused until CloseInput.
        if (sink_) return MMSYSERR_ALLOCATED;
        sink_ = &sink;
        return MMSYSERR_NOERROR;
    }

    // After this no delivery runs on the old sink.
    void CloseInput() {
        std::unique_lock lock(mutex_);
        // Clearing the sink first keeps new deliveries from it; the wait then covers the one that
        // may be under way. Called from inside OnBytes, this would wait for itself.
        sink_ = nullptr;
        delivered_.wait(lock, [this] { return !delivering_; });
    }

    MMRESULT OpenOutput() {
        std::lock_guard lock(mutex_);
        if (outputOpen_) return MMSYSERR_ALLOCATED;
        outputOpen_ = true;
        return MMSYSERR_NOERROR;
    }

    void CloseOutput() {
        std::lock_guard lock(mutex_);
        outputOpen_ = false;
    }

    // Waits for room when the FIFO is full; never drops a byte unless a cancel cuts the
    // block at a piece boundary.
    MMRESULT Send(const uint8_t* data, std::size_t count) {
        std::unique_lock lock(mutex_);
        sendActive_ = true;
        // A cancel belongs to the Send it met; left set, it would cut this block before its first
        // byte.
        cancel_ = false;
        while (count > 0) {
            room_.wait(lock, [this] { return used_ < fifo_.size() || cancel_ || stopping_; });
            // Pieces already put in the FIFO stay there, and the result is still MMSYSERR_NOERROR.
            if (cancel_ || stopping_) break;
            const std::size_t piece = std::min(count, fifo_.size() - used_);
            // The write place wraps: with head_ 4000 and used_ 50 the first byte goes to 4050 and
            // the 47th to 0.
            for (std::size_t i = 0; i < piece; ++i)
                fifo_[(head_ + used_ + i) % fifo_.size()] = data[i];
            used_ += piece;
            data += piece;
            count -= piece;
            dataReady_.notify_one();
        }
        sendActive_ = false;
        return MMSYSERR_NOERROR;
    }

    void CancelSend() noexcept {
        {
            std::lock_guard lock(mutex_);
            if (!sendActive_) return;
            cancel_ = true;
        }
        room_.notify_all();
    }

private:
    void DeliveryLoop() {
        NameThisThread("sv-loopback");
        std::array<uint8_t, 1024> piece;
        std::unique_lock lock(mutex_);
        for (;;) {
            dataReady_.wait(lock, [this] { return used_ > 0 || stopping_; });
            if (stopping_) return;
            const std::size_t n = std::min(used_, piece.size());
            for (std::size_t i = 0; i < n; ++i)
                piece[i] = fifo_[(head_ + i) % fifo_.size()];
            head_ = (head_ + n) % fifo_.size();
            used_ -= n;
            // The piece is a copy, so its room is free for Send before the sink has seen it.
            room_.notify_all();
            MidiInputSink* sink = sink_; // nothing open: the bytes are dropped
            if (!sink) continue;
            // Raised before the mutex is released, so CloseInput cannot return between the read of
            // sink_ and the call.
            delivering_ = true;
            lock.unlock();
            sink->OnBytes(piece.data(), n);
            lock.lock();
            delivering_ = false;
            delivered_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable dataReady_; // the delivery thread: bytes in the FIFO
    std::condition_variable room_;      // Send: room in the FIFO, or cancel
    std::condition_variable delivered_; // CloseInput: the delivery thread left the sink
    std::array<uint8_t, 4096> fifo_{};
    std::size_t head_ = 0;
    std::size_t used_ = 0;
    MidiInputSink* sink_ = nullptr;
    bool delivering_ = false;
    bool outputOpen_ = false;
    bool sendActive_ = false;
    bool cancel_ = false;
    bool stopping_ = false;
    std::thread thread_; // last: starts once everything above exists
};

class LoopbackInput final : public BackendInput {
public:
    explicit LoopbackInput(Loop& loop) : loop_(loop) {}
    ~LoopbackInput() override { loop_.CloseInput(); }

private:
    Loop& loop_;
};

class LoopbackOutput final : public BackendOutput {
public:
    explicit LoopbackOutput(Loop& loop) : loop_(loop) {}
    ~LoopbackOutput() override { loop_.CloseOutput(); }
    MMRESULT Send(const uint8_t* data, std::size_t count) override {
        return loop_.Send(data, count);
    }
    void CancelSend() noexcept override { loop_.CancelSend(); }

private:
    Loop& loop_;
};

class LoopbackBackend final : public MidiBackend {
public:
    std::string ApiName() const override { return "Loopback"; }
    std::vector<BackendPort> Inputs() override { return {{LoopbackDeviceName, LoopbackKey}}; }
    std::vector<BackendPort> Outputs() override { return {{LoopbackDeviceName, LoopbackKey}}; }

    MMRESULT OpenInput(const std::string& key, MidiInputSink& sink,
                       std::unique_ptr<BackendInput>& out) override {
        if (key != LoopbackKey) return MMSYSERR_BADDEVICEID;
        if (MMRESULT result = loop_.OpenInput(sink)) return result;
        try {
            out = std::make_unique<LoopbackInput>(loop_);
        } catch (...) {
            // No LoopbackInput exists to free the input in its destructor, so it is done here;
            // otherwise later opens would get MMSYSERR_ALLOCATED.
            loop_.CloseInput();
            throw;
        }
        return MMSYSERR_NOERROR;
    }

    MMRESULT OpenOutput(const std::string& key, std::unique_ptr<BackendOutput>& out) override {
        if (key != LoopbackKey) return MMSYSERR_BADDEVICEID;
        if (MMRESULT result = loop_.OpenOutput()) return result;
        try {
            out = std::make_unique<LoopbackOutput>(loop_);
        } catch (...) {
            loop_.CloseOutput();
            throw;
        }
        return MMSYSERR_NOERROR;
    }

private:
    // Its thread runs for as long as the backend exists, with or without an open port.
    Loop loop_;
};

} // namespace

std::unique_ptr<MidiBackend> CreateLoopbackBackend() { return std::make_unique<LoopbackBackend>(); }

} // namespace sonvedra::platform
