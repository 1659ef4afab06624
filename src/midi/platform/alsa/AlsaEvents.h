#pragma once
// What the ALSA backend does with sequencer events and port records that needs no sequencer:
// events to MIDI bytes and back, which ports are offered, their names, which end on a cable.
#include <alsa/asoundlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "midi/platform/MidiBackend.h"

namespace sonvedra::platform::alsa {

// The most bytes one short event stands for: a 14-bit (N)RPN is four controller messages.
inline constexpr std::size_t kMaxEventBytes = 12;

// The MIDI bytes of a short event (no running status), into `out`; 0 for an event that carries
// no MIDI message (announcements, queue control, system exclusive, which has its own data).
std::size_t EventBytes(const snd_seq_event_t& ev, uint8_t (&out)[kMaxEventBytes]);

// One whole short message, status first, as a sequencer event (type and data only: source,
// destination and time are the sender's). Bytes with no event of their own (the undefined
// system statuses F4, F5, F9, FD) travel as raw data in a system-exclusive event, which the
// kernel's MIDI drivers write as they are. False for what is not one whole short message.
bool ShortMessageEvent(const uint8_t* data, std::size_t count, snd_seq_event_t& ev);

// What the walk of the sequencer's ports sees of one port.
struct PortRecord {
    int client = 0;
    int port = 0;
    std::string clientName;
    std::string portName;
    unsigned capability = 0; // SND_SEQ_PORT_CAP_*
    unsigned type = 0;       // SND_SEQ_PORT_TYPE_*
};

// Whether the port is offered as an input device (we read from it) or as an output device.
// The System client and our own are never offered, nor ports that refuse subscriptions.
bool OfferedAsInput(const PortRecord& port, int ownClient);
bool OfferedAsOutput(const PortRecord& port, int ownClient);

// The name shown and kept in the settings: "client:port" by name, never by the numbers the
// sequencer hands out afresh on every run.
std::string DisplayName(const PortRecord& port);

// The key that opens the port again: its address and its name, so that an address handed on
// to another port is not mistaken for it.
std::string PortKey(const PortRecord& port);
// Reads a key back; false when it is not one.
bool ParsePortKey(const std::string& key, int& client, int& port, std::string& name);

// The ports of one direction as the backend lists them, names made unique in list order (the
// first of equal names kept, the next ones "name #2", "name #3"...).
std::vector<BackendPort> ListPorts(const std::vector<PortRecord>& ports, int ownClient,
                                   bool inputs);

// A port that ends on a MIDI cable (an interface's DIN port, a USB device) is paced at a
// cable's rate; a program's or the kernel's own port (Midi Through, VirMIDI) is not.
bool EndsOnCable(const PortRecord& port);

// A cable's pace: 31,250 bit/s, 10 bits a byte, after a burst of kBurst bytes.
class CablePace {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double kBytesPerSecond = 3125.0;
    static constexpr double kBurst = 1024.0;
    // The moment `bytes` more may go, given what went before; counted as gone then.
    Clock::time_point Reserve(std::size_t bytes, Clock::time_point now);

private:
    double credit_ = kBurst;
    Clock::time_point last_{};
    bool started_ = false;
};

} // namespace sonvedra::platform::alsa
