#pragma once
// What the application services need from the main window, and nothing more. The port
// registry and the transmission service write the window only through this interface, so
// they stay free of widgets and can be tested with a fake window.
#include <QString>
#include <cstdint>

namespace sonvedra {

class TMidiInput;
class TMidiOutput;

// The three device lists, and the three port labels beside them.
enum class TPortKind : uint8_t { MidiIn1, MidiIn2, MidiOut };

class TMainView {
public:
    virtual ~TMainView() = default;

    // Device lists (cbMIDIIn1, cbMIDIIn2, cbMIDIOut). None of these runs the list's change
    // handler. An entry remembers the identifier of the device it names, so that choosing it
    // opens that very device.
    virtual void ClearDeviceList(TPortKind list) = 0; // entries and shown text
    virtual void AddDevice(TPortKind list, const QString& name, uint32_t deviceId) = 0;
    virtual void SelectDeviceEntry(TPortKind list, int index) = 0; // -1: no selection
    // The wait cursor while the devices are listed.
    virtual void ShowBusyCursor(bool busy) = 0;

    // A notice written straight into the log: no line limit, no time stamp, written even
    // when logging is switched off.
    virtual void AppendLogNotice(const QString& text) = 0;

    // Port labels (shMidiIn1, shMidiIn2, shMidiOut): both colours lime when `open`, else red.
    virtual void SetPortColour(TPortKind label, bool open) = 0;
    virtual void SetPortHint(TPortKind label, const QString& hint) = 0;

    // Feedback of one transmission: light the output LED (it goes off by itself about 100 ms
    // after the first of a burst), refresh the counters, write the outgoing line.
    virtual void MidiOutActivity() = 0;
    virtual void GUI_Refresh() = 0;
    virtual void Log_Add_MidiOutEvent(const QString& bytesText) = 0;
    // The line of a message that left at `steadyUs` (the steady clock, in microseconds):
    // stamped with that moment.
    virtual void Log_Add_MidiOutEventAt(const QString& bytesText, int64_t steadyUs) {
        (void)steadyUs;
        Log_Add_MidiOutEvent(bytesText);
    }

    // Port events, attached when the lists are filled. They run from the event loop and
    // must not throw: a failure inside is dropped at their entry.
    virtual void MidiIn1MidiInput(TMidiInput& port) noexcept = 0;
    virtual void MidiIn2MidiInput(TMidiInput& port) noexcept = 0;
    virtual void MidiIn1Overflow(TMidiInput& port) noexcept = 0;
    virtual void MidiIn2Overflow(TMidiInput& port) noexcept = 0;
    virtual void MidiOutMidiOutput(TMidiOutput& port) noexcept = 0;
};

// The window the services write to; none while no main window exists (then they write
// nothing). The main window registers itself for its lifetime.
TMainView* MainView() noexcept;
void SetMainView(TMainView* view) noexcept;

} // namespace sonvedra
