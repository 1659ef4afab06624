#include "DeviceService.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "DeviceTable.h"
#include "HeaderQueue.h"
#include "MidiStreamParser.h"
#include "ThreadName.h"
#include "midi/MidiCons.h"

namespace sonvedra::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t DriverVersion = 0x0100;
constexpr uint32_t MaxBlockLength = 65535;
// Short messages waiting behind blocks, at most: past that the device is busy.
constexpr std::size_t MaxQueuedMessages = 4096;
// How often open devices are asked whether they are still there.
constexpr auto WatchPeriod = std::chrono::milliseconds(200);
constexpr const char* MapperName = "MIDI Mapper";

// Header flags may be read by the UI thread while the input thread returns the header.
std::atomic_ref<uint32_t> Flags(MIDIHDR* hdr) { return std::atomic_ref<uint32_t>(hdr->dwFlags); }

void MarkReturned(MIDIHDR* hdr) {
    uint32_t flags = Flags(hdr).load();
    while (!Flags(hdr).compare_exchange_weak(flags, (flags & ~MHDR_INQUEUE) | MHDR_DONE)) {
    }
}

void MarkQueued(MIDIHDR* hdr) {
    uint32_t flags = Flags(hdr).load();
    while (!Flags(hdr).compare_exchange_weak(flags, (flags | MHDR_INQUEUE) & ~MHDR_DONE)) {
    }
}

bool HeaderArgumentsValid(const MIDIHDR* hdr, uint32_t cbHdr) {
    return hdr && cbHdr >= sizeof(MIDIHDR);
}

bool HeaderBlockValid(const MIDIHDR* hdr) {
    return hdr->lpData && hdr->dwBufferLength >= 1 && hdr->dwBufferLength <= MaxBlockLength;
}

