#pragma once
// Pieces shared by the RtMidi backends that need no RtMidi or ALSA type: port naming and
// pacing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "midi/platform/MidiBackend.h"

namespace sonvedra::platform::rtm {

// The client name our RtMidi objects and helper clients carry, so that our own ports can be
// recognised (and left out of the lists).
inline constexpr const char* kClientName = "Sonvedra";

// Largest block a port accepts in one Send.
inline constexpr std::size_t kMaxBlock = 65535;

// RtMidi's ALSA port names end in " client:port", numbers the sequencer hands out afresh on
// every run. Returns the name without them (unchanged when there are none).
std::string StripAlsaAddress(const std::string& rawName);
// Reads the " client:port" ending; false when there is none.
bool ParseAlsaAddress(const std::string& rawName, int* client, int* port);

// Makes names unique within one list, keeping the first of equal names as it is and calling
// the next ones "name #2", "name #3"... (never a name that is already in the list).
void MakeNamesUnique(std::vector<BackendPort>& ports);

// Byte pacing at a fixed rate with a burst allowance, for ports that end on a MIDI cable.
class WirePacer {
public:
    using Clock = std::chrono::steady_clock;
    // A MIDI cable carries 31250 bit/s, 10 bits per byte.
    static constexpr double kMidiCableBytesPerSecond = 3125.0;

    explicit WirePacer(double bytesPerSecond = kMidiCableBytesPerSecond,
                       double burstBytes = 1024.0);
    // The moment `bytes` more may go, given what went before; updates the account as if they
    // went then.
    Clock::time_point Reserve(std::size_t bytes, Clock::time_point now);

private:
    double rate_;
    double burst_;
    double credit_;
    Clock::time_point last_{};
    bool started_ = false;
};

} // namespace sonvedra::platform::rtm
