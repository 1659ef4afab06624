/*
 * Drives one MIDI output device through the platform service: choosing it while the port is
 * closed, opening it, sending short messages and sysex blocks, and closing it. Sysex completes
 * later: PutLong copies the bytes into a block listed in FInFlight, and the completion notice
 * comes back through the hidden window to MidiOutputDone, which frees the block. Sends and
 * selections report failure by throwing EMidiOutputError, while Open and the patch caching calls
 * return false and leave the code in FError. Blocks outlive Close, so their release depends on a
 * later notice or on the destructor.
 */
#include "MidiOut.h"

#include <algorithm>
#include <utility>

#include "PortFaults.h"
#include "PortKeep.h"

namespace sonvedra {

using platform::MIDIHDR;
using platform::MMRESULT;
using platform::Service;

namespace {

// Passed with each header call, so that prepare, send and unprepare state the same structure size.
constexpr uint32_t HdrSize = sizeof(MIDIHDR);

struct ErrorTextEntry {
    TOutputErrorKind kind;
    MMRESULT code;
    const char* text;
};

// Rows are matched on kind and code together, because one code reads differently by operation:
// MMSYSERR_INVALHANDLE has its own text for short, long and prepare failures. ekGeneral has no
// row, so those failures take the service's text.
constexpr ErrorTextEntry OutputErrorTable[] = {
    {ekShortMsg, platform::MMSYSERR_INVALHANDLE,
     "(Short Msg) The specified device handle is invalid."},
    {ekShortMsg, platform::MIDIERR_NOTREADY, "(Short Msg) The hardware is busy with other data."},
    {ekShortMsg, platform::MIDIERR_BADOPENMODE,
     "(Short Msg) The application sent a message without a status byte to a stream handle."},
    {ekLongMsg, platform::MMSYSERR_INVALHANDLE,
     "(Long Msg) The specified device handle is invalid."},
    {ekLongMsg, platform::MMSYSERR_INVALPARAM,
     "(Long Msg) The specified pointer or structure is invalid."},
    {ekLongMsg, platform::MIDIERR_UNPREPARED,
     "(Long Msg) The buffer pointed to by lpMidiOutHdr has not been prepared."},
    {ekLongMsg, platform::MIDIERR_NOTREADY, "(Long Msg) The hardware is busy with other data."},
    {ekPrepHeader, platform::MMSYSERR_INVALHANDLE,
     "(Prep Header) The specified device handle is invalid."},
    {ekPrepHeader, platform::MMSYSERR_NOMEM,
     "(Prep Header) The system is unable to allocate or lock memory."},
    {ekPrepHeader, platform::MMSYSERR_INVALPARAM,
     "(Prep Header) The specified address is invalid or the given stream buffer is greater "
     "than 64K."},
};

// A value past the end of the name table yields its decimal number, so the error message can still
// tell which technology was asked for.
std::string TechnologyName(OutPortTech tech) {
    const auto index = std::size_t(tech);
    return index < TechnologyNames.size() ? std::string(TechnologyNames[index])
                                          : std::to_string(index);
}

} // namespace

TMidiOutput::TMidiOutput(QObject* AOwner) : TMidiIO(AOwner) {
    // The window reaches the port through a cell that the port clears when it goes, so a
    // window that must outlive it (device that would not close) calls nothing.
    FWindowOwner = std::make_shared<TMidiOutput*>(this);
    FWindow = std::make_unique<TNoticeWindow>(
        [owner = FWindowOwner](uint32_t msg, uintptr_t wParam, uintptr_t lParam) -> intptr_t {
            // Read from the cell at each notice rather than captured as a pointer, so a notice
            // that arrives after the destructor has cleared the cell just returns 0.
            TMidiOutput* port = *owner;
            return port ? port->MidiOutputDone(msg, wParam, lParam) : 0;
        });
    DeviceCount();
}

// Works down three steps: an ordinary Close, then a reset and close whose codes are tested without
// throwing, then giving up on the device and leaving its memory allocated. Exceptions are
// swallowed because none may leave a destructor. Blocks are freed only once the device is closed.
TMidiOutput::~TMidiOutput() {
    if (FState == MidiOutputState::mosOpen) {
        try {
            Close();
        } catch (...) {
        }
    }
    if (FState == MidiOutputState::mosOpen) {
        // Blocks still queued keep a device from closing: take them back first.
        auto& service = Service();
        service.midiOutReset(FMIDIHandle);
        if (service.midiOutClose(FMIDIHandle) == platform::MMSYSERR_NOERROR) {
            FMIDIHandle = nullptr;
            FState = MidiOutputState::mosClosed;
        }
    }
    *FWindowOwner = nullptr;
    if (FState == MidiOutputState::mosOpen) {
        // The driver may still write into the blocks and post to the window: keep them.
        qWarning("MIDI output device %u would not close; its blocks stay allocated", FDeviceID);
        // release() gives up ownership, otherwise the member's own destruction would take the
        // window down right after the return below. That return also skips freeing the blocks and
        // PCtlInfo.
        KeepForRun(FWindow.release());
        KeepForRun(PCtlInfo);
        for (const auto& [hdr, block] : FInFlight)
            KeepForRun(block.hdr);
        return;
    }
    FWindow->DiscardPending(); // spilled notices are linked through the blocks' headers
    FreeBlocks();
    CtlInfoFree(PCtlInfo);
}

// Deletes the blocks without unpreparing them or waiting for notices, so the caller must first
// know that the driver no longer holds any.
void TMidiOutput::FreeBlocks() {
    for (const auto& [hdr, block] : FInFlight)
        delete block.hdr;
    FInFlight.clear();
}

// An empty result covers both a closed port and a refusal by the service. FError is left alone, so
// asking does not overwrite the outcome of the last send.
std::optional<int64_t> TMidiOutput::LastDepartureUs() const {
    if (FState != MidiOutputState::mosOpen || !FMIDIHandle) return std::nullopt;
    int64_t us = 0;
    if (Service().midiOutGetDepartureUs(FMIDIHandle, &us) != platform::MMSYSERR_NOERROR)
        return std::nullopt;
    return us;
}

// Zero stands for a closed port, a refused query and a negative reading alike: -5 from the service
// comes back as 0.
int64_t TMidiOutput::MinRoundTripUs() const {
    if (FState != MidiOutputState::mosOpen || !FMIDIHandle) return 0;
    int64_t us = 0;
    if (Service().midiOutGetMinRoundTripUs(FMIDIHandle, &us) != platform::MMSYSERR_NOERROR)
        return 0;
    return std::max<int64_t>(us, 0);
}

// Callers get the full count, while FNumDevs saturates at its 16-bit limit: 70000 devices would be
// kept as 65535, not wrapped to 4464.
uint32_t TMidiOutput::DeviceCount() {
    const uint32_t count = Service().midiOutGetNumDevs();
    FNumDevs = uint16_t(std::min<uint32_t>(count, UINT16_MAX));
    return count;
}

std::string TMidiOutput::OutputErrorText(MMRESULT code, TOutputErrorKind kind) {
    for (const auto& entry : OutputErrorTable)
        if (entry.kind == kind && entry.code == code) return entry.text;
    std::string text;
    if (Service().midiOutGetErrorText(code, &text) != platform::MMSYSERR_NOERROR)
        return "Specified error number is out of range";
    // One character short of the limit, which leaves room for a terminator in a buffer of that
    // length.
    if (text.size() >= platform::MAXERRORLENGTH) text.resize(platform::MAXERRORLENGTH - 1);
    return text;
}

// FError is set before the throw, so a handler can read the code from the port as well, even when
// Raise is called without Check.
void TMidiOutput::Raise(MMRESULT code, TOutputErrorKind kind) {
    FError = int32_t(code);
    throw EMidiOutputError(OutputErrorText(code, kind), code);
}

// Success is stored too, so a call that passes resets FError to zero.
void TMidiOutput::Check(MMRESULT code, TOutputErrorKind kind) {
    FError = int32_t(code);
    if (code != platform::MMSYSERR_NOERROR) Raise(code, kind);
}

void TMidiOutput::ReadCaps(uint32_t device, platform::MIDIOUTCAPS& caps) {
    Check(Service().midiOutGetDevCaps(device, &caps), ekGeneral);
}

// Lets the search loops skip a device that has vanished instead of ending the search. Any other
// failure still throws.
bool TMidiOutput::ReadPresentCaps(uint32_t device, platform::MIDIOUTCAPS& caps) {
    const MMRESULT code = Service().midiOutGetDevCaps(device, &caps);
    if (code == platform::MIDIERR_NODEVICE) return false; // gone since the count
    Check(code, ekGeneral);
    return true;
}

// The number is tested against a fresh count, with the mapper exempt because it lies outside the
// numbered devices. With two devices, 0, 1 and MIDI_MAPPER pass and 2 throws. The change event
// comes last, so its handler sees the complete new details.
void TMidiOutput::SetDeviceID(uint32_t Value) {
    if (FState == MidiOutputState::mosOpen)
        throw EMidiOutputError("Change to DeviceID while device was open");
    if (Value >= DeviceCount() && Value != platform::MIDI_MAPPER)
        throw EMidiOutputError("Invalid device ID");
    // Stored before the capabilities are read: a failed reading leaves the new number with
    // the previous device's details.
    FDeviceID = Value;
    platform::MIDIOUTCAPS caps;
    ReadCaps(Value, caps);
    FMID = caps.wMid;
    FPID = caps.wPid;
    FProductName = caps.szPname;
    FDriverVersion = caps.vDriverVersion;
    // Only the low byte counts, so 0x0102 is taken as 2; SetTechnology compares the same byte.
    FTechnology = OutPortTech(uint8_t(caps.wTechnology & 0xFF));
    FVoices = caps.wVoices;
    FNotes = caps.wNotes;
    FChannelMask = caps.wChannelMask;
    FSupport = int32_t(caps.dwSupport);
    if (FOnDeviceChanged) FOnDeviceChanged(this);
}

// Selects by exact name. Where several devices share it, the first match wins, and the mapper is
// asked before the numbered devices.
void TMidiOutput::SetProductName(const std::string& Value) {
    if (FState == MidiOutputState::mosOpen)
        throw EMidiOutputError("Change to ProductName while device was open");
    const uint32_t count = DeviceCount();
    // The mapper (device -1) first, then every device; without a match `i` is the count.
    uint32_t i = count;
    // A signed 64-bit counter lets the loop start at -1 and still compare correctly with an
    // unsigned count: two devices give -1, 0, 1. A 32-bit unsigned comparison would turn -1 into
    // the largest value and end the loop at once.
    for (int64_t k = -1; k < int64_t(count); ++k) {
        platform::MIDIOUTCAPS caps;
        if (!ReadPresentCaps(uint32_t(k), caps)) continue;
        if (caps.szPname == Value) {
            FProductName = Value;
            i = uint32_t(k);
            break;
        }
    }
    if (FProductName != Value)
        throw EMidiOutputError("MIDI output Device " + Value + " not installed");
    // Reads the capabilities again, which brings the remaining details in line with the name and
    // fires the change event.
    SetDeviceID(i);
}

// Searches like SetProductName, so it settles on the first device of the wanted technology, even
// if the current device already has it.
void TMidiOutput::SetTechnology(OutPortTech Value) {
    if (FState == MidiOutputState::mosOpen)
        throw EMidiOutputError("Change to Product Technology while device was open");
    const uint32_t count = DeviceCount();
    uint32_t i = count;
    for (int64_t k = -1; k < int64_t(count); ++k) {
        platform::MIDIOUTCAPS caps;
        if (!ReadPresentCaps(uint32_t(k), caps)) continue;
        if (uint8_t(caps.wTechnology & 0xFF) == uint8_t(Value)) {
            FTechnology = Value;
            i = uint32_t(k);
            break;
        }
    }
    if (FTechnology != Value)
        throw EMidiOutputError("MIDI output technology " + TechnologyName(Value) +
                               " not installed");
    SetDeviceID(i);
}

// Opening a port that is already open returns false and leaves the running connection untouched.
bool TMidiOutput::Open() {
    if (FState == MidiOutputState::mosOpen) {
        FError = int32_t(platform::MMSYSERR_ALLOCATED);
        return false;
    }
    // The control record survives Close and is reused by the next Open; a failed open or the
    // destructor frees it.
    if (!PCtlInfo) {
        PCtlInfo = TakeSimulatedBlockFailure() ? nullptr : CtlInfoCreate();
        if (!PCtlInfo) {
            FError = int32_t(platform::MMSYSERR_NOMEM);
            return false;
        }
    }
    PCtlInfo->hWindow = FWindow.get();
    // Received in a local, so a failed open leaves FMIDIHandle and FState as they were.
    platform::HMIDIOUT handle = nullptr;
    FError = int32_t(Service().midiOutOpen(&handle, FDeviceID, &DriverCallback,
                                           reinterpret_cast<platform::DWORD_PTR>(PCtlInfo),
                                           platform::CALLBACK_FUNCTION));
    if (FError != 0) {
        CtlInfoFree(PCtlInfo);
        PCtlInfo = nullptr;
        return false;
    }
    FMIDIHandle = handle;
    FState = MidiOutputState::mosOpen;
    return true;
}

// On a port that is not open this returns false but still sets the state to closed, which
// ChangeDevice relies on for a port in any other state. Listed blocks are not freed here.
bool TMidiOutput::Close() {
    if (FState != MidiOutputState::mosOpen) {
        FMIDIHandle = nullptr;
        FState = MidiOutputState::mosClosed;
        return false;
    }
    // On failure the port stays open with its handle.
    if (FUseFullReset) Check(Service().midiOutReset(FMIDIHandle), ekGeneral);
    Check(Service().midiOutClose(FMIDIHandle), ekGeneral);
    FMIDIHandle = nullptr;
    FState = MidiOutputState::mosClosed;
    return true;
}

// False does not always mean failure: it is also the result when no opening was asked for. Errors
// from closing or selecting come out as exceptions, and after one from SetDeviceID the port stays
// closed.
bool TMidiOutput::ChangeDevice(uint32_t NewDeviceID, bool OpenAfterChange) {
    if (FState != MidiOutputState::mosClosed) Close();
    if (FState != MidiOutputState::mosClosed) return false;
    SetDeviceID(NewDeviceID);
    return OpenAfterChange ? Open() : false;
}

// The closed-port error is thrown directly, not through Raise, so FError keeps its earlier value
// in that case.
void TMidiOutput::PutShort(uint8_t MidiMessage, uint8_t Data1, uint8_t Data2) {
    if (FState != MidiOutputState::mosOpen)
        throw EMidiOutputError("(Short Msg) Device not opened.", platform::MMSYSERR_INVALHANDLE);
    Check(Service().midiOutShortMsg(FMIDIHandle, PackShortMessage(MidiMessage, Data1, Data2)),
          ekShortMsg);
}

// Same as PutShort, except that the service also receives the time at which the message is due.
void TMidiOutput::PutShortAt(uint8_t MidiMessage, uint8_t Data1, uint8_t Data2,
                             std::chrono::steady_clock::time_point Due) {
    if (FState != MidiOutputState::mosOpen)
        throw EMidiOutputError("(Short Msg) Device not opened.", platform::MMSYSERR_INVALHANDLE);
    Check(
        Service().midiOutShortMsgAt(FMIDIHandle, PackShortMessage(MidiMessage, Data1, Data2), Due),
        ekShortMsg);
}

// Passes the service's answer back through `left`; a closed port or a refusal gives an empty
// result, and FError stays unchanged.
std::optional<std::chrono::steady_clock::time_point>
TMidiOutput::Withdraw(std::chrono::steady_clock::time_point After) {
    if (FState != MidiOutputState::mosOpen || !FMIDIHandle) return std::nullopt;
    std::chrono::steady_clock::time_point left{};
    if (Service().midiOutWithdraw(FMIDIHandle, After, &left) != platform::MMSYSERR_NOERROR)
        return std::nullopt;
    return left;
}

// The bytes are copied, so the caller may reuse its buffer on return. A normal return means only
// that the driver accepted the block; a later sending failure surfaces in MidiOutputDone.
void TMidiOutput::PutLong(const uint8_t* TheSysex, uint16_t msgLength) {
    if (FState != MidiOutputState::mosOpen)
        throw EMidiOutputError("(Long Msg) Device not opened.", platform::MMSYSERR_INVALHANDLE);
    // An empty block has no header to send.
    if (msgLength == 0 || !TheSysex) Raise(platform::MMSYSERR_INVALPARAM, ekLongMsg);
    auto block = std::make_unique<TMyMidiHdr>(TakeSimulatedBlockFailure() ? 0 : msgLength);
    if (!block->IsValid()) Raise(platform::MMSYSERR_NOMEM, ekPrepHeader);
    std::copy_n(TheSysex, msgLength, block->sysexPointer);
    MIDIHDR* hdr = block->hdrPointer;
    hdr->dwUser = reinterpret_cast<platform::DWORD_PTR>(block.get());

    // Listed before the driver sees it; a failed block is released at once, since no
    // completion will come for it.
    FInFlight.emplace(hdr, InFlightBlock{block.get(), FMIDIHandle});
    auto& service = Service();
    MMRESULT code = service.midiOutPrepareHeader(FMIDIHandle, hdr, HdrSize);
    TOutputErrorKind kind = ekPrepHeader;
    if (code == platform::MMSYSERR_NOERROR) {
        code = service.midiOutLongMsg(FMIDIHandle, hdr, HdrSize);
        kind = ekLongMsg;
        // Preparing succeeded but sending did not, so the preparation is undone before the block's
        // memory goes.
        if (code != platform::MMSYSERR_NOERROR)
            service.midiOutUnprepareHeader(FMIDIHandle, hdr, HdrSize);
    }
    if (code != platform::MMSYSERR_NOERROR) {
        // Must precede the throw: unwinding deletes the block through its unique_ptr, and an entry
        // left behind would make the destructor delete it a second time.
        FInFlight.erase(hdr);
        Raise(code, kind);
    }
    FError = 0;
    block.release(); // now owned through FInFlight until its completion
}

// The Sysex pointer alone decides the route. An event with a pointer but zero length therefore
// goes to PutLong and raises MMSYSERR_INVALPARAM.
void TMidiOutput::PutMidiEvent(const TMyMidiEvent& theEvent) {
    if (FState != MidiOutputState::mosOpen)
        throw EMidiOutputError("MIDI Output device not open", platform::MMSYSERR_INVALHANDLE);
    if (theEvent.Sysex)
        PutLong(theEvent.Sysex, theEvent.SysexLength);
    else
        PutShort(theEvent.MidiMessage, theEvent.Data1, theEvent.Data2);
}

void TMidiOutput::NoteOn(uint8_t Channel, uint8_t Note, uint8_t Dynamics) {
    PutShort(ChannelStatus(MIDI_NOTEON, Channel), Note, Dynamics);
}

void TMidiOutput::NoteOff(uint8_t Channel, uint8_t Note, uint8_t Dynamics) {
    PutShort(ChannelStatus(MIDI_NOTEOFF, Channel), Note, Dynamics);
}

void TMidiOutput::NoteAftertouch(uint8_t Channel, uint8_t Note, uint8_t NewDynamics) {
    PutShort(ChannelStatus(MIDI_KEYAFTERTOUCH, Channel), Note, NewDynamics);
}

void TMidiOutput::ControllerChange(uint8_t Channel, uint8_t NewController, uint8_t Value) {
    PutShort(ChannelStatus(MIDI_CONTROLCHANGE, Channel), NewController, Value);
}

// The message carries a single data byte, so the second is sent as 0; ChannelAftertouch does
// likewise.
void TMidiOutput::ProgramChange(uint8_t Channel, uint8_t NewProgram) {
    PutShort(ChannelStatus(MIDI_PROGRAMCHANGE, Channel), NewProgram, 0);
}

// The enumerator's value is the program number itself, with no offset added.
void TMidiOutput::ChangeInstrument(uint8_t Channel, TGMInstrumentPatch NewInstrument) {
    ProgramChange(Channel, uint8_t(NewInstrument));
}

void TMidiOutput::ChannelAftertouch(uint8_t Channel, uint8_t NewDynamics) {
    PutShort(ChannelStatus(MIDI_CHANAFTERTOUCH, Channel), NewDynamics, 0);
}

// Left goes in the low 16 bits and right in the high 16: 0x4000 and 0x8000 pack to 0x80004000.
// Without stereo control Right is ignored and Left fills both halves. The call addresses the
// device by number, so no open port is checked for.
void TMidiOutput::SetVolume(uint16_t Left, uint16_t Right) {
    if (!SupportsStereoVolumeControl()) Right = Left;
    Check(Service().midiOutSetVolume(FDeviceID, uint32_t(Left) | (uint32_t(Right) << 16)),
          ekGeneral);
}

// Undoes the packing of SetVolume: 0x80004000 gives Left 0x4000 and Right 0x8000. A device without
// stereo control reports Left for both.
void TMidiOutput::GetVolume(uint16_t& Left, uint16_t& Right) {
    uint32_t volume = 0;
    Check(Service().midiOutGetVolume(FDeviceID, &volume), ekGeneral);
    Left = uint16_t(volume & 0xFFFF);
    Right = SupportsStereoVolumeControl() ? uint16_t(volume >> 16) : Left;
}

void TMidiOutput::GetVolume(uint16_t& MonoVolume) { MonoVolume = GetVolume(); }

// The mono reading is the left channel, even on a stereo device.
uint16_t TMidiOutput::GetVolume() {
    uint16_t left = 0;
    uint16_t right = 0;
    GetVolume(left, right);
    return left;
}

// Unlike the volume calls this uses the open handle, and a refusal comes back as false with its
// code in FError instead of an exception.
bool TMidiOutput::CachePatches(uint32_t Bank, TKeyPatchArray& PatchArray, uint8_t OperationFlag) {
    FError =
        int32_t(Service().midiOutCachePatches(FMIDIHandle, Bank, PatchArray.data(), OperationFlag));
    return FError == 0;
}

bool TMidiOutput::CacheDrumPatches(uint32_t Patch, TKeyPatchArray& KeyArray,
                                   uint8_t OperationFlag) {
    FError = int32_t(
        Service().midiOutCacheDrumPatches(FMIDIHandle, Patch, KeyArray.data(), OperationFlag));
    return FError == 0;
}

// Both arguments are sign-extended to pointer width, so -1 arrives with all bits set. The
// service's result is returned as it is, without touching FError or throwing.
int32_t TMidiOutput::DriverMidiMessage(uint32_t Msg, int32_t dw1, int32_t dw2) {
    return int32_t(Service().midiOutMessage(FDeviceID, Msg, platform::DWORD_PTR(intptr_t(dw1)),
                                            platform::DWORD_PTR(intptr_t(dw2))));
}

// Receives the hidden window's notices: a departed device closes the port, and a completed block
// is looked up by header address, unlisted, unprepared where possible and deleted. Other messages
// return 0.
intptr_t TMidiOutput::MidiOutputDone(uint32_t msg, uintptr_t wParam, uintptr_t lParam) {
    if (msg == MM_MOM_GONE) {
        // The device went away (its blocks came back before this notice): the port closes
        // as by Close, cutting anything sent since, and says so.
        if (FState != MidiOutputState::mosOpen) return 0;
        try {
            Close();
        } catch (...) {
            // A first Close that failed may have been held up by queued blocks, so the device is
            // reset before the second try. If that fails too, the port stays open, yet the handler
            // below is still told.
            Service().midiOutReset(FMIDIHandle);
            try {
                Close();
            } catch (...) {
            }
        }
        if (FOnDeviceGone) {
            const TNotifyEvent handler = FOnDeviceGone;
            handler(this);
        }
        return 0;
    }
    if (msg != MM_MOM_DONE) return 0;
    // Only a block of ours, once: a stale or repeated notice finds nothing.
    const auto found = FInFlight.find(reinterpret_cast<const MIDIHDR*>(lParam));
    if (found == FInFlight.end()) return 0;
    // Copied out because erasing the entry invalidates the iterator, while the block and its
    // device are still needed below.
    const InFlightBlock block = found->second;
    FInFlight.erase(found);
    // Unprepared only while the device it went to is still open (a closed device holds
    // nothing); the result does not matter.
    if (FMIDIHandle && FMIDIHandle == block.device)
        Service().midiOutUnprepareHeader(FMIDIHandle, block.hdr->hdrPointer, HdrSize);
    delete block.hdr;
    // Runs after the block has left the list and before a failure is raised, so the handler hears
    // of failed blocks too.
    if (FOnMidiOutput) {
        const TNotifyEvent handler = FOnMidiOutput; // may be reassigned while it runs
        handler(this);
    }
    // A block the driver could not send: its failure is the port's, as a send's would be, and
    // is raised like one, here where it became known (the window's handler is the boundary).
    if (const auto code = MMRESULT(wParam); code != platform::MMSYSERR_NOERROR)
        Raise(code, ekLongMsg);
    return 0;
}

} // namespace sonvedra
