#pragma once
// What an open device of the service needs whatever its direction: where its callbacks go,
// the flags of the buffer headers it takes, and the steady clock in microseconds.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "MidiService.h"

namespace sonvedra::platform {

inline constexpr uint32_t MaxBlockLength = 65535;

// Where the callbacks of one open device go.
struct PortClient {
    void* handle = nullptr;
    DriverCallbackProc callback = nullptr;
    DWORD_PTR instance = 0;

    void Notify(uint32_t msg, DWORD_PTR p1 = 0, DWORD_PTR p2 = 0) const {
        if (callback) callback(handle, msg, instance, p1, p2);
    }
};

// Header flags may be read by the UI thread while the input thread returns the header.
inline std::atomic_ref<uint32_t> HeaderFlags(MIDIHDR* hdr) {
    return std::atomic_ref<uint32_t>(hdr->dwFlags);
}

// Clears `clear` and sets `set` in one step.
inline void ChangeHeaderFlags(MIDIHDR* hdr, uint32_t clear, uint32_t set) {
    uint32_t flags = HeaderFlags(hdr).load();
    while (!HeaderFlags(hdr).compare_exchange_weak(flags, (flags & ~clear) | set)) {
    }
}

inline void MarkReturned(MIDIHDR* hdr) { ChangeHeaderFlags(hdr, MHDR_INQUEUE, MHDR_DONE); }

inline void MarkQueued(MIDIHDR* hdr) { ChangeHeaderFlags(hdr, MHDR_DONE, MHDR_INQUEUE); }

inline bool HeaderArgumentsValid(const MIDIHDR* hdr, uint32_t cbHdr) {
    return hdr && cbHdr >= sizeof(MIDIHDR);
}

inline bool HeaderBlockValid(const MIDIHDR* hdr) {
    return hdr->lpData && hdr->dwBufferLength >= 1 && hdr->dwBufferLength <= MaxBlockLength;
}

inline MMRESULT PrepareHeader(MIDIHDR* hdr, uint32_t cbHdr) {
    if (!HeaderArgumentsValid(hdr, cbHdr) || !HeaderBlockValid(hdr)) return MMSYSERR_INVALPARAM;
    HeaderFlags(hdr).fetch_or(MHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

inline MMRESULT UnprepareHeader(MIDIHDR* hdr, uint32_t cbHdr) {
    if (!HeaderArgumentsValid(hdr, cbHdr)) return MMSYSERR_INVALPARAM;
    if (HeaderFlags(hdr).load() & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    HeaderFlags(hdr).fetch_and(~MHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

// Whether a header may be queued with a device (added for input, sent as a block): given,
// prepared, not queued already, with a block of a size the service takes.
inline MMRESULT CheckHeaderToQueue(MIDIHDR* hdr, uint32_t cbHdr) {
    if (!HeaderArgumentsValid(hdr, cbHdr)) return MMSYSERR_INVALPARAM;
    const uint32_t flags = HeaderFlags(hdr).load();
    if (!(flags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    if (flags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    if (!HeaderBlockValid(hdr)) return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

inline int64_t SteadyUs(std::chrono::steady_clock::time_point when) {
    using namespace std::chrono;
    return duration_cast<microseconds>(when.time_since_epoch()).count();
}

} // namespace sonvedra::platform
