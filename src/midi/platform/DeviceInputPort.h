#pragma once
// One open input device of the service: the bytes its backend delivers become short-message
// callbacks, and system-exclusive blocks fill the headers the client has added, in turn.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "DevicePort.h"
#include "HeaderQueue.h"
#include "MidiBackend.h"
#include "MidiStreamParser.h"

namespace sonvedra::platform {

// The backend's thread calls OnBytes, OnBytesAt and OnLoss; every other member runs on the
// thread of a service call, under `api`.
class DeviceInputPort final : public MidiInputSink {
public:
    using Clock = std::chrono::steady_clock;

    DeviceInputPort(void* handle, uint32_t deviceNumber, DriverCallbackProc callback,
                    DWORD_PTR instance)
        : device(deviceNumber), client_{handle, callback, instance} {}

    const uint32_t device;
    std::mutex api;      // one service call at a time on this handle
    bool closed = false; // under api
    std::unique_ptr<BackendInput> backend;

    void Notify(uint32_t msg) const { client_.Notify(msg); }

    void OnBytes(const uint8_t* data, std::size_t count) noexcept override;
    void OnBytesAt(const uint8_t* data, std::size_t count,
                   Clock::time_point when) noexcept override;
    void OnLoss(uint32_t count) noexcept override;

    MMRESULT AddBuffer(MIDIHDR* hdr, uint32_t cbHdr);
    MMRESULT Start();
    // Once the backend says the source has gone, input stops for good and the client hears
    // it once. Under api, like every call that may notify outside the input thread.
    void CheckGone();
    // Input stops; a header partly filled comes back with what it holds.
    void Stop();
    // Input stops and every queued header comes back.
    void Reset();
    bool HasQueuedBuffers() const { return queued_.load() > 0; }
    // No callback runs for this device once this returns.
    void Shutdown();

    // Parser events, on the input thread.
    void ShortMessage(uint32_t packed) noexcept;
    void Invalid(uint32_t bytes) noexcept;
    void SysexByte(uint8_t byte) noexcept;
    void SysexEnd() noexcept;
    void SysexCut() noexcept;

private:
    // After this, the input thread is out of OnBytes and will not parse until Start: the
    // header queue and the parser belong to the calling thread.
    void HaltInput();
    uint32_t Elapsed() const { return SinceStart(Clock::now()); }
    uint32_t SinceStart(Clock::time_point when) const;
    void ReturnHeader(MIDIHDR* hdr, uint32_t msg, uint32_t timeStamp) noexcept;

    PortClient client_;
    // started_ and inSink_ are sequentially consistent: a halt that has seen inSink_ at 0
    // after clearing started_ knows that no later OnBytes will parse.
    std::atomic<bool> started_{false};
    std::atomic<int> inSink_{0};
    Clock::time_point startedAt_ = Clock::now();
    uint32_t now_ = 0;  // time stamp of the bytes being parsed
    int64_t nowUs_ = 0; // their arrival on the steady clock
    MidiStreamParser parser_;
    HeaderQueue headers_;
    MIDIHDR* filling_ = nullptr; // taken from headers_, partly filled
    bool blockLost_ = false;     // the current block found no buffer: drop the rest of it
    std::atomic<int> queued_{0}; // added and not yet returned, filling_ included
    bool gone_ = false;          // under api
};

} // namespace sonvedra::platform
