#pragma once
// A thin hold on RtMidi's input and output objects, so that no RtMidi type leaves its .cpp:
// every RtMidi error becomes a result code (nothing is printed, nothing is thrown).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "midi/platform/MidiBackend.h"

namespace sonvedra::platform::rtm {

enum class Api { Alsa, CoreMidi, WinMM };

// One RtMidi input object: one client of the MIDI service with at most one port. Input is
// delivered straight from RtMidi's thread to the sink, byte vectors as RtMidi assembled them;
// nothing is filtered (system exclusive, clock and active sensing pass).
class RtInput : public BackendInput {
public:
    // The client is created at once, as `clientName` (kClientName when empty); nullptr and a
    // code when that fails.
    static std::unique_ptr<RtInput> Create(Api api, MidiInputSink& sink, MMRESULT* code,
                                           const std::string& clientName = {});
    // Closes the port and the client; RtMidi's thread has ended when it returns.
    ~RtInput() override;

    unsigned Count();
    std::string Name(unsigned index); // "" when there is no such port
    MMRESULT Open(unsigned index, const std::string& portName);

    struct Impl;

private:
    explicit RtInput(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

class RtOutput {
public:
    static std::unique_ptr<RtOutput> Create(Api api, MMRESULT* code,
                                            const std::string& clientName = {});
    ~RtOutput();

    unsigned Count();
    std::string Name(unsigned index);
    MMRESULT Open(unsigned index, const std::string& portName);
    // One sendMessage: the caller sizes and paces the pieces for the API.
    MMRESULT Send(const uint8_t* data, std::size_t count);

    struct Impl;

private:
    explicit RtOutput(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace sonvedra::platform::rtm
