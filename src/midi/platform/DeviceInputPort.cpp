#include "DeviceInputPort.h"

#include <algorithm>
#include <thread>

#include "midi/MidiCons.h"

namespace sonvedra::platform {

namespace {

// Waits for at most one callback's work on another thread: yields first, then naps.
void WaitForZero(const std::atomic<int>& counter) {
    for (int round = 0; counter.load() != 0; ++round) {
        if (round < 16)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

} // namespace

void DeviceInputPort::OnBytes(const uint8_t* data, std::size_t count) noexcept {
    OnBytesAt(data, count, Clock::now());
}

void DeviceInputPort::OnBytesAt(const uint8_t* data, std::size_t count,
                                Clock::time_point when) noexcept {
    inSink_.fetch_add(1);
    if (data && started_.load()) {
        now_ = std::max(now_, SinceStart(when)); // time stamps never go back
        nowUs_ = std::max(nowUs_, SteadyUs(when));
        for (std::size_t i = 0; i < count; ++i)
            parser_.Feed(data[i], *this);
    }
    inSink_.fetch_sub(1);
}

void DeviceInputPort::OnLoss(uint32_t count) noexcept {
    inSink_.fetch_add(1);
    if (count != 0 && started_.load()) client_.Notify(MM_MIM_LOST, count, now_);
    inSink_.fetch_sub(1);
}

MMRESULT DeviceInputPort::AddBuffer(MIDIHDR* hdr, uint32_t cbHdr) {
    if (MMRESULT refused = CheckHeaderToQueue(hdr, cbHdr)) return refused;
    hdr->dwBytesRecorded = 0;
    MarkQueued(hdr);
    queued_.fetch_add(1);
    headers_.Push(hdr);
    return MMSYSERR_NOERROR;
}

MMRESULT DeviceInputPort::Start() {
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

void DeviceInputPort::CheckGone() {
    if (closed || gone_ || !backend || !backend->Gone()) return;
    HaltInput();
    gone_ = true;
    client_.Notify(MM_MIM_GONE);
}

void DeviceInputPort::Stop() {
    HaltInput();
    if (filling_) ReturnHeader(filling_, MM_MIM_LONGDATA, Elapsed());
}

void DeviceInputPort::Reset() {
    HaltInput();
    const uint32_t now = Elapsed();
    if (filling_) ReturnHeader(filling_, MM_MIM_LONGDATA, now);
    while (MIDIHDR* hdr = headers_.Pop())
        ReturnHeader(hdr, MM_MIM_LONGDATA, now);
}

void DeviceInputPort::Shutdown() {
    HaltInput();
    backend.reset();
    closed = true;
}

void DeviceInputPort::ShortMessage(uint32_t packed) noexcept {
    SetCallbackArrivalUs(nowUs_);
    client_.Notify(MM_MIM_DATA, packed, now_);
}

void DeviceInputPort::Invalid(uint32_t bytes) noexcept {
    client_.Notify(MM_MIM_ERROR, bytes, now_);
}

void DeviceInputPort::SysexByte(uint8_t byte) noexcept {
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

void DeviceInputPort::SysexEnd() noexcept {
    blockLost_ = false;
    if (filling_) ReturnHeader(filling_, MM_MIM_LONGDATA, now_);
}

void DeviceInputPort::SysexCut() noexcept {
    blockLost_ = false;
    if (filling_) ReturnHeader(filling_, MM_MIM_LONGERROR, now_);
}

void DeviceInputPort::HaltInput() {
    started_.store(false);
    WaitForZero(inSink_);
}

uint32_t DeviceInputPort::SinceStart(Clock::time_point when) const {
    using namespace std::chrono;
    if (when <= startedAt_) return 0;
    return uint32_t(duration_cast<milliseconds>(when - startedAt_).count());
}

void DeviceInputPort::ReturnHeader(MIDIHDR* hdr, uint32_t msg, uint32_t timeStamp) noexcept {
    if (hdr == filling_) filling_ = nullptr;
    MarkReturned(hdr);
    queued_.fetch_sub(1); // before the callback: its notice may lead straight to a close
    client_.Notify(msg, reinterpret_cast<DWORD_PTR>(hdr), timeStamp);
}

} // namespace sonvedra::platform
