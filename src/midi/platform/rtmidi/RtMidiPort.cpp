/*
 * Turns RtMidi's two ways of failing, exceptions and its error callback, into MMRESULT codes for
 * one input and one output class. Create builds the RtMidi object under Trapped, because no
 * callback exists yet, then installs ErrorCount as the callback. From then on the port calls run
 * through RtMidiResult, which compares the number of reports before and after. Received bytes take
 * their own path: RtMidi calls DeliverInput, which hands them to the sink. Both classes share the
 * port helpers, and their destructors end in ClosePort.
 */
#include "RtMidiPort.h"

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <new>
#include <utility>

#include "RtMidiCommon.h"

namespace sonvedra::platform::rtm {

namespace {

RtMidi::Api ToRtMidi(Api api) {
    switch (api) {
    case Api::Alsa: return RtMidi::LINUX_ALSA;
    case Api::CoreMidi: return RtMidi::MACOSX_CORE;
    case Api::WinMM: return RtMidi::WINDOWS_MM;
    }
    // Reached only by a value outside the enum; RtMidi then picks an API itself.
    return RtMidi::UNSPECIFIED;
}

// Counts what RtMidi reports. Installed right after construction: without it RtMidi prints
// warnings and throws on errors.
struct ErrorCount {
    // Compared for inequality only, so wrapping round to 0 does no harm.
    std::atomic<unsigned> reports{0};
    std::atomic<int> lastType{RtMidiError::UNSPECIFIED};

