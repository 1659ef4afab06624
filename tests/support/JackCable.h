#pragma once
// A MIDI cable as a JACK client, for tests, on the server JACK_DEFAULT_SERVER names: every
// event that reaches its input port "in" leaves its output port "out" in the same period,
// unchanged, except where a fault given to it strikes. Events are counted from 0 in the order
// they reach "in"; bytes likewise.
#include <cstdint>
#include <memory>
#include <string>

namespace sonvedra::testing {

struct CableFault {
    enum Kind : uint8_t {
        None,
        DropEvery,  // drops event `at`, then one in `every`
        ChangeByte, // flips the lowest bit of the byte at offset `at` of the stream
        Swap,       // event `at` leaves after event `at` + 1
        Repeat,     // event `at` leaves twice
        // Counted among channel messages (events of one channel message) from `at` on, one
        // in `every`:
        DropChannel,   // dropped
        RepeatChannel, // left twice
        SwapChannel,   // left after the next channel message
        LateChannel,   // held back `length` periods, then left first in its period
        FlipLastData,  // the lowest bit of its last data byte flipped
        DropRun,       // `length` events in a row dropped from event `at`, again `every` later
        RepeatAny,     // event `at`, then one in `every`, of any kind, left twice
        CutSysex,      // of every `every`th block from `at`, the 5 data bytes before F7 cut
        SplitSysex,    // a block whole in one event leaves as two events
    };
    Kind kind = None;
    uint64_t at = 0;
    uint64_t every = 0;
    uint64_t length = 0;
    uint64_t times = 0; // strikes at most, 0 for no limit
};

// What a DropEvery or RepeatAny cable struck: whole messages, or pieces of a block sent in
// several events.
struct CableStrikes {
    uint64_t whole = 0, first = 0, middle = 0, last = 0;
};

class JackCable {
public:
    explicit JackCable(const std::string& clientName, CableFault fault = {});
    ~JackCable();
    JackCable(const JackCable&) = delete;
    JackCable& operator=(const JackCable&) = delete;

    // Empty when the client and its ports are up; else what failed.
    const std::string& Error() const;
    // Full JACK names of the two ports ("client:in", "client:out").
    std::string InName() const;
    std::string OutName() const;
    // Events written to "out" so far.
    uint64_t Passed() const;
    // Events that reached "in", and times the fault struck.
    uint64_t Events() const;
    uint64_t Faults() const;
    CableStrikes Strikes() const;
    // Asks the server for another period (for every client of it); false when refused.
    bool SetBufferSize(uint32_t frames);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace sonvedra::testing
