#pragma once
// Our MIDI service: the calls a port makes, with result codes, buffer headers and the
// driver callback contract. One service is active for the whole run; tests install their
// own. No backend or OS type appears here.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace sonvedra::platform {

using MMRESULT = uint32_t;
using DWORD_PTR = std::uintptr_t;

// Result codes. The numbers are those the ports' error tables are written against.
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;
inline constexpr MMRESULT MMSYSERR_LASTERROR = 21;
inline constexpr MMRESULT MIDIERR_UNPREPARED = 64;
inline constexpr MMRESULT MIDIERR_STILLPLAYING = 65;
inline constexpr MMRESULT MIDIERR_NOMAP = 66;
inline constexpr MMRESULT MIDIERR_NOTREADY = 67;
inline constexpr MMRESULT MIDIERR_NODEVICE = 68;
inline constexpr MMRESULT MIDIERR_INVALIDSETUP = 69;
inline constexpr MMRESULT MIDIERR_BADOPENMODE = 70;
inline constexpr MMRESULT MIDIERR_DONT_CONTINUE = 71;
inline constexpr MMRESULT MIDIERR_LASTERROR = 71;

inline constexpr uint32_t MIDI_MAPPER = 0xFFFFFFFFu;
inline constexpr uint32_t CALLBACK_FUNCTION = 0x00030000u;
inline constexpr uint32_t MAXERRORLENGTH = 256;

// Header flags.
inline constexpr uint32_t MHDR_DONE = 0x1;
inline constexpr uint32_t MHDR_PREPARED = 0x2;
inline constexpr uint32_t MHDR_INQUEUE = 0x4;

// Technology codes of output devices.
inline constexpr uint16_t MOD_MIDIPORT = 1;
inline constexpr uint16_t MOD_SYNTH = 2;
inline constexpr uint16_t MOD_SQSYNTH = 3;
inline constexpr uint16_t MOD_FMSYNTH = 4;
inline constexpr uint16_t MOD_MAPPER = 5;
inline constexpr uint16_t MOD_WAVETABLE = 6;
inline constexpr uint16_t MOD_SWSYNTH = 7;

// A system-exclusive buffer handed between a port and the service. Once the service has
// returned a header through the callback, it touches none of its fields until the header is
// prepared, queued or sent again; the receiver may then use lpNext and reserved as links.
struct MIDIHDR {
    uint8_t* lpData = nullptr;    // the data block
    uint32_t dwBufferLength = 0;  // its size
    uint32_t dwBytesRecorded = 0; // bytes the input service wrote
    DWORD_PTR dwUser = 0;         // owner, for the port
    uint32_t dwFlags = 0;         // MHDR_*: the service's
    MIDIHDR* lpNext = nullptr;    // the service's
    DWORD_PTR reserved = 0;       // the service's
    uint32_t dwOffset = 0;        // the service's
    DWORD_PTR dwReserved[4] = {}; // the service's
};

struct MIDIINCAPS {
    uint16_t wMid = 0;
    uint16_t wPid = 0;
    uint32_t vDriverVersion = 0;
    std::string szPname; // UTF-8, unique in the input list
    uint32_t dwSupport = 0;
};

struct MIDIOUTCAPS {
    uint16_t wMid = 0;
    uint16_t wPid = 0;
    uint32_t vDriverVersion = 0;
    std::string szPname; // UTF-8, unique in the output list
    uint16_t wTechnology = 0;
    uint16_t wVoices = 0;
    uint16_t wNotes = 0;
    uint16_t wChannelMask = 0;
    uint32_t dwSupport = 0;
};

// Opaque handles of open devices; the service owns what they point at.
struct MidiInDevice;
struct MidiOutDevice;
using HMIDIIN = MidiInDevice*;
using HMIDIOUT = MidiOutDevice*;

// Called on a thread of the service. MM_MIM_DATA: p1 packed short message, p2 time stamp (ms
// since midiInStart). MM_MIM_LONGDATA / MM_MIM_LONGERROR: p1 the MIDIHDR*, p2 time stamp.
// MM_MOM_DONE: p1 the MIDIHDR* the service has finished with, p2 0 when the block went (or a
// reset took it back), else the code of the failure that kept it from leaving whole.
// MM_MIM_LOST: p1 the number of
// losses since the last (the transport's, such as JACK xruns, and system-exclusive input that
// found no queued buffer), p2 time stamp. MM_MIM_MOREDATA: the last queued receive buffer has
// just been taken; more will be needed soon. MM_MIM_GONE /
// MM_MOM_GONE: the device has gone for good; the handle stays valid until it is closed. Also
// MM_MIM_OPEN/CLOSE, MM_MOM_OPEN/CLOSE and MM_MIM_ERROR (p1 the invalid bytes). Calls for one
// open device never overlap. The callback must not call the service.
using DriverCallbackProc = void (*)(void* handle, uint32_t uMsg, DWORD_PTR dwInstance,
                                    DWORD_PTR dwParam1, DWORD_PTR dwParam2);

// Within an MM_MIM_DATA callback: when the message arrived, in microseconds of the steady
// clock (for JACK the frame time of the event), finer than the callback's time stamp; 0 when
// the service does not tell. A plain read of the calling thread's own value: the callback may
// use it on a real-time thread.
int64_t CallbackArrivalUs() noexcept;
// For a service, on the thread that is about to make the MM_MIM_DATA callback.
void SetCallbackArrivalUs(int64_t us) noexcept;

class MidiService {
public:
    virtual ~MidiService() = default;

