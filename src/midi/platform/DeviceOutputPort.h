#pragma once
// One open output device of the service. Long blocks go to a sender thread of the device;
// short messages go out at once on the caller's thread unless blocks are ahead of them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "DevicePort.h"
#include "MidiBackend.h"

namespace sonvedra::platform {

class DeviceOutputPort {
public:
    using Clock = std::chrono::steady_clock;

    DeviceOutputPort(void* handle, uint32_t deviceNumber, DriverCallbackProc callback,
                     DWORD_PTR instance, std::unique_ptr<BackendOutput> output);
    DeviceOutputPort(const DeviceOutputPort&) = delete;
    DeviceOutputPort& operator=(const DeviceOutputPort&) = delete;
    ~DeviceOutputPort() { Shutdown(); }

    const uint32_t device;
    std::mutex api;      // one service call at a time on this handle
    bool closed = false; // under api

    void Notify(uint32_t msg) const { client_.Notify(msg); }

    // `due`: when the message is to leave; without it, at once.
    MMRESULT ShortMsg(uint32_t word, std::optional<Clock::time_point> due = std::nullopt);
    // Under api. Once a block has followed the last short message, the backend's date is the
    // block's: the hand-over time stands instead.
    MMRESULT DepartureUs(int64_t* us);
    int64_t MinRoundTripUs() { return backend_ ? backend_->MinRoundTripUs() : 0; }
    MMRESULT LongMsg(MIDIHDR* hdr, uint32_t cbHdr);
    // Under api: dated short messages due after `after` that have not left are dropped,
    // those held here for their moment and those the backend holds. Returns the due time of
    // the last dated message that left (the epoch when none did).
    Clock::time_point Withdraw(Clock::time_point after);
    // Blocks not yet sent come back unsent, the one being sent is cut where the backend
    // allows, then All Notes Off on every channel. A reset starts afresh: a failure kept from
    // an earlier send is forgotten. It succeeds once the blocks are back: notes off that
    // cannot be sent leave their failure for the next send (a device that has gone needs none).
    MMRESULT Reset();
    // Under api: once the backend says the destination has gone, sending stops for good, the
    // send in progress is cut, queued blocks come back unsent and then the client hears it.
    void CheckGone();
    // Refused while blocks are queued or being sent. Otherwise what was accepted goes out
    // first (the short messages queued behind a finished block, at most MaxQueuedMessages,
    // and what the backend still holds): a Note Off sent just before a close must arrive.
    // Then the device is released.
    MMRESULT Close();
    // Drops what is queued (without callbacks), cuts what is being sent, ends the sender
    // and the backend port.
    void Shutdown();

private:
    struct Job {
        MIDIHDR* block = nullptr; // a long block, or null for a short message
        uint8_t bytes[3] = {};
        uint8_t length = 0;
        bool gone = false;                    // no message: tell the client the device has gone
        std::optional<Clock::time_point> due; // a short message's moment
    };

    // The notice goes through the sender, after the completions queued before it, so that
    // one thread at a time notifies.
    void QueueGoneNotice();
    void SenderLoop();
    // Until the sender has finished its job, cut where the backend allows. The cut is asked
    // again while waiting: a backend only cuts a send already in progress, and the sender
    // may have been just about to begin it.
    void CutAndWaitIdle();
    // What became of the job: a failure, or MMSYSERR_NOERROR once it has gone or when a reset
    // took it back.
    MMRESULT SendJob(const Job& job);
    // Backends send from one thread at a time; a block is done once it has left the backend's
    // queue too. A failure, unless it is the cut of a reset, sticks until a reset: every later
    // send reports it (the sender's own failures have no other way to the client).
    MMRESULT Send(const uint8_t* data, std::size_t count, bool wholeBlock = false,
                  std::optional<Clock::time_point> due = std::nullopt);
    // The client hears how the block fared: p2 is the failure that kept it from leaving
    // whole, 0 when it went (or a reset took it back).
    void Complete(MIDIHDR* hdr, MMRESULT result = MMSYSERR_NOERROR);

    PortClient client_;
    std::unique_ptr<BackendOutput> backend_;
    const bool placesDue_; // the backend writes due messages at their moment itself
    std::mutex sendMutex_;
    std::atomic<bool> lastShortSent_{false}; // the backend's last Send was a short message
    std::atomic<int64_t> handedUs_{0};       // when the last short message went to the backend
    std::atomic<MMRESULT> failure_{MMSYSERR_NOERROR};
    std::atomic<bool> cancelling_{false};
    uint8_t runningStatus_ = 0; // under api
    bool gone_ = false;         // under api

    std::mutex queueMutex_;
    std::condition_variable wake_; // the sender: work queued, or stop
    std::condition_variable idle_; // a reset: the sender has finished its job
    std::deque<Job> jobs_;
    std::size_t pendingBlocks_ = 0; // queued or being sent, not yet completed
    bool sending_ = false;          // the sender holds a job not yet completed
    bool inCallback_ = false;       // the sender is reporting a completion
    bool stopping_ = false;
    bool hurry_ = false; // closing: nothing is held for its moment any more
    // The latest due time of a dated message given to a backend that does not place it.
    Clock::time_point heldLeft_{};
    std::thread sender_;
};

} // namespace sonvedra::platform
