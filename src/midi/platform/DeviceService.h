#pragma once
// The service's behaviour, the same over every backend: one input list and one output list
// merged from all backends (numbers stable for the whole run), buffer headers, assembly of
// system-exclusive input into headers, time stamps, the callback contract, output completion,
// the mapper and the error texts. This is its call table; an open device is a DeviceInputPort
// or a DeviceOutputPort, the lists are DeviceTables.
#include <memory>
#include <vector>

#include "MidiBackend.h"
#include "MidiService.h"

namespace sonvedra::platform {

class DeviceService : public MidiService {
public:
    explicit DeviceService(std::vector<std::unique_ptr<MidiBackend>> backends);
    ~DeviceService() override;

    uint32_t midiInGetNumDevs() override;
    MMRESULT midiInGetDevCaps(uint32_t uDeviceID, MIDIINCAPS* caps) override;
    MMRESULT midiInGetErrorText(MMRESULT code, std::string* text) override;
    MMRESULT midiInOpen(HMIDIIN* handle, uint32_t uDeviceID, DriverCallbackProc callback,
                        DWORD_PTR instance, uint32_t flags) override;
    MMRESULT midiInClose(HMIDIIN handle) override;
    MMRESULT midiInPrepareHeader(HMIDIIN handle, MIDIHDR* hdr, uint32_t cbHdr) override;
    MMRESULT midiInUnprepareHeader(HMIDIIN handle, MIDIHDR* hdr, uint32_t cbHdr) override;
    MMRESULT midiInAddBuffer(HMIDIIN handle, MIDIHDR* hdr, uint32_t cbHdr) override;
    MMRESULT midiInStart(HMIDIIN handle) override;
    MMRESULT midiInStop(HMIDIIN handle) override;
    MMRESULT midiInReset(HMIDIIN handle) override;

    uint32_t midiOutGetNumDevs() override;
    MMRESULT midiOutGetDevCaps(uint32_t uDeviceID, MIDIOUTCAPS* caps) override;
    MMRESULT midiOutGetErrorText(MMRESULT code, std::string* text) override;
    MMRESULT midiOutOpen(HMIDIOUT* handle, uint32_t uDeviceID, DriverCallbackProc callback,
                         DWORD_PTR instance, uint32_t flags) override;
    MMRESULT midiOutClose(HMIDIOUT handle) override;
    MMRESULT midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* hdr, uint32_t cbHdr) override;
    MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* hdr, uint32_t cbHdr) override;
    MMRESULT midiOutShortMsg(HMIDIOUT handle, uint32_t dwMsg) override;
    MMRESULT midiOutShortMsgAt(HMIDIOUT handle, uint32_t dwMsg,
                               std::chrono::steady_clock::time_point due) override;
    MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* hdr, uint32_t cbHdr) override;
    MMRESULT midiOutWithdraw(HMIDIOUT handle, std::chrono::steady_clock::time_point after,
                             std::chrono::steady_clock::time_point* lastLeft) override;
    MMRESULT midiOutReset(HMIDIOUT handle) override;
    MMRESULT midiOutGetDepartureUs(HMIDIOUT handle, int64_t* us) override;
    MMRESULT midiOutGetMinRoundTripUs(HMIDIOUT handle, int64_t* us) override;
    MMRESULT midiOutGetVolume(uint32_t uDeviceID, uint32_t* volume) override;
    MMRESULT midiOutSetVolume(uint32_t uDeviceID, uint32_t volume) override;
    MMRESULT midiOutCachePatches(HMIDIOUT handle, uint32_t bank, uint16_t* patches,
                                 uint32_t flags) override;
    MMRESULT midiOutCacheDrumPatches(HMIDIOUT handle, uint32_t patch, uint16_t* keys,
                                     uint32_t flags) override;
    MMRESULT midiOutMessage(uint32_t uDeviceID, uint32_t msg, DWORD_PTR dw1,
                            DWORD_PTR dw2) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace sonvedra::platform
