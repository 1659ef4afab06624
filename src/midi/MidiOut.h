#pragma once
// One MIDI output device of the service: selection by number, name or technology, opening
// and closing, short messages and system-exclusive blocks, volume and raw driver requests.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "MidiCallback.h"
#include "MidiType.h"
#include "NoticeWindow.h"
#include "platform/MidiService.h"

namespace sonvedra {

// The operation a failing call belongs to; it picks the text of OutputErrorText.
enum TOutputErrorKind : uint8_t { ekGeneral, ekShortMsg, ekLongMsg, ekPrepHeader };

class TMidiOutput : public TMidiIO {
    Q_OBJECT
public:
    explicit TMidiOutput(QObject* AOwner = nullptr);
    ~TMidiOutput() override;

    uint32_t DeviceCount() override;

    // Selection (closed port only).
    uint32_t DeviceID() const { return FDeviceID; }
    void SetDeviceID(uint32_t Value);
    const std::string& ProductName() const { return FProductName; }
    void SetProductName(const std::string& Value);
    OutPortTech Technology() const { return FTechnology; }
    void SetTechnology(OutPortTech Value);

    platform::HMIDIOUT MIDIHandle() const { return FMIDIHandle; }
    uint16_t MID() const { return FMID; }
    uint16_t PID() const { return FPID; }
    uint32_t DriverVersion() const { return FDriverVersion; }
    uint16_t Voices() const { return FVoices; }
    uint16_t Notes() const { return FNotes; }
    uint16_t ChannelMask() const { return FChannelMask; }
    int32_t Support() const { return FSupport; }
    int32_t Error() const { return FError; }
    uint16_t NumDevs() const { return FNumDevs; }
    MidiOutputState State() const { return FState; }
    // When the last short message sent left, in µs of the steady clock, as the MIDI service
    // dates it; nothing while it waits to go out, when the port is closed or the service
    // cannot tell.
    std::optional<int64_t> LastDepartureUs() const;
    // The shortest round trip the service's transport allows from this output back to an
    // input (JACK: one period), in microseconds; 0 when it sets none or the port is closed.
    int64_t MinRoundTripUs() const;
    bool FullResetOnClose() const { return FUseFullReset; }
    void SetFullResetOnClose(bool Value) { FUseFullReset = Value; }
    TFeatureSet SupportedFeatures() const { return FeaturesFromSupport(uint32_t(FSupport)); }
    bool SupportsCaching() const { return SupportedFeatures() & ftCaching; }
    bool SupportsStreaming() const { return SupportedFeatures() & ftStreaming; }
    bool SupportsVolumeControl() const { return SupportedFeatures() & ftVolume; }
    bool SupportsStereoVolumeControl() const { return SupportedFeatures() & ftStereoVolume; }
    // The hidden window that receives the completion notices.
    HWND Handle() const { return FWindow.get(); }

    TNotifyEvent OnMidiOutput() const { return FOnMidiOutput; }
    void SetOnMidiOutput(TNotifyEvent Value) { FOnMidiOutput = std::move(Value); }
    TNotifyEvent OnDeviceChanged() const { return FOnDeviceChanged; }
    void SetOnDeviceChanged(TNotifyEvent Value) { FOnDeviceChanged = std::move(Value); }
    // After the port closed itself because its device went away.
    TNotifyEvent OnDeviceGone() const { return FOnDeviceGone; }
    void SetOnDeviceGone(TNotifyEvent Value) { FOnDeviceGone = std::move(Value); }

    // False (code in Error) instead of raising; also on a port already open (MMSYSERR_ALLOCATED,
    // the port left as it is), which a device switch whose close was refused would meet.
    virtual bool Open();
    // False on a closed port; raises when the service refuses (the port then stays open).
    virtual bool Close();
    virtual bool ChangeDevice(uint32_t NewDeviceID, bool OpenAfterChange);

    // Sending; failures raise EMidiOutputError. The event and the bytes stay the caller's.
    virtual void PutMidiEvent(const TMyMidiEvent& theEvent);
    virtual void PutShort(uint8_t MidiMessage, uint8_t Data1, uint8_t Data2);
    // As PutShort, the message leaving at `Due` (steady clock), or at once when that has
    // passed. Raises as PutShort.
    void PutShortAt(uint8_t MidiMessage, uint8_t Data1, uint8_t Data2,
                    std::chrono::steady_clock::time_point Due);
    // Takes back what PutShortAt gave that is due after `After` and has not left; what is due
    // until then still leaves. Returns the due time of the last such message that left (the
    // epoch when none did); nothing on a closed port or from a service that cannot take back.
    std::optional<std::chrono::steady_clock::time_point>
    Withdraw(std::chrono::steady_clock::time_point After);
    virtual void PutLong(const uint8_t* TheSysex, uint16_t msgLength);

