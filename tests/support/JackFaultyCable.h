#pragma once
// A faulty MIDI cable as a JACK client, for tests, on the server JACK_DEFAULT_SERVER names:
// like JackCable, every event that reaches "in" leaves "out" in the same period, except where
// its fault strikes. Events are counted from 0 in the order they reach "in"; bytes likewise.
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

class JackFaultyCable {
public:
    JackFaultyCable(const std::string& clientName, CableFault fault);
    ~JackFaultyCable();
    JackFaultyCable(const JackFaultyCable&) = delete;
    JackFaultyCable& operator=(const JackFaultyCable&) = delete;

    // Empty when the client and its ports are up; else what failed.
    const std::string& Error() const;
    std::string InName() const;
    std::string OutName() const;
    // Events that reached "in", and times the fault struck.
    uint64_t Events() const;
    uint64_t Faults() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace sonvedra::testing
