#include "MidiIn.h"

#include <algorithm>

#include "PortFaults.h"
#include "PortKeep.h"

namespace sonvedra {

using platform::MIDIHDR;
using platform::MMRESULT;
using platform::Service;

namespace {
constexpr uint32_t HdrSize = sizeof(MIDIHDR);
}

TMidiInput::TMidiInput(QObject* AOwner) : TMidiIO(AOwner) {
    FState = MidiInputState::misCreating;
    // The window reaches the port through a cell that the port clears when it goes, so a
    // window that must outlive it (device that would not close) calls nothing.
    FWindowOwner = std::make_shared<TMidiInput*>(this);
    FWindow = std::make_unique<TNoticeWindow>(
        [owner = FWindowOwner](uint32_t msg, uintptr_t wParam, uintptr_t lParam) -> intptr_t {
            TMidiInput* port = *owner;
            return port ? port->MidiInput(msg, wParam, lParam) : 0;
        });
    if (DeviceCount() > 0) {
        try {
            SetDeviceID(0);
        } catch (const EMidiInputError&) {
            // Device 0 has gone since it was counted: nothing is read, as with no device.
            if (FError != platform::MIDIERR_NODEVICE) throw;
        }
    }
    FState = MidiInputState::misClosed;
}

TMidiInput::~TMidiInput() {
    FState = MidiInputState::misClosed;
    // Two tries: a device busy for a moment may close at the second.
    for (int attempt = 0; attempt < 2 && FMIDIHandle; ++attempt) {
        try {
            ReleaseDevice();
        } catch (...) {
        }
    }
    if (FMIDIHandle) {
        Abandon();
        return;
    }
    *FWindowOwner = nullptr;
    CtlInfoFree(PCtlInfo);
    PCtlInfo = nullptr;
}

void TMidiInput::Abandon() {
    qWarning("MIDI input device %u would not close; its buffers stay allocated", FDeviceID);
    *FWindowOwner = nullptr;
    KeepForRun(FWindow.release());
    KeepForRun(PCtlInfo);
    KeepForRun(PBuffer);
    for (TMyMidiHdr* hdr : MidiHdrs)
        KeepForRun(hdr);
    MidiHdrs.clear();
    FGiveBackLater.clear();
    PCtlInfo = nullptr;
    PBuffer = nullptr;
}

uint32_t TMidiInput::DeviceCount() {
    FNumDevs = Service().midiInGetNumDevs();
    return FNumDevs;
}

std::string TMidiInput::InputErrorText(MMRESULT code) {
    std::string text;
    if (Service().midiInGetErrorText(code, &text) != platform::MMSYSERR_NOERROR)
        return "Specified error number is out of range";
    if (text.size() >= platform::MAXERRORLENGTH) text.resize(platform::MAXERRORLENGTH - 1);
    return text;
}

void TMidiInput::Raise(MMRESULT code) {
    FError = uint16_t(code);
    throw EMidiInputError(InputErrorText(code), code);
}

MMRESULT TMidiInput::Check(MMRESULT code) {
    FError = uint16_t(code);
    if (code != platform::MMSYSERR_NOERROR) Raise(code);
    return code;
}

void TMidiInput::SetDeviceID(uint32_t Value) {
    if (FState == MidiInputState::misOpen)
        throw EMidiInputError("Change to DeviceID while device was open");
    if (Value >= DeviceCount() && Value != platform::MIDI_MAPPER)
        throw EMidiInputError("Invalid device ID");
    FDeviceID = Value;
    platform::MIDIINCAPS caps;
    Check(Service().midiInGetDevCaps(Value, &caps));
    FProductName = caps.szPname;
    FDriverVersion = caps.vDriverVersion;
    FMID = caps.wMid;
    FPID = caps.wPid;
    if (FOnDeviceChanged) FOnDeviceChanged(this);
}

void TMidiInput::SetProductName(const std::string& Value) {
    if (FState == MidiInputState::misOpen)
        throw EMidiInputError("Change to ProductName while device was open");
    const uint32_t count = DeviceCount();
    // Device 0 is always asked, so with no device at all the service's own text is raised.
    uint32_t i = 0;
    do {
        platform::MIDIINCAPS caps;
        // A device gone since the count has no name to match.
        const MMRESULT code = Service().midiInGetDevCaps(i, &caps);
        if (code == platform::MIDIERR_NODEVICE && i + 1 < count) {
            ++i;
            continue;
        }
        Check(code);
        if (caps.szPname == Value) {
            FProductName = Value;
            break;
        }
        ++i;
    } while (i < count);
    if (FProductName != Value)
        throw EMidiInputError("MIDI Input Device " + Value + " not installed ");
    SetDeviceID(i);
}

void TMidiInput::SetSysexBufferSize(uint16_t Value) {
    if (FState == MidiInputState::misOpen)
        throw EMidiInputError("Change to SysexBufferSize while device was open");
    FSysexBufferSize = Value;
}

void TMidiInput::SetSysexBufferCount(uint16_t Value) {
    if (FState == MidiInputState::misOpen)
        throw EMidiInputError("Change to SysexBufferCount while device was open");
    FSysexBufferCount = Value;
}

void TMidiInput::SetSysexOnly(bool Value) {
    FSysexOnly = Value;
    if (PCtlInfo) PCtlInfo->SysexOnly.store(Value, std::memory_order_relaxed);
}

void TMidiInput::SetFilteredMessages(TMidiMsgFilter Value) {
    FMsgFilter = Value;
    if (PCtlInfo) {
        PCtlInfo->FilterMTC.store((Value & msgMidiTimeCode) != 0, std::memory_order_relaxed);
        PCtlInfo->FilterAS.store((Value & msgActiveSensing) != 0, std::memory_order_relaxed);
    }
}

void TMidiInput::Open() {
    if (FState == MidiInputState::misOpen) return;
    // A device an earlier Close could not release must be closed before another is opened.
    if (FMIDIHandle) {
        if (const MMRESULT failure = ReleaseDevice()) Raise(failure);
    }
    try {
        if (!PBuffer) {
            PBuffer = RingCreate(FCapacity);
            if (!PBuffer) Raise(platform::MMSYSERR_NOMEM);
        }
        if (!PCtlInfo) {
            PCtlInfo = TakeSimulatedBlockFailure() ? nullptr : CtlInfoCreate();
            if (!PCtlInfo) Raise(platform::MMSYSERR_NOMEM);
        }
        PCtlInfo->PBuffer = PBuffer;
        PCtlInfo->hWindow = FWindow.get();
        PCtlInfo->SysexOnly.store(FSysexOnly, std::memory_order_relaxed);
        PCtlInfo->FilterMTC.store((FMsgFilter & msgMidiTimeCode) != 0, std::memory_order_relaxed);
        PCtlInfo->FilterAS.store((FMsgFilter & msgActiveSensing) != 0, std::memory_order_relaxed);

        platform::HMIDIIN handle = nullptr;
        Check(Service().midiInOpen(&handle, FDeviceID, &DriverCallback,
                                   reinterpret_cast<platform::DWORD_PTR>(PCtlInfo),
                                   platform::CALLBACK_FUNCTION));
        FMIDIHandle = handle;
        PrepareSysexHeaders();
        QueueSysexHeaders();
        FState = MidiInputState::misOpen;
    } catch (...) {
        // Undo everything made so far; the failure's code stays in Error.
        const uint16_t failure = FError;
        try {
            ReleaseDevice();
        } catch (...) {
        }
        if (!FMIDIHandle) {
            CtlInfoFree(PCtlInfo);
            PCtlInfo = nullptr;
        }
        FError = failure;
        throw;
    }
}

void TMidiInput::PrepareSysexHeaders() {
    if (FSysexBufferCount == 0 || FSysexBufferSize == 0 || !FMIDIHandle) return;
    MidiHdrs.reserve(FSysexBufferCount);
    FGiveBackLater.reserve(FSysexBufferCount);
    for (uint16_t i = 0; i < FSysexBufferCount; ++i) {
        auto hdr = std::make_unique<TMyMidiHdr>(TakeSimulatedBlockFailure() ? 0 : FSysexBufferSize);
        if (!hdr->IsValid()) Raise(platform::MMSYSERR_NOMEM);
        hdr->hdrPointer->dwUser = reinterpret_cast<platform::DWORD_PTR>(hdr.get());
        // A header whose preparation failed is not prepared: it goes with `hdr`.
        Check(Service().midiInPrepareHeader(FMIDIHandle, hdr->hdrPointer, HdrSize));
        MidiHdrs.push_back(hdr.release());
    }
}

void TMidiInput::QueueSysexHeaders() {
    for (TMyMidiHdr* hdr : MidiHdrs)
        Check(Service().midiInAddBuffer(FMIDIHandle, hdr->hdrPointer, HdrSize));
}

MMRESULT TMidiInput::ReleaseDevice() {
    auto& service = Service();
    MMRESULT first = platform::MMSYSERR_NOERROR;
    auto note = [&](MMRESULT code) {
        FError = uint16_t(code);
        if (code != platform::MMSYSERR_NOERROR && first == platform::MMSYSERR_NOERROR) first = code;
    };
    if (FMIDIHandle) {
        // The reset stops input and hands back every queued buffer (through the callback,
        // into the ring, which is discarded below).
        note(service.midiInReset(FMIDIHandle));
        for (TMyMidiHdr* hdr : MidiHdrs)
            note(service.midiInUnprepareHeader(FMIDIHandle, hdr->hdrPointer, HdrSize));
        const MMRESULT closed = service.midiInClose(FMIDIHandle);
        note(closed);
        if (closed == platform::MMSYSERR_NOERROR) FMIDIHandle = nullptr;
    }
    if (FMIDIHandle) return first; // the driver may still write into the ring and buffers

    // The device is closed: nothing can reach the ring or the buffers any more. Notices
    // still queued speak of them, so they go first (spilled ones are linked through the
    // buffers themselves).
    FWindow->DiscardPending();
    for (TMyMidiHdr* hdr : MidiHdrs)
        delete hdr;
    MidiHdrs.clear();
    FGiveBackLater.clear();
    if (PCtlInfo) PCtlInfo->PBuffer = nullptr;
    RingFree(PBuffer);
    PBuffer = nullptr;
    return first;
}

void TMidiInput::Start() {
    if (FState != MidiInputState::misOpen) return;
    Check(Service().midiInStart(FMIDIHandle));
}

void TMidiInput::Stop() {
    if (FState != MidiInputState::misOpen) return;
    Check(Service().midiInStop(FMIDIHandle));
}

void TMidiInput::Close() {
    // Also retries a release that an earlier Close could not finish.
    if (FState != MidiInputState::misOpen && !FMIDIHandle) return;
    // Closed first: notices still queued and a handler running find the port closed.
    FState = MidiInputState::misClosed;
    if (const MMRESULT failure = ReleaseDevice()) Raise(failure);
}

void TMidiInput::OpenAndStart() {
    Open();
    Start();
}

void TMidiInput::StopAndClose() {
    Stop();
    Close();
}

void TMidiInput::ChangeDevice(uint32_t NewDeviceID, bool OpenAndStartAfterChange) {
    if (NewDeviceID == FDeviceID) return;
    Stop();
    Close();
    SetDeviceID(NewDeviceID);
    if (OpenAndStartAfterChange) {
        Open();
        Start();
    }
}

uint16_t TMidiInput::MessageCount() const {
    return FState == MidiInputState::misOpen ? RingCount(PBuffer) : 0;
}

MMRESULT TMidiInput::Offer(TMyMidiHdr* hdr) {
    auto& service = Service();
    MMRESULT code = service.midiInPrepareHeader(FMIDIHandle, hdr->hdrPointer, HdrSize);
    if (code == platform::MMSYSERR_NOERROR)
        code = service.midiInAddBuffer(FMIDIHandle, hdr->hdrPointer, HdrSize);
    FError = uint16_t(code);
    return code;
}

void TMidiInput::GiveBack(TMyMidiHdr* hdr) {
    // Refused: kept aside and offered again, so that no buffer is lost for good. (Room for
    // every buffer was reserved at Open.)
    if (Offer(hdr) != platform::MMSYSERR_NOERROR) FGiveBackLater.push_back(hdr);
}

void TMidiInput::RetryGiveBacks() {
    std::size_t kept = 0;
    for (TMyMidiHdr* hdr : FGiveBackLater)
        if (Offer(hdr) != platform::MMSYSERR_NOERROR) FGiveBackLater[kept++] = hdr;
    FGiveBackLater.resize(kept);
}

bool TMidiInput::IsReceiveHeader(const MIDIHDR* hdr) const {
    // Compares addresses only: a stale address is never dereferenced.
    return std::any_of(MidiHdrs.begin(), MidiHdrs.end(),
                       [hdr](const TMyMidiHdr* own) { return own->hdrPointer == hdr; });
}

std::unique_ptr<TMyMidiEvent> TMidiInput::GetMidiEvent() {
    if (FState != MidiInputState::misOpen || !PBuffer) return nullptr;
    RetryGiveBacks();
    TMidiBufferItem item;
    if (!RingPeek(PBuffer, item)) return nullptr;
    auto event = std::make_unique<TMyMidiEvent>();
    event->Time = item.timestamp;
    if (item.IsShort()) {
        event->ArrivalUs = item.arrivalUs;
        const auto packed = uint32_t(item.data);
        event->MidiMessage = ShortMessageStatus(packed);
        event->Data1 = ShortMessageData1(packed);
        event->Data2 = ShortMessageData2(packed);
    } else {
        MIDIHDR* hdr = item.sysex;
        event->MidiMessage = MIDI_BEGINSYSEX;
        // Never trust a count past the buffer.
        const uint32_t recorded =
            std::min<uint32_t>(std::min(hdr->dwBytesRecorded, hdr->dwBufferLength), UINT16_MAX);
        event->SetSysex(hdr->lpData, uint16_t(recorded));
        hdr->dwBytesRecorded = 0;
        // The event keeps its data even when the buffer cannot go back at once.
        GiveBack(TMyMidiHdr::FromHeader(hdr));
    }
    RingRemove(PBuffer);
    return event;
}

void TMidiInput::FlushQueue() {
    while (MessageCount() > 0)
        GetMidiEvent();
}

intptr_t TMidiInput::MidiInput(uint32_t msg, uintptr_t wParam, uintptr_t lParam) {
    switch (msg) {
    case WM_QUERYENDSESSION: return 1;
    case MM_MIM_DATA:
        if (FOnMIDIInput && FState == MidiInputState::misOpen && MessageCount() > 0) {
            const TNotifyEvent handler = FOnMIDIInput; // may be reassigned while it runs
            handler(this);
        }
        return 0;
    case WM_MIDI_OVERFLOW:
    case WM_MIDI_RINGOVERFLOW: {
        // Losses the transport reported come with their number, and so do a round's ring
        // overflows, merged by the window.
        if (FState == MidiInputState::misOpen) {
            if (msg == WM_MIDI_RINGOVERFLOW)
                FRingOverflows += wParam;
            else if (wParam != 0)
                FTransportLosses += wParam;
            else
                ++FRingOverflows;
        }
        // A long block the full ring refused comes back with the notice: give its buffer
        // back to the driver, or system-exclusive input would dry up.
        auto* hdr = reinterpret_cast<MIDIHDR*>(lParam);
        if (hdr && FState == MidiInputState::misOpen && IsReceiveHeader(hdr)) {
            hdr->dwBytesRecorded = 0;
            GiveBack(TMyMidiHdr::FromHeader(hdr));
        }
        if (FOnOverflow && FState == MidiInputState::misOpen) {
            const TNotifyEvent handler = FOnOverflow;
            handler(this);
        }
        return 0;
    }
    case MM_MIM_GONE:
        // The device went away: the port closes as by Close and says so.
        if (FState != MidiInputState::misOpen) return 0;
        try {
            Stop();
        } catch (...) {
        }
        try {
            Close();
        } catch (...) {
        }
        if (FOnDeviceGone) {
            const TNotifyEvent handler = FOnDeviceGone;
            handler(this);
        }
        return 0;
    default: return 0;
    }
}

} // namespace sonvedra
