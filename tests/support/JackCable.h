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
    };
    Kind kind = None;
    uint64_t at = 0;
    uint64_t every = 0;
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

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace sonvedra::testing