    virtual uint32_t midiInGetNumDevs() = 0;
    virtual MMRESULT midiInGetDevCaps(uint32_t uDeviceID, MIDIINCAPS* caps) = 0;
    // Writes the text of `code` (at most MAXERRORLENGTH - 1 characters); MMSYSERR_BADERRNUM
    // when the code has none.
    virtual MMRESULT midiInGetErrorText(MMRESULT code, std::string* text) = 0;
    virtual MMRESULT midiInOpen(HMIDIIN* handle, uint32_t uDeviceID, DriverCallbackProc callback,
                                DWORD_PTR instance, uint32_t flags) = 0;
    virtual MMRESULT midiInClose(HMIDIIN handle) = 0;
    virtual MMRESULT midiInPrepareHeader(HMIDIIN handle, MIDIHDR* hdr, uint32_t cbHdr) = 0;
    virtual MMRESULT midiInUnprepareHeader(HMIDIIN handle, MIDIHDR* hdr, uint32_t cbHdr) = 0;
    virtual MMRESULT midiInAddBuffer(HMIDIIN handle, MIDIHDR* hdr, uint32_t cbHdr) = 0;
    virtual MMRESULT midiInStart(HMIDIIN handle) = 0;
    virtual MMRESULT midiInStop(HMIDIIN handle) = 0;
    virtual MMRESULT midiInReset(HMIDIIN handle) = 0;

    virtual uint32_t midiOutGetNumDevs() = 0;
    virtual MMRESULT midiOutGetDevCaps(uint32_t uDeviceID, MIDIOUTCAPS* caps) = 0;
    virtual MMRESULT midiOutGetErrorText(MMRESULT code, std::string* text) = 0;
    virtual MMRESULT midiOutOpen(HMIDIOUT* handle, uint32_t uDeviceID, DriverCallbackProc callback,
                                 DWORD_PTR instance, uint32_t flags) = 0;
    virtual MMRESULT midiOutClose(HMIDIOUT handle) = 0;
    virtual MMRESULT midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* hdr, uint32_t cbHdr) = 0;
    virtual MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* hdr, uint32_t cbHdr) = 0;
    virtual MMRESULT midiOutShortMsg(HMIDIOUT handle, uint32_t dwMsg) = 0;
    // As midiOutShortMsg, for a message due at `due` (steady clock): it leaves at that moment
    // (JACK: at the frame of that moment), or as soon as it can when the moment has passed.
    // Messages keep the order in which they were given.
    virtual MMRESULT midiOutShortMsgAt(HMIDIOUT handle, uint32_t dwMsg,
                                       std::chrono::steady_clock::time_point due) {
        (void)due;
        return midiOutShortMsg(handle, dwMsg);
    }
    // Takes back every message given with midiOutShortMsgAt that is due after `after` and
    // has not left yet; those due until then still leave. `lastLeft` (may be null) gets the
    // due time of the last such message that left, which can lie a server period past
    // `after`; the epoch when none did. MMSYSERR_NOTSUPPORTED from a service that cannot.
    virtual MMRESULT midiOutWithdraw(HMIDIOUT handle, std::chrono::steady_clock::time_point after,
                                     std::chrono::steady_clock::time_point* lastLeft) {
        (void)handle;
        (void)after;
        (void)lastLeft;
        return MMSYSERR_NOTSUPPORTED;
    }
    virtual MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* hdr, uint32_t cbHdr) = 0;
    virtual MMRESULT midiOutReset(HMIDIOUT handle) = 0;
    // Volume and raw messages take a device number in place of a handle.
    virtual MMRESULT midiOutGetVolume(uint32_t uDeviceID, uint32_t* volume) = 0;
    virtual MMRESULT midiOutSetVolume(uint32_t uDeviceID, uint32_t volume) = 0;
    virtual MMRESULT midiOutCachePatches(HMIDIOUT handle, uint32_t bank, uint16_t* patches,
                                         uint32_t flags) = 0;
    virtual MMRESULT midiOutCacheDrumPatches(HMIDIOUT handle, uint32_t patch, uint16_t* keys,
                                             uint32_t flags) = 0;
    virtual MMRESULT midiOutMessage(uint32_t uDeviceID, uint32_t msg, DWORD_PTR dw1,
                                    DWORD_PTR dw2) = 0;
    // When the bytes of the last short message sent on `handle` left, in microseconds of the
    // steady clock: written to the port (JACK: the frame time of the cycle that wrote them) or
    // handed to the transport. MIDIERR_STILLPLAYING while they wait to go out,
    // MIDIERR_NOTREADY when nothing was sent, MMSYSERR_NOTSUPPORTED from a service that
    // cannot tell.
    virtual MMRESULT midiOutGetDepartureUs(HMIDIOUT handle, int64_t* us) {
        (void)handle;
        (void)us;
        return MMSYSERR_NOTSUPPORTED;
    }
    // The shortest round trip the transport allows from this output back to an input of
    // ours, in microseconds (JACK: one period; 0 where it sets none). MMSYSERR_NOTSUPPORTED
    // from a service that cannot tell.
    virtual MMRESULT midiOutGetMinRoundTripUs(HMIDIOUT handle, int64_t* us) {
        (void)handle;
        (void)us;
        return MMSYSERR_NOTSUPPORTED;
    }
};

// The active service. The first call without an installed service installs the default
// one (real MIDI through every available API, then the loopback device).
MidiService& Service();
// Replaces the active service (tests, or start-up). Returns the previous one.
std::unique_ptr<MidiService> InstallService(std::unique_ptr<MidiService> service);
// The default service: every available MIDI API, then the loopback device.
std::unique_ptr<MidiService> CreateDefaultService();

} // namespace sonvedra::platform