MMRESULT PrepareHeader(MIDIHDR* hdr, uint32_t cbHdr) {
    if (!HeaderArgumentsValid(hdr, cbHdr) || !HeaderBlockValid(hdr)) return MMSYSERR_INVALPARAM;
    Flags(hdr).fetch_or(MHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT UnprepareHeader(MIDIHDR* hdr, uint32_t cbHdr) {
    if (!HeaderArgumentsValid(hdr, cbHdr)) return MMSYSERR_INVALPARAM;
    if (Flags(hdr).load() & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    Flags(hdr).fetch_and(~MHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

// Our own wording for every code the layer can hand out.
const char* ErrorText(MMRESULT code) {
    switch (code) {
    case 0: return "The operation succeeded.";
    case 1: return "The MIDI service failed for an unknown reason.";
    case 2: return "There is no MIDI device with this number, or it is no longer available.";
    case 3: return "The device driver is disabled.";
    case 4: return "The device is already in use.";
    case 5: return "This is not the handle of an open device.";
    case 6: return "The device has no driver.";
    case 7: return "There is not enough memory for this operation.";
    case 8: return "The device does not offer this function.";
    case 9: return "This error number has no meaning.";
    case 10: return "A flag given to the call is not allowed.";
    case 11: return "A pointer, size or value given to the call is not valid.";
    case 12: return "The handle is being used by another thread.";
    case 13: return "The given alias is unknown.";
    case 14: return "The device configuration could not be read.";
    case 15: return "A configuration key is missing.";
    case 16: return "The configuration could not be read.";
    case 17: return "The configuration could not be written.";
    case 18: return "A configuration entry could not be removed.";
    case 19: return "A configuration value is missing.";
    case 20: return "The driver does not report its events.";
    case 21: return "More data is waiting to be read.";
    case 64: return "The buffer header has not been prepared for this device.";
    case 65: return "Buffers are still queued with the device.";
    case 66: return "No MIDI map is set up.";
    case 67: return "The device is still busy with earlier data.";
    case 68: return "There is no MIDI device to open.";
    case 69: return "The MIDI set-up is missing or damaged.";
    case 70: return "A message without a status byte was sent in a mode that forbids it.";
    case 71: return "The driver asked to stop sending.";
    default: return nullptr;
    }
}

MMRESULT GetErrorText(MMRESULT code, std::string* text) {
    if (!text) return MMSYSERR_INVALPARAM;
    const char* found = ErrorText(code);
    if (!found) return MMSYSERR_BADERRNUM;
    *text = found;
    return MMSYSERR_NOERROR;
}

int64_t SteadyUs(Clock::time_point when) {
    using namespace std::chrono;
    return duration_cast<microseconds>(when.time_since_epoch()).count();
}

// Waits for at most one callback's work on another thread: yields first, then naps.
void WaitForZero(const std::atomic<int>& counter) {
    for (int round = 0; counter.load() != 0; ++round) {
        if (round < 16)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// Where the callbacks of one open device go.
struct Client {
    void* handle = nullptr;
    DriverCallbackProc callback = nullptr;
    DWORD_PTR instance = 0;

    void Notify(uint32_t msg, DWORD_PTR p1 = 0, DWORD_PTR p2 = 0) const {
        if (callback) callback(handle, msg, instance, p1, p2);
    }
};

// One open input device. The backend's thread calls OnBytes; every other member runs on the
// thread of a service call, under `api`.
class InputPort final : public MidiInputSink {
public:
    InputPort(void* handle, uint32_t deviceNumber, DriverCallbackProc callback, DWORD_PTR instance)
        : device(deviceNumber), client_{handle, callback, instance} {}

    const uint32_t device;
    std::mutex api;      // one service call at a time on this handle
    bool closed = false; // under api
    std::unique_ptr<BackendInput> backend;

    void Notify(uint32_t msg) const { client_.Notify(msg); }

    void OnBytes(const uint8_t* data, std::size_t count) noexcept override {
        OnBytesAt(data, count, Clock::now());
    }

    void OnBytesAt(const uint8_t* data, std::size_t count,
                   Clock::time_point when) noexcept override {
        inSink_.fetch_add(1);
        if (data && started_.load()) {
            now_ = std::max(now_, SinceStart(when)); // time stamps never go back
            nowUs_ = std::max(nowUs_, SteadyUs(when));
            for (std::size_t i = 0; i < count; ++i)
                parser_.Feed(data[i], *this);
        }
        inSink_.fetch_sub(1);
    }

    void OnLoss(uint32_t count) noexcept override {
        inSink_.fetch_add(1);
        if (count != 0 && started_.load()) client_.Notify(MM_MIM_LOST, count, now_);
        inSink_.fetch_sub(1);
    }

    MMRESULT AddBuffer(MIDIHDR* hdr, uint32_t cbHdr) {
        if (!HeaderArgumentsValid(hdr, cbHdr)) return MMSYSERR_INVALPARAM;
        const uint32_t flags = Flags(hdr).load();
        if (!(flags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
        if (flags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
        if (!HeaderBlockValid(hdr)) return MMSYSERR_INVALPARAM;
        hdr->dwBytesRecorded = 0;
        MarkQueued(hdr);
        queued_.fetch_add(1);
        headers_.Push(hdr);
        return MMSYSERR_NOERROR;
    }

    MMRESULT Start() {
        if (gone_) return MMSYSERR_NODRIVER;
        if (started_.load()) return MMSYSERR_NOERROR;
        parser_.Reset();
        blockLost_ = false;
        startedAt_ = Clock::now();
        now_ = 0;
        nowUs_ = 0;
        started_.store(true); // publishes the lines above to the input thread
        return MMSYSERR_NOERROR;
    }

    // Once the backend says the source has gone, input stops for good and the client hears
    // it once. Under api, like every call that may notify outside the input thread.
    void CheckGone() {
        if (closed || gone_ || !backend || !backend->Gone()) return;
        HaltInput();
        gone_ = true;
        client_.Notify(MM_MIM_GONE);
    }

    // Input stops; a header partly filled comes back with what it holds.
    void Stop() {
        HaltInput();
        if (filling_) ReturnHeader(filling_, MM_MIM_LONGDATA, Elapsed());
    }

    // Input stops and every queued header comes back.
    void Reset() {
        HaltInput();
        const uint32_t now = Elapsed();
        if (filling_) ReturnHeader(filling_, MM_MIM_LONGDATA, now);
        while (MIDIHDR* hdr = headers_.Pop())
            ReturnHeader(hdr, MM_MIM_LONGDATA, now);
    }

    bool HasQueuedBuffers() const { return queued_.load() > 0; }

    // No callback runs for this device once this returns.
    void Shutdown() {
        HaltInput();
        backend.reset();
        closed = true;
    }

    // Parser events, on the input thread.
    void ShortMessage(uint32_t packed) noexcept {
        SetCallbackArrivalUs(nowUs_);
        client_.Notify(MM_MIM_DATA, packed, now_);
    }
    void Invalid(uint32_t bytes) noexcept { client_.Notify(MM_MIM_ERROR, bytes, now_); }
    void SysexByte(uint8_t byte) noexcept {
        if (blockLost_) return;
        if (!filling_) {
            filling_ = headers_.Pop();
            // The client gives buffers back as it drains what came: with the last one taken,
            // that is wanted now.
            if (filling_ && queued_.load() == 1) client_.Notify(MM_MIM_MOREDATA, 0, now_);
        }
        if (!filling_) {
            // No buffer queued: the rest of the block is lost, as on the platform (a buffer
            // added in the middle of it gets none of its tail), and said at its first byte.
            blockLost_ = true;
            client_.Notify(MM_MIM_LOST, 1, now_);
            return;
        }
        filling_->lpData[filling_->dwBytesRecorded++] = byte;
        if (filling_->dwBytesRecorded >= filling_->dwBufferLength)
            ReturnHeader(filling_, MM_MIM_LONGDATA, now_);
    }
    void SysexEnd() noexcept {
        blockLost_ = false;
        if (filling_) ReturnHeader(filling_, MM_MIM_LONGDATA, now_);
    }
    void SysexCut() noexcept {
        blockLost_ = false;
        if (filling_) ReturnHeader(filling_, MM_MIM_LONGERROR, now_);
    }

private:
    // After this, the input thread is out of OnBytes and will not parse until Start: the
    // header queue and the parser belong to the calling thread.
    void HaltInput() {
        started_.store(false);
        WaitForZero(inSink_);
    }

    uint32_t Elapsed() const { return SinceStart(Clock::now()); }

    uint32_t SinceStart(Clock::time_point when) const {
        using namespace std::chrono;
        if (when <= startedAt_) return 0;
        return uint32_t(duration_cast<milliseconds>(when - startedAt_).count());
    }

    void ReturnHeader(MIDIHDR* hdr, uint32_t msg, uint32_t timeStamp) noexcept {
        if (hdr == filling_) filling_ = nullptr;
        MarkReturned(hdr);
        queued_.fetch_sub(1); // before the callback: its notice may lead straight to a close
        client_.Notify(msg, reinterpret_cast<DWORD_PTR>(hdr), timeStamp);
    }

    Client client_;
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

// One open output device. Long blocks go to a sender thread of the device; short messages
// go out at once on the caller's thread unless blocks are ahead of them.
class OutputPort {
public:
    OutputPort(void* handle, uint32_t deviceNumber, DriverCallbackProc callback, DWORD_PTR instance,
               std::unique_ptr<BackendOutput> output)
        : device(deviceNumber), client_{handle, callback, instance}, backend_(std::move(output)),
          placesDue_(backend_->WritesAtDueTime()) {
        sender_ = std::thread([this] { SenderLoop(); });
    }
    OutputPort(const OutputPort&) = delete;
    OutputPort& operator=(const OutputPort&) = delete;
    ~OutputPort() { Shutdown(); }

    const uint32_t device;
    std::mutex api;      // one service call at a time on this handle
    bool closed = false; // under api

    void Notify(uint32_t msg) const { client_.Notify(msg); }

    // `due`: when the message is to leave; without it, at once.
    MMRESULT ShortMsg(uint32_t word, std::optional<Clock::time_point> due = std::nullopt) {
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
        }
        return Send(job.bytes, job.length, false, due);
    }

    // Under api. Once a block has followed the last short message, the backend's date is the
    // block's: the hand-over time stands instead.
    MMRESULT DepartureUs(int64_t* us) {
        if (!us) return MMSYSERR_INVALPARAM;
        const int64_t handed = handedUs_.load();
        if (handed == 0) return MIDIERR_NOTREADY;
        // No lock: a block being sent must not hold this caller up.
        const int64_t departed = lastShortSent_.load() ? backend_->LastDepartureUs() : -1;
        if (departed == 0) return MIDIERR_STILLPLAYING;
        *us = departed > 0 ? departed : handed;
        return MMSYSERR_NOERROR;
    }

    MMRESULT LongMsg(MIDIHDR* hdr, uint32_t cbHdr) {
        if (!HeaderArgumentsValid(hdr, cbHdr)) return MMSYSERR_INVALPARAM;
        const uint32_t flags = Flags(hdr).load();
        if (!(flags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
        if (flags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
        if (!HeaderBlockValid(hdr)) return MMSYSERR_INVALPARAM;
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

    // Blocks not yet sent come back unsent, the one being sent is cut where the backend
    // allows, then All Notes Off on every channel. A reset starts afresh: a failure kept from
    // an earlier send is forgotten. It succeeds once the blocks are back: notes off that
    // cannot be sent leave their failure for the next send (a device that has gone needs none).
    MMRESULT Reset() {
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

    // Under api: once the backend says the destination has gone, sending stops for good, the
    // send in progress is cut, queued blocks come back unsent and then the client hears it.
    void CheckGone() {
        if (closed || gone_ || !backend_->Gone()) return;
        gone_ = true;
        MMRESULT none = MMSYSERR_NOERROR;
        failure_.compare_exchange_strong(none, MMSYSERR_NODRIVER);
        backend_->CancelSend();
        QueueGoneNotice();
    }

    // Refused while blocks are queued or being sent. Otherwise what was accepted goes out
    // first (the short messages queued behind a finished block, at most MaxQueuedMessages,
    // and what the backend still holds): a Note Off sent just before a close must arrive.
    // Then the device is released.
    MMRESULT Close() {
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

    // Drops what is queued (without callbacks), cuts what is being sent, ends the sender
    // and the backend port.
    void Shutdown() {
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
    void QueueGoneNotice() {
        Job job;
        job.gone = true;
        std::lock_guard lock(queueMutex_);
        jobs_.push_back(job);
        wake_.notify_one();
    }

    void SenderLoop() {
        NameThisThread("sv-send");
#ifdef __linux__
        // Due messages are sent at their moment: no grouping of wake-ups (50 us by default).
        prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#endif
        std::unique_lock lock(queueMutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return; // stopping, and nothing left to send
            // Sleeps to the moment of a due message (a close wakes it; after a reset the
            // queue is looked at again then).
            if (const Job& next = jobs_.front(); next.due && !placesDue_ && !stopping_ && !hurry_) {
                const Clock::time_point due = *next.due;
                if (due > Clock::now()) {
                    wake_.wait_until(lock, due, [this] { return stopping_ || hurry_; });
                    continue;
                }
            }
            const Job job = jobs_.front();
            jobs_.pop_front();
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

    // Until the sender has finished its job, cut where the backend allows. The cut is asked
    // again while waiting: a backend only cuts a send already in progress, and the sender
    // may have been just about to begin it.
    void CutAndWaitIdle() {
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

    // What became of the job: a failure, or MMSYSERR_NOERROR once it has gone or when a reset
    // took it back.
    MMRESULT SendJob(const Job& job) {
        // After a failure nothing more is sent; after a cut, nothing of this job.
        if (MMRESULT failed = failure_.load()) return failed;
        if (cancelling_.load()) return MMSYSERR_NOERROR;
        const MMRESULT result = job.block ? Send(job.block->lpData, job.block->dwBufferLength, true)
                                          : Send(job.bytes, job.length, false, job.due);
        if (cancelling_.load()) return MMSYSERR_NOERROR;
        // A send cut because the device went returns no failure of its own.
        return result != MMSYSERR_NOERROR ? result : failure_.load();
    }

    // Backends send from one thread at a time; a block is done once it has left the backend's
    // queue too. A failure, unless it is the cut of a reset, sticks until a reset: every later
    // send reports it (the sender's own failures have no other way to the client).
    MMRESULT Send(const uint8_t* data, std::size_t count, bool wholeBlock = false,
                  std::optional<Clock::time_point> due = std::nullopt) {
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

    // The client hears how the block fared: p2 is the failure that kept it from leaving
    // whole, 0 when it went (or a reset took it back).
    void Complete(MIDIHDR* hdr, MMRESULT result = MMSYSERR_NOERROR) {
        MarkReturned(hdr);
        client_.Notify(MM_MOM_DONE, reinterpret_cast<DWORD_PTR>(hdr), result);
    }

    Client client_;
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
    std::thread sender_;
};

// Runs `call` on an open port under its lock; a handle that is not one of ours, or that has
// been closed, is refused.
template <class Port, class Call>
MMRESULT OnOpenPort(const std::shared_ptr<Port>& port, Call&& call) {
    if (!port) return MMSYSERR_INVALHANDLE;
    std::lock_guard lock(port->api);
    if (port->closed) return MMSYSERR_INVALHANDLE;
    return call(*port);
}

// Allocation failures inside an open become a code, as the platform would report them.
template <class Open> MMRESULT OpenResult(Open&& open) {
    try {
        return open();
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    } catch (...) {
        return MMSYSERR_ERROR;
    }
}

} // namespace

struct DeviceService::Impl {
    std::vector<std::unique_ptr<MidiBackend>> backends;

    std::mutex tableMutex;
    DeviceTable inputs, outputs;

    // Handles are numbers never given twice, so that a stale handle can never reach a
    // device opened later.
    std::mutex portsMutex;
    uintptr_t lastHandle = 0;
    std::unordered_map<const void*, std::shared_ptr<InputPort>> inputPorts;
    std::unordered_map<const void*, std::shared_ptr<OutputPort>> outputPorts;

    void* NewHandle() {
        std::lock_guard lock(portsMutex);
        lastHandle += 0x10;
        return reinterpret_cast<void*>(lastHandle);
    }

    // Under tableMutex.
    void Refresh(bool input) {
        DeviceTable& table = input ? inputs : outputs;
        for (std::size_t i = 0; i < backends.size(); ++i) {
            std::vector<BackendPort> ports;
            try {
                ports = input ? backends[i]->Inputs() : backends[i]->Outputs();
            } catch (...) {
                continue; // a backend that cannot list now keeps its entries as they were
            }
            table.Merge(i, ports);
        }
    }

    // Under tableMutex: the entry to open and the backend's current key for its port. A port
    // that has gone is never replaced by another one.
    MMRESULT Locate(bool input, uint32_t device, DeviceEntry*& entry, std::string& key) {
        entry = (input ? inputs : outputs).Find(device);
        if (!entry) return MMSYSERR_BADDEVICEID;
        if (entry->open) return MMSYSERR_ALLOCATED;
        MidiBackend& backend = *backends[entry->backend];
        const std::vector<BackendPort> ports = input ? backend.Inputs() : backend.Outputs();
        entry->present = FindPortKey(ports, entry->portName, key);
        return entry->present ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
    }

    // Takes the device for an open, under the table's lock; the backend's open (which may wait
    // for its server) then runs without it, so that other calls are not held up meanwhile.
    MMRESULT Reserve(bool input, uint32_t device, std::size_t& backend, std::string& key) {
        std::lock_guard lock(tableMutex);
        DeviceEntry* entry = nullptr;
        if (MMRESULT located = Locate(input, device, entry, key)) return located;
        entry->open = true;
        backend = entry->backend;
        return MMSYSERR_NOERROR;
    }

    // Gives a reserved device back unless the open succeeded.
    struct Reservation {
        Impl& impl;
        bool input;
        uint32_t device;
        bool kept = false;
        void Keep() { kept = true; }
        ~Reservation() {
            if (!kept) impl.Released(input, device);
        }
    };

    std::shared_ptr<InputPort> FindInput(HMIDIIN handle) {
        std::lock_guard lock(portsMutex);
        auto it = inputPorts.find(handle);
        return it == inputPorts.end() ? nullptr : it->second;
    }

    std::shared_ptr<OutputPort> FindOutput(HMIDIOUT handle) {
        std::lock_guard lock(portsMutex);
        auto it = outputPorts.find(handle);
        return it == outputPorts.end() ? nullptr : it->second;
    }

    bool ValidOutputNumber(uint32_t device) {
        std::lock_guard lock(tableMutex);
        return device == MIDI_MAPPER || device < outputs.Count();
    }

    void Released(bool input, uint32_t device) {
        std::lock_guard lock(tableMutex);
        if (DeviceEntry* entry = (input ? inputs : outputs).Find(device)) entry->open = false;
    }

    // Asks every open device now and then whether it is still there, so that a device that
    // goes away is reported even while nothing is sent or received.
    std::mutex watchMutex;
    std::condition_variable watchWake;
    bool watchStopping = false;
    std::thread watcher;

    void WatchLoop() {
        NameThisThread("sv-watch");
        std::unique_lock lock(watchMutex);
        while (!watchWake.wait_for(lock, WatchPeriod, [this] { return watchStopping; })) {
            lock.unlock();
            CheckOpenPorts();
            lock.lock();
        }
    }

    void CheckOpenPorts() {
        std::vector<std::shared_ptr<InputPort>> ins;
        std::vector<std::shared_ptr<OutputPort>> outs;
        {
            std::lock_guard lock(portsMutex);
            for (auto& [handle, port] : inputPorts)
                ins.push_back(port);
            for (auto& [handle, port] : outputPorts)
                outs.push_back(port);
        }
        for (auto& port : ins) {
            std::lock_guard api(port->api);
            port->CheckGone();
        }
        for (auto& port : outs) {
            std::lock_guard api(port->api);
            port->CheckGone();
        }
    }

    void StopWatching() {
        {
            std::lock_guard lock(watchMutex);
            watchStopping = true;
        }
        watchWake.notify_all();
        if (watcher.joinable()) watcher.join();
    }
};

DeviceService::DeviceService(std::vector<std::unique_ptr<MidiBackend>> backends)
    : d(std::make_unique<Impl>()) {
    d->backends = std::move(backends);
    std::erase(d->backends, nullptr);
    {
        std::lock_guard lock(d->tableMutex);
        d->Refresh(true);
        d->Refresh(false);
    }
    d->watcher = std::thread([impl = d.get()] { impl->WatchLoop(); });
}

DeviceService::~DeviceService() {
    d->StopWatching();
    // Devices still open are shut without callbacks; their backend ports go before the
    // backends themselves.
    std::lock_guard lock(d->portsMutex);
    for (auto& [handle, port] : d->inputPorts) {
        std::lock_guard api(port->api);
        port->Shutdown();
    }
    for (auto& [handle, port] : d->outputPorts) {
        std::lock_guard api(port->api);
        port->Shutdown();
    }
    d->inputPorts.clear();
    d->outputPorts.clear();
}

// ---- Input ----

uint32_t DeviceService::midiInGetNumDevs() {
    std::lock_guard lock(d->tableMutex);
    d->Refresh(true);
    return d->inputs.Count();
}

MMRESULT DeviceService::midiInGetDevCaps(uint32_t uDeviceID, MIDIINCAPS* caps) {
    if (!caps) return MMSYSERR_INVALPARAM;
    std::lock_guard lock(d->tableMutex);
    const DeviceEntry* entry = d->inputs.Find(uDeviceID);
    if (!entry) return MMSYSERR_BADDEVICEID;
    if (!entry->present) return MIDIERR_NODEVICE; // gone at the last count; keeps its number
    *caps = MIDIINCAPS{};
    caps->vDriverVersion = DriverVersion;
    caps->szPname = entry->name;
    return MMSYSERR_NOERROR;
}

MMRESULT DeviceService::midiInGetErrorText(MMRESULT code, std::string* text) {
    return GetErrorText(code, text);
}

MMRESULT DeviceService::midiInOpen(HMIDIIN* handle, uint32_t uDeviceID, DriverCallbackProc callback,
                                   DWORD_PTR instance, uint32_t flags) {
    if (!handle) return MMSYSERR_INVALPARAM;
    *handle = nullptr;
    if (flags != CALLBACK_FUNCTION && flags != 0) return MMSYSERR_INVALFLAG;
    std::shared_ptr<InputPort> port;
    void* handleId = nullptr;
    const MMRESULT result = OpenResult([&] {
        std::size_t backend = 0;
        std::string key;
        if (MMRESULT reserved = d->Reserve(true, uDeviceID, backend, key)) return reserved;
        Impl::Reservation reservation{*d, true, uDeviceID};
        handleId = d->NewHandle();
        port = std::make_shared<InputPort>(handleId, uDeviceID, callback, instance);
        std::unique_ptr<BackendInput> input;
        MMRESULT opened = d->backends[backend]->OpenInput(key, *port, input);
        if (opened == MMSYSERR_NOERROR && !input) opened = MMSYSERR_ERROR;
        if (opened != MMSYSERR_NOERROR) return opened;
        port->backend = std::move(input);
        std::lock_guard ports(d->portsMutex);
        d->inputPorts.emplace(handleId, port);
        reservation.Keep();
        return MMSYSERR_NOERROR;
    });
    if (result != MMSYSERR_NOERROR) return result;
    {
        std::lock_guard api(port->api);
        port->Notify(MM_MIM_OPEN);
    }
    *handle = static_cast<HMIDIIN>(handleId);
    return MMSYSERR_NOERROR;
}

MMRESULT DeviceService::midiInClose(HMIDIIN handle) {
    auto port = d->FindInput(handle);
    const MMRESULT result = OnOpenPort(port, [](InputPort& p) {
        if (p.HasQueuedBuffers()) return MIDIERR_STILLPLAYING;
        p.Shutdown();
        p.Notify(MM_MIM_CLOSE);
        return MMSYSERR_NOERROR;
    });
    if (result != MMSYSERR_NOERROR) return result;
    {
        std::lock_guard lock(d->portsMutex);
        d->inputPorts.erase(handle);
    }
    d->Released(true, port->device);
    return MMSYSERR_NOERROR;
}

MMRESULT DeviceService::midiInPrepareHeader(HMIDIIN handle, MIDIHDR* hdr, uint32_t cbHdr) {
    return OnOpenPort(d->FindInput(handle), [&](InputPort&) { return PrepareHeader(hdr, cbHdr); });
}

MMRESULT DeviceService::midiInUnprepareHeader(HMIDIIN handle, MIDIHDR* hdr, uint32_t cbHdr) {
    return OnOpenPort(d->FindInput(handle),
                      [&](InputPort&) { return UnprepareHeader(hdr, cbHdr); });
}

MMRESULT DeviceService::midiInAddBuffer(HMIDIIN handle, MIDIHDR* hdr, uint32_t cbHdr) {
    return OnOpenPort(d->FindInput(handle), [&](InputPort& p) { return p.AddBuffer(hdr, cbHdr); });
}

MMRESULT DeviceService::midiInStart(HMIDIIN handle) {
    return OnOpenPort(d->FindInput(handle), [](InputPort& p) { return p.Start(); });
}

MMRESULT DeviceService::midiInStop(HMIDIIN handle) {
    return OnOpenPort(d->FindInput(handle), [](InputPort& p) {
        p.Stop();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT DeviceService::midiInReset(HMIDIIN handle) {
    return OnOpenPort(d->FindInput(handle), [](InputPort& p) {
        p.Reset();
        return MMSYSERR_NOERROR;
    });
}

// ---- Output ----

uint32_t DeviceService::midiOutGetNumDevs() {
    std::lock_guard lock(d->tableMutex);
    d->Refresh(false);
    return d->outputs.Count();
}

MMRESULT DeviceService::midiOutGetDevCaps(uint32_t uDeviceID, MIDIOUTCAPS* caps) {
    if (!caps) return MMSYSERR_INVALPARAM;
    std::lock_guard lock(d->tableMutex);
    const DeviceEntry* entry = d->outputs.Find(uDeviceID);
    if (!entry && uDeviceID != MIDI_MAPPER) return MMSYSERR_BADDEVICEID;
    if (entry && !entry->present) return MIDIERR_NODEVICE; // gone at the last count
    *caps = MIDIOUTCAPS{};
    caps->vDriverVersion = DriverVersion;
    caps->szPname = entry ? entry->name : MapperName;
    caps->wTechnology = entry ? MOD_MIDIPORT : MOD_MAPPER;
    caps->wChannelMask = 0xFFFF;
    return MMSYSERR_NOERROR;
}

MMRESULT DeviceService::midiOutGetErrorText(MMRESULT code, std::string* text) {
    return GetErrorText(code, text);
}

MMRESULT DeviceService::midiOutOpen(HMIDIOUT* handle, uint32_t uDeviceID,
                                    DriverCallbackProc callback, DWORD_PTR instance,
                                    uint32_t flags) {
    if (!handle) return MMSYSERR_INVALPARAM;
    *handle = nullptr;
    if (flags != CALLBACK_FUNCTION && flags != 0) return MMSYSERR_INVALFLAG;
    std::shared_ptr<OutputPort> port;
    void* handleId = nullptr;
    const MMRESULT result = OpenResult([&] {
        uint32_t device = uDeviceID;
        if (device == MIDI_MAPPER) { // the mapper is output device 0 as it is now
            std::lock_guard lock(d->tableMutex);
            if (d->outputs.Count() == 0) return MIDIERR_NODEVICE;
            device = 0;
        }
        std::size_t backend = 0;
        std::string key;
        if (MMRESULT reserved = d->Reserve(false, device, backend, key)) return reserved;
        Impl::Reservation reservation{*d, false, device};
        std::unique_ptr<BackendOutput> output;
        MMRESULT opened = d->backends[backend]->OpenOutput(key, output);
        if (opened == MMSYSERR_NOERROR && !output) opened = MMSYSERR_ERROR;
        if (opened != MMSYSERR_NOERROR) return opened;
        handleId = d->NewHandle();
        port =
            std::make_shared<OutputPort>(handleId, device, callback, instance, std::move(output));
        std::lock_guard ports(d->portsMutex);
        d->outputPorts.emplace(handleId, port);
        reservation.Keep();
        return MMSYSERR_NOERROR;
    });
    if (result != MMSYSERR_NOERROR) return result;
    {
        std::lock_guard api(port->api);
        port->Notify(MM_MOM_OPEN);
    }
    *handle = static_cast<HMIDIOUT>(handleId);
    return MMSYSERR_NOERROR;
}

MMRESULT DeviceService::midiOutClose(HMIDIOUT handle) {
    auto port = d->FindOutput(handle);
    const MMRESULT result = OnOpenPort(port, [](OutputPort& p) {
        if (MMRESULT refused = p.Close()) return refused;
        p.Notify(MM_MOM_CLOSE);
        return MMSYSERR_NOERROR;
    });
    if (result != MMSYSERR_NOERROR) return result;
    {
        std::lock_guard lock(d->portsMutex);
        d->outputPorts.erase(handle);
    }
    d->Released(false, port->device);
    return MMSYSERR_NOERROR;
}

MMRESULT DeviceService::midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* hdr, uint32_t cbHdr) {
    return OnOpenPort(d->FindOutput(handle),
                      [&](OutputPort&) { return PrepareHeader(hdr, cbHdr); });
}

MMRESULT DeviceService::midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* hdr, uint32_t cbHdr) {
    return OnOpenPort(d->FindOutput(handle),
                      [&](OutputPort&) { return UnprepareHeader(hdr, cbHdr); });
}

MMRESULT DeviceService::midiOutShortMsg(HMIDIOUT handle, uint32_t dwMsg) {
    return OnOpenPort(d->FindOutput(handle), [&](OutputPort& p) { return p.ShortMsg(dwMsg); });
}

MMRESULT DeviceService::midiOutShortMsgAt(HMIDIOUT handle, uint32_t dwMsg, Clock::time_point due) {
    return OnOpenPort(d->FindOutput(handle), [&](OutputPort& p) { return p.ShortMsg(dwMsg, due); });
}

MMRESULT DeviceService::midiOutLongMsg(HMIDIOUT handle, MIDIHDR* hdr, uint32_t cbHdr) {
    return OnOpenPort(d->FindOutput(handle), [&](OutputPort& p) { return p.LongMsg(hdr, cbHdr); });
}

MMRESULT DeviceService::midiOutGetDepartureUs(HMIDIOUT handle, int64_t* us) {
    return OnOpenPort(d->FindOutput(handle), [&](OutputPort& p) { return p.DepartureUs(us); });
}

MMRESULT DeviceService::midiOutReset(HMIDIOUT handle) {
    return OnOpenPort(d->FindOutput(handle), [](OutputPort& p) { return p.Reset(); });
}

MMRESULT DeviceService::midiOutGetVolume(uint32_t uDeviceID, uint32_t* /*volume*/) {
    return d->ValidOutputNumber(uDeviceID) ? MMSYSERR_NOTSUPPORTED : MMSYSERR_BADDEVICEID;
}

MMRESULT DeviceService::midiOutSetVolume(uint32_t uDeviceID, uint32_t /*volume*/) {
    return d->ValidOutputNumber(uDeviceID) ? MMSYSERR_NOTSUPPORTED : MMSYSERR_BADDEVICEID;
}

MMRESULT DeviceService::midiOutCachePatches(HMIDIOUT handle, uint32_t /*bank*/,
                                            uint16_t* /*patches*/, uint32_t /*flags*/) {
    return OnOpenPort(d->FindOutput(handle), [](OutputPort&) { return MMSYSERR_NOTSUPPORTED; });
}

MMRESULT DeviceService::midiOutCacheDrumPatches(HMIDIOUT handle, uint32_t /*patch*/,
                                                uint16_t* /*keys*/, uint32_t /*flags*/) {
    return OnOpenPort(d->FindOutput(handle), [](OutputPort&) { return MMSYSERR_NOTSUPPORTED; });
}

MMRESULT DeviceService::midiOutMessage(uint32_t uDeviceID, uint32_t /*msg*/, DWORD_PTR /*dw1*/,
                                       DWORD_PTR /*dw2*/) {
    return d->ValidOutputNumber(uDeviceID) ? MMSYSERR_NOTSUPPORTED : MMSYSERR_BADDEVICEID;
}

} // namespace sonvedra::platform