    void NoteOn(uint8_t Channel, uint8_t Note, uint8_t Dynamics);
    void NoteOff(uint8_t Channel, uint8_t Note, uint8_t Dynamics);
    void NoteAftertouch(uint8_t Channel, uint8_t Note, uint8_t NewDynamics);
    void ControllerChange(uint8_t Channel, uint8_t NewController, uint8_t Value);
    void ProgramChange(uint8_t Channel, uint8_t NewProgram);
    void ChangeInstrument(uint8_t Channel, TGMInstrumentPatch NewInstrument);
    void ChannelAftertouch(uint8_t Channel, uint8_t NewDynamics);

    // Volume works on a closed port too (the device number stands in for a handle). Our MIDI
    // service keeps no volume and caches no patches: it answers "not supported" to both.
    void SetVolume(uint16_t Left, uint16_t Right);
    void SetVolume(uint16_t MonoVolume) { SetVolume(MonoVolume, MonoVolume); }
    void GetVolume(uint16_t& Left, uint16_t& Right);
    void GetVolume(uint16_t& MonoVolume);
    uint16_t GetVolume();

    bool CachePatches(uint32_t Bank, TKeyPatchArray& PatchArray, uint8_t OperationFlag);
    bool CacheDrumPatches(uint32_t Patch, TKeyPatchArray& KeyArray, uint8_t OperationFlag);
    // Passed to the driver of the selected device as is; the result comes back unchanged.
    int32_t DriverMidiMessage(uint32_t Msg, int32_t dw1, int32_t dw2);

    // The table's text for (code, kind), else the service's text for the code, else
    // "Specified error number is out of range".
    static std::string OutputErrorText(platform::MMRESULT code, TOutputErrorKind kind);

    // Message handler of the hidden window. A completed block that the driver could not send
    // (wParam, its failure code) sets Error and raises EMidiOutputError after OnMidiOutput.
    intptr_t MidiOutputDone(uint32_t msg, uintptr_t wParam, uintptr_t lParam);

    // Blocks handed to the driver and not yet completed.
    std::size_t BlocksInFlight() const { return FInFlight.size(); }

private:
    [[noreturn]] void Raise(platform::MMRESULT code, TOutputErrorKind kind);
    void Check(platform::MMRESULT code, TOutputErrorKind kind);
    void ReadCaps(uint32_t device, platform::MIDIOUTCAPS& caps);
    // False for a device gone since the count; other failures raise.
    bool ReadPresentCaps(uint32_t device, platform::MIDIOUTCAPS& caps);
    void FreeBlocks();

    std::unique_ptr<TNoticeWindow> FWindow;
    std::shared_ptr<TMidiOutput*> FWindowOwner; // cleared when the port goes
    uint32_t FDeviceID = 0;
    platform::HMIDIOUT FMIDIHandle = nullptr;
    MidiOutputState FState = MidiOutputState::mosClosed;
    TMidiCtlInfo* PCtlInfo = nullptr;
    int32_t FError = 0;
    bool FUseFullReset = false;
    uint16_t FMID = 0;
    uint16_t FPID = 0;
    uint32_t FDriverVersion = 0;
    std::string FProductName;
    OutPortTech FTechnology = OutPortTech::opt_None;
    uint16_t FVoices = 0;
    uint16_t FNotes = 0;
    uint16_t FChannelMask = 0;
    int32_t FSupport = 0;
    uint16_t FNumDevs = 0;
    TNotifyEvent FOnMidiOutput;
    TNotifyEvent FOnDeviceChanged;
    TNotifyEvent FOnDeviceGone;
    // Long blocks the driver holds, by header: released on their completion notice, or when
    // the port goes.
    struct InFlightBlock {
        TMyMidiHdr* hdr;
        platform::HMIDIOUT device; // the handle it was sent on
    };
    std::unordered_map<const platform::MIDIHDR*, InFlightBlock> FInFlight;
};

} // namespace sonvedra
