#pragma once
// A raw MIDI transport under the service: it lists ports and moves bytes. DeviceService
// builds device numbering, buffer headers, system-exclusive assembly, time stamps and
// completion notices on top of it, the same way for every backend.
#include <chrono>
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
    // They arrived now.
    virtual void OnBytes(const uint8_t* data, std::size_t count) noexcept = 0;
    // They arrived at `when`, for a backend that knows (JACK: the moment of their frame, which
    // may lie up to a period after the call).
    virtual void OnBytesAt(const uint8_t* data, std::size_t count,
                           std::chrono::steady_clock::time_point when) noexcept {
        (void)when;
        OnBytes(data, count);
    }
    // The transport lost input it will never deliver (a JACK server's xrun, events its
    // buffer dropped): `count` losses since the last report. Same thread as OnBytes.
    virtual void OnLoss(uint32_t count) noexcept { (void)count; }
};

class BackendInput {
public:
    virtual ~BackendInput() = default; // stops delivery: no OnBytes runs after it returns
    // True once the port's source has gone for good (its server ended, the port it listens
    // to went away or was disconnected): nothing more will arrive. Asked now and then from a
    // thread of the service; never blocks.
    virtual bool Gone() { return false; }
};

class BackendOutput {
public:
    virtual ~BackendOutput() = default;
    // Sends whole messages (a short message, or a system-exclusive block of up to 65535
    // bytes). Returns MMSYSERR_NOERROR once every byte is on its way; may block its caller
    // for as long as pacing or a full queue needs but never spins and never hangs when the
    // server has gone; returns an error code rather than dropping bytes silently. A block is
    // handed over in pieces with a look at the cancel flag between them. Called by one
    // thread at a time.
    virtual MMRESULT Send(const uint8_t* data, std::size_t count) = 0;
    // True for a backend that writes a message at the moment it is due (JACK: at its frame).
    // For the others the service holds a due message back until its moment, then Sends it.
    virtual bool WritesAtDueTime() const { return false; }
    // As Send, the message to be written at `due`, or at the first chance when that has
    // passed. Called only when WritesAtDueTime.
    virtual MMRESULT SendAt(const uint8_t* data, std::size_t count,
                            std::chrono::steady_clock::time_point due) {
        (void)due;
        return Send(data, count);
    }
    // For a backend that queues: returns once everything Send took has left the port (or on a
    // cancel, or when the destination has gone). Same thread as Send.
    virtual MMRESULT Drain() { return MMSYSERR_NOERROR; }
    // For a backend that queues and writes on its own thread: when the bytes of the last Send
    // were written to the port, in microseconds of the steady clock; 0 while they wait. -1
    // for a backend whose Send hands the bytes on at once (the service dates them itself).
    // From any thread, also during a Send; never blocks.
    virtual int64_t LastDepartureUs() noexcept { return -1; }
    // For a backend that writes at the due time: what SendAt handed over due after `after`
    // and not yet written is taken back (a stop, a close, a reset), what is due until then
    // still leaves. Returns the due time of the last dated message that did leave, which may
    // lie past `after` (JACK: the cycle in progress had written it already); the epoch when
    // it cannot tell. Never while a Send runs; may wait up to one cycle of the server, and
    // never longer than a bounded moment.
    virtual std::chrono::steady_clock::time_point
    Withdraw(std::chrono::steady_clock::time_point after) noexcept {
        (void)after;
        return {};
    }
    // The shortest round trip the transport allows from this port back to an input of ours,
    // in microseconds (JACK: one period); 0 when it sets none.
    virtual int64_t MinRoundTripUs() noexcept { return 0; }
    // From another thread than Send's: makes a Send or Drain in progress return at its next
    // piece boundary, the rest of its block unsent. Has no effect on a later Send.
    virtual void CancelSend() noexcept = 0;
    // True once the destination has gone for good (its server ended, the port went away or
    // was disconnected): what is sent is lost. Asked now and then from a thread of the
    // service; never blocks.
    virtual bool Gone() { return false; }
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