    static void Callback(RtMidiError::Type type, const std::string&, void* user) {
        auto* self = static_cast<ErrorCount*>(user);
        // The type goes in before the count is released: a caller that sees the new count also
        // sees this type or a later one, even when RtMidi reports from its input thread.
        self->lastType.store(type, std::memory_order_relaxed);
        self->reports.fetch_add(1, std::memory_order_release);
    }
};

// Types without their own case, warnings included, become MMSYSERR_ERROR, so a call that merely
// warns comes back as failed.
MMRESULT CodeOf(RtMidiError::Type type) {
    switch (type) {
    case RtMidiError::MEMORY_ERROR: return MMSYSERR_NOMEM;
    case RtMidiError::INVALID_DEVICE:
    case RtMidiError::NO_DEVICES_FOUND: return MMSYSERR_BADDEVICEID;
    case RtMidiError::INVALID_PARAMETER: return MMSYSERR_INVALPARAM;
    default: return MMSYSERR_ERROR;
    }
}

// Runs `call` and turns what it throws into a code.
template <typename F> MMRESULT Trapped(F&& call) {
    // RtMidiError and bad_alloc both derive from std::exception, so their handlers must stand
    // before the general one or their own codes would be lost.
    try {
        call();
    } catch (const RtMidiError& e) {
        return CodeOf(e.getType());
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    } catch (const std::exception&) {
        return MMSYSERR_ERROR;
    }
    return MMSYSERR_NOERROR;
}

// Runs one RtMidi call and turns whatever it reported or threw into a code.
template <typename F> MMRESULT RtMidiResult(ErrorCount& errors, F&& call) {
    const unsigned before = errors.reports.load(std::memory_order_acquire);
    const MMRESULT thrown = Trapped(std::forward<F>(call));
    // An exception takes precedence over a report made during the same call.
    if (thrown != MMSYSERR_NOERROR) return thrown;
    // With 4 reports before and 5 after, the last being INVALID_PARAMETER, the result is
    // MMSYSERR_INVALPARAM. A report from the input thread during the call counts too.
    if (errors.reports.load(std::memory_order_acquire) != before)
        return CodeOf(
            static_cast<RtMidiError::Type>(errors.lastType.load(std::memory_order_relaxed)));
    return MMSYSERR_NOERROR;
}

void DeliverInput(double, std::vector<unsigned char>* message, void* user) {
    if (message == nullptr || message->empty()) return;
    // The pointer leads into RtMidi's vector: a sink that keeps the bytes must copy them before it
    // returns.
    static_cast<MidiInputSink*>(user)->OnBytes(message->data(), message->size());
}

// Writes `*code` on success as well as on failure, so `code` must not be null. A constructor that
// throws leaves the result null.
template <typename Object>
std::unique_ptr<Object> Construct(Api api, const std::string& clientName, MMRESULT* code) {
    std::unique_ptr<Object> object;
    *code = Trapped([&] {
        object =
            std::make_unique<Object>(ToRtMidi(api), clientName.empty() ? kClientName : clientName);
    });
    return object;
}

// What inputs and outputs share, on RtMidi's common base.

template <typename Port> void ClosePort(std::unique_ptr<Port>& port) noexcept {
    if (!port) return;
    try {
        port->closePort();
        port.reset(); // closes the client and, for an input, ends RtMidi's input thread
    } catch (...) {
        // Nothing left to undo; the object is gone either way.
    }
}

unsigned PortCount(ErrorCount& errors, RtMidi& port) {
    // The code is dropped: a call that throws leaves 0, which reads the same as having no ports.
    unsigned n = 0;
    RtMidiResult(errors, [&] { n = port.getPortCount(); });
    return n;
}

std::string PortName(ErrorCount& errors, RtMidi& port, unsigned index) {
    std::string name;
    if (RtMidiResult(errors, [&] { name = port.getPortName(index); }) != MMSYSERR_NOERROR)
        return {};
    return name;
}

MMRESULT OpenPort(ErrorCount& errors, RtMidi& port, unsigned index, const std::string& portName) {
    const MMRESULT r = RtMidiResult(errors, [&] { port.openPort(index, portName); });
    // An open that neither threw nor reported still fails here unless the port is really open.
    if (r == MMSYSERR_NOERROR && !port.isPortOpen()) return MMSYSERR_ERROR;
    return r;
}

} // namespace

struct RtInput::Impl {
    ErrorCount errors; // outlives `in`, which may call it until destroyed
    std::unique_ptr<RtMidiIn> in;
};

struct RtOutput::Impl {
    // Declared before `out` because members are destroyed in reverse order: the callback's target
    // must still exist while `out` goes.
    ErrorCount errors;
    std::unique_ptr<RtMidiOut> out;
};

// ---- input ----

RtInput::RtInput(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

std::unique_ptr<RtInput> RtInput::Create(Api api, MidiInputSink& sink, MMRESULT* code,
                                         const std::string& clientName) {
    auto impl = std::make_unique<Impl>();
    impl->in = Construct<RtMidiIn>(api, clientName, code);
    if (!impl->in) return nullptr;
    // The address stays good after the move below: only the pointer moves, the Impl stays where it
    // is on the heap.
    impl->in->setErrorCallback(&ErrorCount::Callback, &impl->errors);
    *code = RtMidiResult(impl->errors, [&] {
        // RtMidi drops sysex, timing and active sensing by default. Filter and callback are set
        // before a port can be opened, so the first message already takes this path. The sink must
        // outlive the input.
        impl->in->ignoreTypes(false, false, false);
        impl->in->setCallback(&DeliverInput, &sink);
    });
    if (*code != MMSYSERR_NOERROR) return nullptr;
    return std::unique_ptr<RtInput>(new RtInput(std::move(impl)));
}

RtInput::~RtInput() {
    if (d) ClosePort(d->in);
}

unsigned RtInput::Count() { return PortCount(d->errors, *d->in); }

std::string RtInput::Name(unsigned index) { return PortName(d->errors, *d->in, index); }

MMRESULT RtInput::Open(unsigned index, const std::string& portName) {
    return OpenPort(d->errors, *d->in, index, portName);
}

// ---- output ----

RtOutput::RtOutput(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

std::unique_ptr<RtOutput> RtOutput::Create(Api api, MMRESULT* code, const std::string& clientName) {
    auto impl = std::make_unique<Impl>();
    impl->out = Construct<RtMidiOut>(api, clientName, code);
    if (!impl->out) return nullptr;
    impl->out->setErrorCallback(&ErrorCount::Callback, &impl->errors);
    return std::unique_ptr<RtOutput>(new RtOutput(std::move(impl)));
}

RtOutput::~RtOutput() {
    if (d) ClosePort(d->out);
}

unsigned RtOutput::Count() { return PortCount(d->errors, *d->out); }

std::string RtOutput::Name(unsigned index) { return PortName(d->errors, *d->out, index); }

MMRESULT RtOutput::Open(unsigned index, const std::string& portName) {
    return OpenPort(d->errors, *d->out, index, portName);
}

MMRESULT RtOutput::Send(const uint8_t* data, std::size_t count) {
    // Success means only that RtMidi neither threw nor reported during this call, not that a
    // device received the bytes.
    return RtMidiResult(d->errors, [&] { d->out->sendMessage(data, count); });
}

} // namespace sonvedra::platform::rtm
