#pragma once
// One MIDI input device of the service: selection, opening and closing, and the received
// messages handed to the program one event at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CircBuf.h"
#include "MidiCallback.h"
#include "MidiType.h"
#include "NoticeWindow.h"
#include "platform/MidiService.h"

namespace sonvedra {

class TMidiInput : public TMidiIO {
    Q_OBJECT
public:
    explicit TMidiInput(QObject* AOwner = nullptr);
    ~TMidiInput() override;

    uint32_t DeviceCount() override;

    // Selection (closed port only).
    uint32_t DeviceID() const { return FDeviceID; }
    void SetDeviceID(uint32_t Value);
    const std::string& ProductName() const { return FProductName; }
    void SetProductName(const std::string& Value);

    // Settings that take effect at the next Open.
    uint16_t Capacity() const { return FCapacity; }
    void SetCapacity(uint16_t Value) { FCapacity = Value; }
    uint16_t SysexBufferSize() const { return FSysexBufferSize; }
    void SetSysexBufferSize(uint16_t Value);
    uint16_t SysexBufferCount() const { return FSysexBufferCount; }
    void SetSysexBufferCount(uint16_t Value);

    // Settings that act on an open port from the next message on.
    bool SysexOnly() const { return FSysexOnly; }
    void SetSysexOnly(bool Value);
    TMidiMsgFilter FilteredMessages() const { return FMsgFilter; }
    void SetFilteredMessages(TMidiMsgFilter Value);

    TNotifyEvent OnMidiInput() const { return FOnMIDIInput; }
    void SetOnMidiInput(TNotifyEvent Value) { FOnMIDIInput = std::move(Value); }
    TNotifyEvent OnOverflow() const { return FOnOverflow; }
    void SetOnOverflow(TNotifyEvent Value) { FOnOverflow = std::move(Value); }
    TNotifyEvent OnDeviceChanged() const { return FOnDeviceChanged; }
    void SetOnDeviceChanged(TNotifyEvent Value) { FOnDeviceChanged = std::move(Value); }
    // After the port closed itself because its device went away (its server ended, its port
    // was unplugged).
    TNotifyEvent OnDeviceGone() const { return FOnDeviceGone; }
    void SetOnDeviceGone(TNotifyEvent Value) { FOnDeviceGone = std::move(Value); }
    // Input the transport reported lost while the port was open (a JACK server's xruns), over
    // the port's life; each report also fires OnOverflow.
    uint64_t TransportLosses() const { return FTransportLosses; }
    // Events the port's ring had no room for while it was open, over the port's life; those
    // of one round of the port's notices fire OnOverflow once.
    uint64_t RingOverflows() const { return FRingOverflows; }

    uint16_t Error() const { return FError; }
    platform::HMIDIIN MIDIHandle() const { return FMIDIHandle; }
    uint32_t DriverVersion() const { return FDriverVersion; }
    uint16_t MID() const { return FMID; }
    uint16_t PID() const { return FPID; }
    uint32_t NumDevs() const { return FNumDevs; }
    MidiInputState State() const { return FState; }
    // The hidden window that turns the driver's notices into events.
    HWND Handle() const { return FWindow.get(); }

    // Device control; failures raise EMidiInputError.
    void Open();
    void Start();
    void Stop();
    void Close();
    void OpenAndStart();
    void StopAndClose();
    void ChangeDevice(uint32_t NewDeviceID, bool OpenAndStartAfterChange);

    // Reading, on the UI thread.
    uint16_t MessageCount() const;
    std::unique_ptr<TMyMidiEvent> GetMidiEvent();
    void FlushQueue();

    // The service's text for `code`, or "Specified error number is out of range".
    static std::string InputErrorText(platform::MMRESULT code);

    // Message handler of the hidden window.
    intptr_t MidiInput(uint32_t msg, uintptr_t wParam, uintptr_t lParam);

private:
    [[noreturn]] void Raise(platform::MMRESULT code);
    platform::MMRESULT Check(platform::MMRESULT code);
    void PrepareSysexHeaders();
    void QueueSysexHeaders();
    platform::MMRESULT Offer(TMyMidiHdr* hdr);
    void GiveBack(TMyMidiHdr* hdr);
    void RetryGiveBacks();
    bool IsReceiveHeader(const platform::MIDIHDR* hdr) const;
    // Resets, releases the receive buffers and closes the device, as far as each step
    // succeeds; frees what the driver can no longer reach. Returns the first failure.
    platform::MMRESULT ReleaseDevice();
    bool HasLeftovers() const { return FMIDIHandle != nullptr || !MidiHdrs.empty(); }
    void Abandon();

    std::unique_ptr<TNoticeWindow> FWindow;
    std::shared_ptr<TMidiInput*> FWindowOwner; // cleared when the port goes
    uint32_t FDeviceID = 0;
    platform::HMIDIIN FMIDIHandle = nullptr;
    MidiInputState FState = MidiInputState::misCreating;
    uint16_t FError = 0;
    bool FSysexOnly = false;
    TMidiMsgFilter FMsgFilter = msgActiveSensing | msgMidiTimeCode;
    uint32_t FDriverVersion = 0;
    std::string FProductName;
    uint16_t FMID = 0;
    uint16_t FPID = 0;
    uint16_t FCapacity = 1024;
    TCircularBuffer* PBuffer = nullptr;
    uint32_t FNumDevs = 0;
    TNotifyEvent FOnMIDIInput;
    TNotifyEvent FOnOverflow;
    TNotifyEvent FOnDeviceChanged;
    TNotifyEvent FOnDeviceGone;
    uint64_t FTransportLosses = 0;
    uint64_t FRingOverflows = 0;
    uint16_t FSysexBufferSize = 4096;
    uint16_t FSysexBufferCount = 16;
    // Prepared receive buffers of the device (queued with the driver, in the ring, or on
    // their way back); a buffer is destroyed only once the device cannot reach it.
    std::vector<TMyMidiHdr*> MidiHdrs;
    // Buffers the service refused to take back; offered again at the next GetMidiEvent.
    std::vector<TMyMidiHdr*> FGiveBackLater;
    TMidiCtlInfo* PCtlInfo = nullptr;
};

} // namespace sonvedra
