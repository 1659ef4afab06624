#pragma once
// For tests: a service over virtual devices. Every call can be made to return any code; input
// is delivered from a thread of the service's own, through the same road as real input.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "midi/platform/MidiService.h"

namespace sonvedra::testing {

using platform::MMRESULT;

class ScriptService : public platform::MidiService {
public:
    // Devices numbered in the order given. Output device technology codes default to
    // MOD_MIDIPORT (1).
    ScriptService(std::vector<std::string> inputNames, std::vector<std::string> outputNames);
    ~ScriptService() override;

    // The next `times` calls of `call` (a call's name, as "midiInOpen") return `code`
    // without doing anything; times < 0: every call from now on.
    void Fail(std::string_view call, MMRESULT code, int times = -1);
    void ClearFailures();

    // Sets an output device's technology code as the capability record reports it.
    void SetOutputTechnology(uint32_t outputDevice, uint16_t technology);
    void SetOutputSupport(uint32_t outputDevice, uint32_t support);
    // Makes a device vanish as if unplugged: still listed, opening it fails.
    void Unplug(bool input, uint32_t device);
    // Plugs it in again (or a device listed as absent for the first time).
    void Plug(bool input, uint32_t device);

    // Raw bytes arriving on input device `inputDevice`, delivered by the service's input
    // thread once the device is open and started; dropped otherwise, as real input is.
    void Inject(uint32_t inputDevice, std::vector<uint8_t> bytes);
    // Losses the transport reports on that device (as a JACK server's xruns), in turn with
    // injected bytes.
    void InjectLoss(uint32_t inputDevice, uint32_t count);
    // Waits until everything injected so far has been handed to the driver callback.
    void WaitInjected();

    // What reached output device `outputDevice` so far, one entry per short message or
    // long block, in order.
    std::vector<std::vector<uint8_t>> Sent(uint32_t outputDevice) const;
    // When each of them reached the backend.
    std::vector<std::chrono::steady_clock::time_point> SentTimes(uint32_t outputDevice) const;
    // The due time of each short message given with one, in order.
    std::vector<std::chrono::steady_clock::time_point> DueTimes() const;
    void ClearSent();
    // Waits until every long block queued so far has been completed (MM_MOM_DONE called).
    void WaitOutputIdle();

    // Receive buffers currently queued with the service for open input device `inputDevice`.
    std::size_t QueuedInputBuffers(uint32_t inputDevice) const;

    // How many times `call` was made (successful or not).
    int CallCount(std::string_view call) const;

    // MidiService
    uint32_t midiInGetNumDevs() override;
    MMRESULT midiInGetDevCaps(uint32_t uDeviceID, platform::MIDIINCAPS* caps) override;
    MMRESULT midiInGetErrorText(MMRESULT code, std::string* text) override;
    MMRESULT midiInOpen(platform::HMIDIIN* handle, uint32_t uDeviceID,
                        platform::DriverCallbackProc callback, platform::DWORD_PTR instance,
                        uint32_t flags) override;
    MMRESULT midiInClose(platform::HMIDIIN handle) override;
    MMRESULT midiInPrepareHeader(platform::HMIDIIN handle, platform::MIDIHDR* hdr,
                                 uint32_t cbHdr) override;
    MMRESULT midiInUnprepareHeader(platform::HMIDIIN handle, platform::MIDIHDR* hdr,
                                   uint32_t cbHdr) override;
    MMRESULT midiInAddBuffer(platform::HMIDIIN handle, platform::MIDIHDR* hdr,
                             uint32_t cbHdr) override;
    MMRESULT midiInStart(platform::HMIDIIN handle) override;
    MMRESULT midiInStop(platform::HMIDIIN handle) override;
    MMRESULT midiInReset(platform::HMIDIIN handle) override;
    uint32_t midiOutGetNumDevs() override;
    MMRESULT midiOutGetDevCaps(uint32_t uDeviceID, platform::MIDIOUTCAPS* caps) override;
    MMRESULT midiOutGetErrorText(MMRESULT code, std::string* text) override;
    MMRESULT midiOutOpen(platform::HMIDIOUT* handle, uint32_t uDeviceID,
                         platform::DriverCallbackProc callback, platform::DWORD_PTR instance,
                         uint32_t flags) override;
    MMRESULT midiOutClose(platform::HMIDIOUT handle) override;
    MMRESULT midiOutPrepareHeader(platform::HMIDIOUT handle, platform::MIDIHDR* hdr,
                                  uint32_t cbHdr) override;
    MMRESULT midiOutUnprepareHeader(platform::HMIDIOUT handle, platform::MIDIHDR* hdr,
                                    uint32_t cbHdr) override;
    MMRESULT midiOutShortMsg(platform::HMIDIOUT handle, uint32_t dwMsg) override;
    MMRESULT midiOutShortMsgAt(platform::HMIDIOUT handle, uint32_t dwMsg,
                               std::chrono::steady_clock::time_point due) override;
    MMRESULT midiOutLongMsg(platform::HMIDIOUT handle, platform::MIDIHDR* hdr,
                            uint32_t cbHdr) override;
    MMRESULT midiOutWithdraw(platform::HMIDIOUT handle, std::chrono::steady_clock::time_point after,
                             std::chrono::steady_clock::time_point* lastLeft) override;
    MMRESULT midiOutReset(platform::HMIDIOUT handle) override;
    MMRESULT midiOutGetVolume(uint32_t uDeviceID, uint32_t* volume) override;
    MMRESULT midiOutSetVolume(uint32_t uDeviceID, uint32_t volume) override;
    MMRESULT midiOutCachePatches(platform::HMIDIOUT handle, uint32_t bank, uint16_t* patches,
                                 uint32_t flags) override;
    MMRESULT midiOutCacheDrumPatches(platform::HMIDIOUT handle, uint32_t patch, uint16_t* keys,
                                     uint32_t flags) override;
    MMRESULT midiOutMessage(uint32_t uDeviceID, uint32_t msg, platform::DWORD_PTR dw1,
                            platform::DWORD_PTR dw2) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Installs a service for the life of the guard and puts the previous one back afterwards.
class ScopedService {
public:
    explicit ScopedService(std::unique_ptr<platform::MidiService> service);
    ~ScopedService();
    ScopedService(const ScopedService&) = delete;
    ScopedService& operator=(const ScopedService&) = delete;

private:
    std::unique_ptr<platform::MidiService> previous_;
};

} // namespace sonvedra::testing
