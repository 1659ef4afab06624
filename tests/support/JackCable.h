#pragma once
// A MIDI cable as a JACK client, for tests, on the server JACK_DEFAULT_SERVER names: every
// event that reaches its input port "in" leaves its output port "out" in the same period,
// unchanged.
#include <cstdint>
#include <memory>
#include <string>

namespace sonvedra::testing {

class JackCable {
public:
    explicit JackCable(const std::string& clientName);
    ~JackCable();
    JackCable(const JackCable&) = delete;
    JackCable& operator=(const JackCable&) = delete;

    // Empty when the client and its ports are up; else what failed.
    const std::string& Error() const;
    // Full JACK names of the two ports ("client:in", "client:out").
    std::string InName() const;
    std::string OutName() const;
    // Events passed through so far.
    uint64_t Passed() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace sonvedra::testing
