#pragma once
// One MIDI event, and the base class of the two port classes.
#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>

#include "MidiCons.h"
#include "MidiDefs.h"

namespace sonvedra {

// Now on the steady clock in µs, the scale of TMyMidiEvent::ArrivalUs.
inline int64_t SteadyNowUs() noexcept {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// A short message, or a system-exclusive block that the event owns.
class TMyMidiEvent {
public:
    uint8_t MidiMessage = 0;
    uint8_t Data1 = 0;
    uint8_t Data2 = 0;
    int32_t Time = 0;      // ms since the input was started
    int64_t ArrivalUs = 0; // short message: its arrival on the steady clock in µs, 0 unknown
    uint16_t SysexLength = 0;
    uint8_t* Sysex = nullptr; // owned; allocated with new[] for this event alone

    TMyMidiEvent() = default;
    ~TMyMidiEvent() { delete[] Sysex; }
    TMyMidiEvent(const TMyMidiEvent&) = delete;
    TMyMidiEvent& operator=(const TMyMidiEvent&) = delete;

    bool IsSysex() const { return Sysex != nullptr; }
    // Replaces the block with a copy of `length` bytes (none when length is 0).
    void SetSysex(const uint8_t* bytes, uint16_t length);
};

// Base of TMidiInput and TMidiOutput; the QObject parent stands in for the owner.
class TMidiIO : public QObject {
    Q_OBJECT
public:
    explicit TMidiIO(QObject* owner = nullptr) : QObject(owner) {}
    ~TMidiIO() override = default;
    virtual uint32_t DeviceCount() = 0;
};

// The ports' events; an empty function is "not assigned".
using TNotifyEvent = std::function<void(TMidiIO* Sender)>;

} // namespace sonvedra
