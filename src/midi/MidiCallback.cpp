#include "MidiCallback.h"

#include <new>

#include "MidiCons.h"

namespace sonvedra {

using platform::MIDIHDR;

namespace {
// Entries waiting that make the callback urge the reader.
constexpr uint16_t UrgeCount(uint16_t capacity) {
    return capacity / 4 < 256 ? uint16_t(capacity / 4) : uint16_t(256);
}
} // namespace

TMidiCtlInfo* CtlInfoCreate() {
    SharedBlockHandle handle = nullptr;
    void* block = SharedBlockAlloc(sizeof(TMidiCtlInfo), handle);
    if (!block) return nullptr;
    auto* info = new (block) TMidiCtlInfo{handle, nullptr, nullptr, {false}, {false}, {false}};
    return info;
}

void CtlInfoFree(TMidiCtlInfo* info) {
    if (!info) return;
    SharedBlockHandle handle = info->hMem;
    info->~TMidiCtlInfo();
    SharedBlockFree(handle);
}

TMyMidiHdr::TMyMidiHdr(uint16_t BufferSize) {
    if (BufferSize == 0) return;
    void* hdr = SharedBlockAlloc(sizeof(MIDIHDR), hdrHandle);
    void* data = SharedBlockAlloc(BufferSize, sysexHandle);
    if (!hdr || !data) {
        SharedBlockFree(hdrHandle);
        SharedBlockFree(sysexHandle);
        hdrHandle = sysexHandle = nullptr;
        return;
    }
    hdrPointer = new (hdr) MIDIHDR();
    sysexPointer = static_cast<uint8_t*>(data);
    hdrPointer->lpData = sysexPointer;
    hdrPointer->dwBufferLength = BufferSize;
}

TMyMidiHdr::~TMyMidiHdr() {
    if (hdrPointer) hdrPointer->~MIDIHDR();
    SharedBlockFree(hdrHandle);
    SharedBlockFree(sysexHandle);
}

void DriverCallback(void* /*handle*/, uint32_t uMsg, platform::DWORD_PTR dwInstance,
                    platform::DWORD_PTR dwParam1, platform::DWORD_PTR dwParam2) noexcept {
    auto* info = reinterpret_cast<TMidiCtlInfo*>(dwInstance);
    switch (uMsg) {
    case MM_MIM_DATA:
    case MM_MIM_LONGDATA:
    case MM_MIM_LONGERROR: {
        const bool isShort = uMsg == MM_MIM_DATA;
        if (!info) return;
        if (isShort) {
            if (dwParam1 == MIDI_TIMINGCLOCK && info->FilterMTC.load(std::memory_order_relaxed))
                return;
            if (dwParam1 == MIDI_ACTIVESENSING && info->FilterAS.load(std::memory_order_relaxed))
                return;
            if (info->SysexOnly.load(std::memory_order_relaxed)) return;
        }
        if (!info->PBuffer) return;
        TMidiBufferItem item;
        item.timestamp = int32_t(dwParam2);
        if (isShort) {
            item.data = int32_t(dwParam1);
            item.arrivalUs = platform::CallbackArrivalUs();
        } else {
            item.sysex = reinterpret_cast<MIDIHDR*>(dwParam1);
        }
        if (RingPut(info->PBuffer, item)) {
            PostMessage(info->hWindow, MM_MIM_DATA, 0, 0);
            // A ring a quarter full, or holding a burst of 256, is drained now, not at the end
            // of the window's pace: a large ring must not make a reader that keeps few messages
            // in flight (the integrity test) wait for the pace.
            if (info->hWindow && RingCount(info->PBuffer) >= UrgeCount(info->PBuffer->Capacity))
                info->hWindow->Urge();
        } else
            PostMessage(info->hWindow, WM_MIDI_OVERFLOW, 0, isShort ? 0 : dwParam1);
        return;
    }
    case MM_MOM_DONE: // wParam: how the block fared
        if (info) PostMessage(info->hWindow, MM_MOM_DONE, dwParam2, dwParam1);
        return;
    case MM_MIM_MOREDATA:
        // The returned buffers wait in the ring: drain it now, so that they go back before
        // the input runs out of them.
        if (info && info->hWindow) info->hWindow->Urge();
        return;
    case MM_MIM_LOST: // told like an overflow; wParam says how many the transport lost
        if (info && dwParam1 != 0) PostMessage(info->hWindow, WM_MIDI_OVERFLOW, dwParam1, 0);
        return;
    case MM_MIM_GONE:
    case MM_MOM_GONE:
        if (info) PostMessage(info->hWindow, uMsg, 0, 0);
        return;
    default: return; // open, close, invalid short messages: nothing to do
    }
}

} // namespace sonvedra
