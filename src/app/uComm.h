#pragma once
// The application's three MIDI ports (two inputs, one output) and the one road by which the
// windows transmit. Everything here runs on the UI thread; the main window is reached only
// through TMainView (MainView.h).
#include <QString>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/MainView.h"
#include "midi/CircBuf.h"

namespace sonvedra {

class TMidiInput;
class TMidiOutput;

// Port slots numbered from 1. An empty slot, or a number out of range, reads as null.
template <class T, int Count> class TPortSlots {
public:
    T* operator[](int n) const noexcept { return InRange(n) ? slots_[n - 1] : nullptr; }
    static constexpr bool InRange(int n) noexcept { return n >= 1 && n <= Count; }
    static constexpr int Size = Count;

private:
    friend struct TPortRegistryAccess;
    std::array<T*, Count> slots_{};
};

// The registry owns these objects for the whole run (created before the main window,
// destroyed after it).
extern TPortSlots<TMidiInput, 2> MidiInPorts;
extern TPortSlots<TMidiOutput, 1> MidiOutPorts;
// Set once at program end, before the port objects are freed: from then on nothing here
// touches the main window.
extern bool PortsShuttingDown;

// Settings of each input port object. The ring is as large as it may be: a JACK period of
// 256 frames brings a 100,000 msg/s flood's 533 messages at once, and a ring of 1024 overflowed
// whenever the UI thread was late by one period.
inline constexpr uint16_t InputCapacity = RingMaxCapacity;
inline constexpr uint16_t InputSysexBufferCount = 16;
inline constexpr uint16_t InputSysexBufferSize = 63999;
// The monitor's frame: what a flood changes on screen (the log, the counters) is redrawn at
// most this often (30 times a second), and an input's notices are handled at most once per
// frame, so that a flood wakes the UI thread once a frame, not once per message. The first
// message after a quiet spell is still handled at once, and a ring filling faster than the
// frame drains it is drained at once.
inline constexpr int MonitorFrameMs = 33;
inline constexpr std::chrono::milliseconds InputNoticePace{MonitorFrameMs};
// Settle delay after an open: a device gets this long before traffic. Tests set it to 0.
inline constexpr uint32_t DefaultPortSettleMs = 200;
extern uint32_t PortSettleMs;

// Unpaced, the inputs' notices are handled as they come (a round-trip measurement wants each
// reply at once); paced, as InputNoticePace says.
void SetInputsPaced(bool paced);
void CreateMidiInPort(uint8_t n);
void CreateMidiOutPort(uint8_t n);
void FreeMidiInPort(uint8_t n);
void FreeMidiOutPort(uint8_t n);
// Program start: input 1, input 2, output 1. Program end: raise PortsShuttingDown, then
// close and free input 1, input 2, output 1. A later CreatePorts starts a new run (tests).
void CreatePorts();
void FreePorts();

// One entry of a device list: what the user sees and the device it opens.
struct TDeviceEntry {
    QString Name;
    uint32_t DeviceID = 0;
};
using TDeviceEntries = std::vector<TDeviceEntry>;

void FillPortLists();
void FillMidiInLists();
void FillMidiOutList(uint8_t n);
// Input devices whose description cannot be read are left out (the others keep their own
// identifiers). A failure reading an output device ends the walk and is passed on.
void ListMidiInDevices(TDeviceEntries& list);
void ListMidiOutDevices(TDeviceEntries& list);

// Devices present now, asked of the service without touching a port (an open port cannot
// serve as the probe). A device gone since keeps its identifier but is left out.
void ListPresentMidiInDevices(TDeviceEntries& list);
void ListPresentMidiOutDevices(TDeviceEntries& list);
// Fills one device list afresh with the devices present now, as when it is opened, and
// selects the entry of `current` (a device identifier), or none when that device has gone.
// Runs no change handler.
void RefreshDeviceList(TPortKind list, std::optional<uint32_t> current);

// What the transport reported lost on each input (a JACK server's xruns), for the error LED.
QString TransportLossHint();

void OpenMidiIn(uint8_t n);
void CloseMidiIn(uint8_t n);
void OpenMidiOut(uint8_t n);
// A close refused because blocks are still playing cuts them and closes: the user is leaving
// that device, and a switch must not leave traffic going to it.
void CloseMidiOut(uint8_t n);
// Sets the device port n opens next; a refusal (unknown device, port open) keeps the
// previous one.
void SelectMidiInDevice(uint8_t n, uint32_t deviceId);
void SelectMidiOutDevice(uint8_t n, uint32_t deviceId);

// Transmits `count` bytes of `bytes` on output port `port`: a first byte F0 makes one
// system-exclusive block of all the bytes, anything else a short message of the first three
// (missing ones 0). Then lights the output LED, counts, refreshes the counters and, with
// `log`, writes the outgoing line. Does nothing while AppClosing is raised or when count is
// 0. A port that refuses (closed, empty slot, driver error) raises EMidiOutputError and
// nothing is shown or counted.
// With `due`, a short message leaves at that moment of the steady clock (at once when it has
// passed), and it is shown then: the LED, the count and the line (stamped with that moment)
// follow the wire, not the hand-over. Blocks ignore it.
using TDueTime = std::chrono::steady_clock::time_point;
// Who hands a paced message over: a withdrawal takes back one sender's messages.
enum class TPacedSender : uint8_t { Other, Clock, Continuous, Bulk };
void SendMidiMessage(uint8_t port, const uint8_t* bytes, uint16_t count, bool log,
                     std::optional<TDueTime> due = std::nullopt,
                     TPacedSender sender = TPacedSender::Other);

// The stop of a paced sender: its messages on output 1 due after `after` that have not left
// are taken back, and are neither shown nor counted; the other senders' go out as given.
// Returns the moment up to which its messages leave: `after`, or later when the output had
// already written some due after it (JACK: the cycle in progress), or the end of time when
// nothing could be taken back (a closed port). `sender` empty: every sender's (the close
// query), and what still leaves is shown at once.
TDueTime WithdrawPaced(std::optional<TPacedSender> sender, TDueTime after);

// How soon a paced run's first message may be due for output 1 to write it at its moment: on
// JACK two periods. A cycle writes only frames of its own, and the one holding a moment a
// period ahead may begin before the message is queued; it would then leave a few frames late,
// at the start of the next, and shorten the grid's first interval. The second period gives
// the sender a whole period to queue it. 0 where a message due now leaves at once. A grid
// that starts at the click plus this keeps its first intervals.
std::chrono::microseconds FirstDueLead();

// How far ahead of its moment a paced sender (the clock, continuous sending, the bulk sender)
// hands a message over: the UI thread may be held up this long, less one server period,
// without moving a message off its moment.
inline constexpr std::chrono::milliseconds SendAhead{40};
// Waits as WaitMs does until SendAhead before `due` (not at all when that has passed).
void WaitForHandOver(TDueTime due);

// Hexadecimal text ("F0 7E 7F", "$F0$43F7", "F07") to bytes, two digits per byte, the last
// group of an odd text alone. Leading and trailing blanks, every "$" and every space are
// ignored. Writes at most `bufferSize` bytes and sets `count` to the number written (an empty
// text leaves `count` alone). Returns false when it stopped early: at a group that is not
// hexadecimal (the bytes before it are kept) or when the buffer was full.
bool SysexTextToBytes(const QString& text, uint8_t* buffer, std::size_t bufferSize,
                      uint16_t& count);

} // namespace sonvedra
