#pragma once
// A raw MIDI transport under the service: it lists ports and moves bytes. DeviceService
// builds device numbering, buffer headers, system-exclusive assembly, time stamps and
// completion notices on top of it, the same way for every backend.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MidiService.h"

namespace sonvedra::platform {

struct BackendPort {
    std::string name; // shown to the user; stable from run to run (no volatile numbers)
    std::string key;  // what the backend needs to open this very port again
};

// Receives input from a backend's own thread. It never allocates, locks or blocks, so a
// backend may call it from a real-time thread.
class MidiInputSink {
public:
    virtual ~MidiInputSink() = default;
    // Raw MIDI bytes as they arrived: one or several messages, possibly a part of a long
    // system-exclusive message; calls are never concurrent for one open port.
    virtual void OnBytes(const uint8_t* data, std::size_t count) noexcept = 0;
};

class BackendInput {
public:
    virtual ~BackendInput() = default; // stops delivery: no OnBytes runs after it returns
};

class BackendOutput {
public:
    virtual ~BackendOutput() = default;
    // Sends whole messages (a short message, or a system-exclusive block of up to 65535
    // bytes). Returns MMSYSERR_NOERROR once every byte is on its way; may block its caller
    // for as long as pacing needs but never spins and never hangs when the server has gone;
    // returns an error code rather than dropping bytes silently. Called by one thread at a
    // time.
    virtual MMRESULT Send(const uint8_t* data, std::size_t count) = 0;
};

class MidiBackend {
public:
    virtual ~MidiBackend() = default;
    virtual std::string ApiName() const = 0;
    // Current ports, in a stable order. Names are unique within each list of this backend.
    virtual std::vector<BackendPort> Inputs() = 0;
    virtual std::vector<BackendPort> Outputs() = 0;
    // Opens a port by key; MMSYSERR_BADDEVICEID when it has gone, MMSYSERR_ALLOCATED when
    // it cannot be shared, another code for other failures.
    virtual MMRESULT OpenInput(const std::string& key, MidiInputSink& sink,
                               std::unique_ptr<BackendInput>& out) = 0;
    virtual MMRESULT OpenOutput(const std::string& key, std::unique_ptr<BackendOutput>& out) = 0;
};

} // namespace sonvedra::platform
