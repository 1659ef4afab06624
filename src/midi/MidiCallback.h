#pragma once
// The driver callback shared by both port classes, its control record, and the owner of one
// system-exclusive buffer header.
#include <atomic>
#include <cstdint>

#include "CircBuf.h"
#include "NoticeWindow.h"
#include "platform/MidiService.h"

namespace sonvedra {

// One per port, in a shared block; the callback's instance value. The UI thread may rewrite
// the three flags at any time; the callback reads them with atomic loads.
struct TMidiCtlInfo {
    SharedBlockHandle hMem;
    TCircularBuffer* PBuffer; // input ports only
    HWND hWindow;
    std::atomic<bool> SysexOnly;
    std::atomic<bool> FilterMTC; // drops Timing Clock (F8), not MTC quarter frames
    std::atomic<bool> FilterAS;
};
static_assert(std::atomic<bool>::is_always_lock_free);

// Allocates a zero-filled record in a shared block (hMem set); null when out of memory.
TMidiCtlInfo* CtlInfoCreate();
// Frees a record made by CtlInfoCreate; null does nothing.
void CtlInfoFree(TMidiCtlInfo* info);

// Owns one header and its data block. With a size of 0, or when a block cannot be had,
// both pointers stay null (IsValid() false).
class TMyMidiHdr {
public:
    explicit TMyMidiHdr(uint16_t BufferSize);
    virtual ~TMyMidiHdr();
    TMyMidiHdr(const TMyMidiHdr&) = delete;
    TMyMidiHdr& operator=(const TMyMidiHdr&) = delete;

    bool IsValid() const { return hdrPointer != nullptr; }
    // The owner of a header the service handed back (stored in its dwUser).
    static TMyMidiHdr* FromHeader(const platform::MIDIHDR* hdr) {
        return reinterpret_cast<TMyMidiHdr*>(hdr->dwUser);
    }

    SharedBlockHandle hdrHandle = nullptr;
    platform::MIDIHDR* hdrPointer = nullptr;
    SharedBlockHandle sysexHandle = nullptr;
    uint8_t* sysexPointer = nullptr;
};

// Registered with CALLBACK_FUNCTION; `dwInstance` is the port's TMidiCtlInfo. Filters,
// stores into the ring buffer and posts a notice: no allocation, no lock, no blocking.
// A long block the full ring refuses rides on the overflow notice (WM_MIDI_OVERFLOW, lParam = its
// header) so that the UI thread can give it back to the service. Input the transport lost
// (MM_MIM_LOST) is told by the same notice, with wParam = how many losses; a device that has
// gone (MM_MIM_GONE, MM_MOM_GONE) is passed on as it is.
void DriverCallback(void* handle, uint32_t uMsg, platform::DWORD_PTR dwInstance,
                    platform::DWORD_PTR dwParam1, platform::DWORD_PTR dwParam2) noexcept;

} // namespace sonvedra
