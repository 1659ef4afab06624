#include "DeviceOutputPort.h"

#include <algorithm>
#include <vector>

#include "System.h"
#include "midi/MidiCons.h"

namespace sonvedra::platform {

namespace {

// Short messages waiting behind blocks, at most: past that the device is busy.
constexpr std::size_t MaxQueuedMessages = 4096;

} // namespace

DeviceOutputPort::DeviceOutputPort(void* handle, uint32_t deviceNumber, DriverCallbackProc callback,
                                   DWORD_PTR instance, std::unique_ptr<BackendOutput> output)
    : device(deviceNumber), client_{handle, callback, instance}, backend_(std::move(output)),
      placesDue_(backend_->WritesAtDueTime()) {
    sender_ = std::thread([this] { SenderLoop(); });
}

MMRESULT DeviceOutputPort::ShortMsg(uint32_t word, std::optional<Clock::time_point> due) {
    if (MMRESULT failed = failure_.load()) return failed;
    if (gone_) return MMSYSERR_NODRIVER;
    Job job;
    uint8_t status = ShortMessageStatus(word);
    uint8_t data1 = ShortMessageData1(word), data2 = ShortMessageData2(word);
    if (status < 0x80) { // running status: the word holds the data bytes only
        if (!runningStatus_) return MMSYSERR_INVALPARAM;
        data2 = data1;
        data1 = status;
        status = runningStatus_;
    } else if (status < MIDI_BEGINSYSEX) {
        runningStatus_ = status;
    } else if (status < MIDI_TIMINGCLOCK) {
        runningStatus_ = 0;
    }
    job.bytes[0] = status;
    job.bytes[1] = data1;
    job.bytes[2] = data2;
    job.length = uint8_t(ShortMessageLength(status));
    job.due = due;
    // A backend that cannot place a message at its moment gets it from the sender then.
    const bool held = due && !placesDue_ && *due > Clock::now();
    {
        std::lock_guard lock(queueMutex_);
        if (held || sending_ || !jobs_.empty()) { // keep the order behind the blocks
            // A bounded queue: a device that takes less than it is given is busy.
            if (jobs_.size() >= MaxQueuedMessages) return MIDIERR_NOTREADY;
            jobs_.push_back(job);
            // Behind others the sender will come to it anyway: no need to wake it.
            if (jobs_.size() == 1) wake_.notify_one();
            return MMSYSERR_NOERROR;
        }
        if (due && !placesDue_) heldLeft_ = std::max(heldLeft_, *due);
    }
    return Send(job.bytes, job.length, false, due);
}

MMRESULT DeviceOutputPort::DepartureUs(int64_t* us) {
    if (!us) return MMSYSERR_INVALPARAM;
    const int64_t handed = handedUs_.load();
    if (handed == 0) return MIDIERR_NOTREADY;
    // No lock: a block being sent must not hold this caller up.
    const int64_t departed = lastShortSent_.load() ? backend_->LastDepartureUs() : -1;
    if (departed == 0) return MIDIERR_STILLPLAYING;
    *us = departed > 0 ? departed : handed;
    return MMSYSERR_NOERROR;
}

MMRESULT DeviceOutputPort::LongMsg(MIDIHDR* hdr, uint32_t cbHdr) {
    if (MMRESULT refused = CheckHeaderToQueue(hdr, cbHdr)) return refused;
    if (MMRESULT failed = failure_.load()) return failed;
    if (gone_) return MMSYSERR_NODRIVER;
    MarkQueued(hdr);
    runningStatus_ = 0; // a system-exclusive block ends any running status
    Job job;
    job.block = hdr;
    std::lock_guard lock(queueMutex_);
    jobs_.push_back(job);
    ++pendingBlocks_;
    wake_.notify_one();
    return MMSYSERR_NOERROR;
}

DeviceOutputPort::Clock::time_point DeviceOutputPort::Withdraw(Clock::time_point after) {
    Clock::time_point left;
    {
        std::lock_guard lock(queueMutex_);
        std::erase_if(jobs_, [after](const Job& job) {
            return !job.block && !job.gone && job.due && *job.due > after;
        });
        left = heldLeft_;
        // A sender asleep until a message taken back must look at the queue again.
        wake_.notify_all();
        idle_.notify_all();
    }
    std::lock_guard lock(sendMutex_);
    return std::max(left, backend_->Withdraw(after));
}

MMRESULT DeviceOutputPort::Reset() {
    std::vector<MIDIHDR*> unsent;
    bool goneQueued = false;
    {
        std::lock_guard lock(queueMutex_);
        for (const Job& job : jobs_) {
            if (job.block) unsent.push_back(job.block);
            goneQueued = goneQueued || job.gone;
        }
        jobs_.clear();
        pendingBlocks_ -= unsent.size();
    }
    CutAndWaitIdle();
    {
        // Due messages the backend holds for their moment are not played either.
        std::lock_guard lock(sendMutex_);
        backend_->Withdraw(Clock::time_point::min());
    }
    // The sender is idle with nothing queued: this thread alone notifies now.
    for (MIDIHDR* hdr : unsent)
        Complete(hdr);
    runningStatus_ = 0;
    if (goneQueued) QueueGoneNotice();
    if (gone_) return MMSYSERR_NOERROR;
    failure_.store(MMSYSERR_NOERROR);
    for (uint8_t channel = 0; channel < 16; ++channel) {
        const uint8_t allNotesOff[3] = {ChannelStatus(MIDI_CONTROLCHANGE, channel), 0x7B, 0};
        if (Send(allNotesOff, 3) != MMSYSERR_NOERROR) break;
    }
    return MMSYSERR_NOERROR;
}

void DeviceOutputPort::CheckGone() {
    if (closed || gone_ || !backend_->Gone()) return;
    gone_ = true;
    MMRESULT none = MMSYSERR_NOERROR;
    failure_.compare_exchange_strong(none, MMSYSERR_NODRIVER);
    backend_->CancelSend();
    QueueGoneNotice();
}

MMRESULT DeviceOutputPort::Close() {
    {
        std::unique_lock lock(queueMutex_);
        if (pendingBlocks_ > 0) return MIDIERR_STILLPLAYING;
        // Short messages held for their moment go out now.
        hurry_ = true;
        wake_.notify_all();
        idle_.wait(lock, [this] { return jobs_.empty() && !sending_ && !inCallback_; });
    }
    if (!gone_ && !failure_.load()) {
        std::lock_guard lock(sendMutex_);
        try {
            backend_->Drain();
        } catch (...) {
        }
    }
    Shutdown();
    return MMSYSERR_NOERROR;
}

void DeviceOutputPort::Shutdown() {
    {
        std::lock_guard lock(queueMutex_);
        jobs_.clear();
        pendingBlocks_ = 0;
        stopping_ = true;
        wake_.notify_all();
    }
    CutAndWaitIdle();
    if (sender_.joinable()) sender_.join();
    backend_.reset();
    closed = true;
}

void DeviceOutputPort::QueueGoneNotice() {
    Job job;
    job.gone = true;
    std::lock_guard lock(queueMutex_);
    jobs_.push_back(job);
    wake_.notify_one();
}

void DeviceOutputPort::SenderLoop() {
    NameThisThread("sv-send");
    // Due messages are sent at their moment: no grouping of wake-ups (50 us by default).
    const ExactWakeups exact;
    std::unique_lock lock(queueMutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return; // stopping, and nothing left to send
        // Sleeps to the moment of a due message. A close wakes it, and so does a new front
        // of the queue: after a reset dropped the message, what comes next must not wait.
        if (const Job& next = jobs_.front(); next.due && !placesDue_ && !stopping_ && !hurry_) {
            const Clock::time_point due = *next.due;
            if (due > Clock::now()) {
                wake_.wait_until(lock, due, [this, due] {
                    return stopping_ || hurry_ || jobs_.empty() || jobs_.front().due != due;
                });
                continue;
            }
        }
        const Job job = jobs_.front();
        jobs_.pop_front();
        if (job.due && !placesDue_) heldLeft_ = std::max(heldLeft_, *job.due);
        sending_ = true;
        lock.unlock();
        MMRESULT result = MMSYSERR_NOERROR;
        if (job.gone)
            client_.Notify(MM_MOM_GONE);
        else
            result = SendJob(job);
        lock.lock();
        sending_ = false;
        // A block completes once it has left, whatever is queued behind it.
        if (job.block) {
            --pendingBlocks_; // before the callback: its notice may lead to a close
            inCallback_ = true;
            lock.unlock();
            Complete(job.block, result);
            lock.lock();
            inCallback_ = false;
        }
        idle_.notify_all();
    }
}

void DeviceOutputPort::CutAndWaitIdle() {
    std::unique_lock lock(queueMutex_);
    const auto idle = [this] { return !sending_ && !inCallback_; };
    if (idle()) return;
    cancelling_.store(sending_);
    do {
        if (sending_) {
            lock.unlock();
            backend_->CancelSend();
            lock.lock();
        }
    } while (!idle_.wait_for(lock, std::chrono::milliseconds(2), idle));
    cancelling_.store(false);
}

MMRESULT DeviceOutputPort::SendJob(const Job& job) {
    // After a failure nothing more is sent; after a cut, nothing of this job.
    if (MMRESULT failed = failure_.load()) return failed;
    if (cancelling_.load()) return MMSYSERR_NOERROR;
    const MMRESULT result = job.block ? Send(job.block->lpData, job.block->dwBufferLength, true)
                                      : Send(job.bytes, job.length, false, job.due);
    if (cancelling_.load()) return MMSYSERR_NOERROR;
    // A send cut because the device went returns no failure of its own.
    return result != MMSYSERR_NOERROR ? result : failure_.load();
}

MMRESULT DeviceOutputPort::Send(const uint8_t* data, std::size_t count, bool wholeBlock,
                                std::optional<Clock::time_point> due) {
    MMRESULT result = MMSYSERR_ERROR;
    {
        std::lock_guard lock(sendMutex_);
        try {
            // Taken before the hand-over: a loop may deliver the bytes within Send.
            const int64_t handed = SteadyUs(Clock::now());
            result = due && placesDue_ ? backend_->SendAt(data, count, *due)
                                       : backend_->Send(data, count);
            lastShortSent_.store(!wholeBlock);
            if (result == MMSYSERR_NOERROR && !wholeBlock) handedUs_.store(handed);
            if (result == MMSYSERR_NOERROR && wholeBlock && !cancelling_.load())
                result = backend_->Drain();
        } catch (...) {
            result = MMSYSERR_ERROR;
        }
    }
    if (result != MMSYSERR_NOERROR && !cancelling_.load()) {
        MMRESULT none = MMSYSERR_NOERROR;
        failure_.compare_exchange_strong(none, result);
    }
    return result;
}

void DeviceOutputPort::Complete(MIDIHDR* hdr, MMRESULT result) {
    MarkReturned(hdr);
    client_.Notify(MM_MOM_DONE, reinterpret_cast<DWORD_PTR>(hdr), result);
}

} // namespace sonvedra::platform
