#pragma once
// Optional for a BackendOutput: a backend that sends a long block in pieces implements this
// too, so that midiOutReset can cut the block being sent instead of waiting for all of it.
namespace sonvedra::platform {

class CancellableOutput {
public:
    virtual ~CancellableOutput() = default;
    // Called from another thread than the one in Send: makes a Send in progress return at its
    // next piece boundary, the rest of its block unsent. Has no effect on a later Send.
    virtual void CancelSend() noexcept = 0;
};

} // namespace sonvedra::platform
