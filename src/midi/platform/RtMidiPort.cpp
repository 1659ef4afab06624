/*
 * Wraps RtMidi's input and output clients so that their failures come back as MMRESULT codes.
 * Create builds the client, then installs an error callback that counts reports. Later calls run
 * inside RtMidiResult, which turns an exception or a new report into a code. Received bytes take
 * another path: RtMidi calls DeliverInput, which hands them straight to the sink given at
 * creation, so that sink must outlive the port.
 */
#include "RtMidiPort.h"

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <new>

#include "RtMidiCommon.h"

namespace sonvedra::platform::rtm {

namespace {

RtMidi::Api ToRtMidi(Api api) {
    switch (api) {
    case Api::Alsa: return RtMidi::LINUX_ALSA;
    case Api::CoreMidi: return RtMidi::MACOSX_CORE;
    case Api::WinMM: return RtMidi::WINDOWS_MM;
    }
    return RtMidi::UNSPECIFIED;
}

// Counts what RtMidi reports. Installed right after construction: without it RtMidi prints
// warnings and throws on errors.
struct ErrorCount {
    std::atomic<unsigned> reports{0};
    std::atomic<int> lastType{RtMidiError::UNSPECIFIED};

    static void Callback(RtMidiError::Type type, const std::string&, void* user) {
        auto* self = static_cast<ErrorCount*>(user);
        // The type goes in before the releasing increment, so a reader that sees the new count
        // through its acquire load also sees this type or a later one.
        self->lastType.store(type, std::memory_order_relaxed);
        self->reports.fetch_add(1, std::memory_order_release);
    }
};

// Warnings and driver errors have no code of their own and fall to MMSYSERR_ERROR.
MMRESULT CodeOf(RtMidiError::Type type) {
    switch (type) {
    case RtMidiError::MEMORY_ERROR: return MMSYSERR_NOMEM;
    case RtMidiError::INVALID_DEVICE:
    case RtMidiError::NO_DEVICES_FOUND: return MMSYSERR_BADDEVICEID;
    case RtMidiError::INVALID_PARAMETER: return MMSYSERR_INVALPARAM;
    default: return MMSYSERR_ERROR;
    }
}

// Runs one RtMidi call and turns whatever it reported or threw into a code.
template <typename F> MMRESULT RtMidiResult(ErrorCount& errors, F&& call) {
    // With the error callback installed RtMidi reports instead of throwing, so a call can fail and
    // still return normally. The count shows it: 3 before and 4 after means a report came in, and
    // its type gives the code. A mere warning therefore counts as a failure too.
    const unsigned before = errors.reports.load(std::memory_order_acquire);
    try {
        call();
    } catch (const RtMidiError& e) {
        return CodeOf(e.getType());
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    } catch (const std::exception&) {
        return MMSYSERR_ERROR;
    }
    if (errors.reports.load(std::memory_order_acquire) != before)
        return CodeOf(
            static_cast<RtMidiError::Type>(errors.lastType.load(std::memory_order_relaxed)));
    return MMSYSERR_NOERROR;
}

// The first argument, RtMidi's time delta, is dropped: OnBytes takes the bytes as arriving now.
void DeliverInput(double, std::vector<unsigned char>* message, void* user) {
    if (message == nullptr || message->empty()) return;
    static_cast<MidiInputSink*>(user)->OnBytes(message->data(), message->size());
}

// The constructor runs before an error callback can be installed, so its failures arrive as
// exceptions and are caught here. On failure the result is null and `code` tells why; an empty
// client name selects kClientName.
template <typename Object>
std::unique_ptr<Object> Construct(Api api, const std::string& clientName, MMRESULT* code) {
    try {
        auto object =
            std::make_unique<Object>(ToRtMidi(api), clientName.empty() ? kClientName : clientName);
        *code = MMSYSERR_NOERROR;
        return object;
    } catch (const RtMidiError& e) {
        *code = CodeOf(e.getType());
    } catch (const std::bad_alloc&) {
        *code = MMSYSERR_NOMEM;
    } catch (const std::exception&) {
        *code = MMSYSERR_ERROR;
    }
    return nullptr;
}

} // namespace

struct RtInput::Impl {
    ErrorCount errors; // outlives `in`, which may call it until destroyed
    std::unique_ptr<RtMidiIn> in;
};

// Members are destroyed in reverse order, so `out` goes before the counter its callback points to.
struct RtOutput::Impl {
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
    // The pointer stays good when `impl` moves into the RtInput, since only the owner changes and
    // not the heap object.
    impl->in->setErrorCallback(&ErrorCount::Callback, &impl->errors);
    *code = RtMidiResult(impl->errors, [&] {
        // RtMidi drops system-exclusive, timing and active-sensing messages by default; three
        // times false lets them all through.
        impl->in->ignoreTypes(false, false, false);
        // Set before a port is opened, so input goes to the sink from the first message on.
        impl->in->setCallback(&DeliverInput, &sink);
    });
    if (*code != MMSYSERR_NOERROR) return nullptr;
    return std::unique_ptr<RtInput>(new RtInput(std::move(impl)));
}

RtInput::~RtInput() {
    if (!d || !d->in) return;
    try {
        // Both calls stay inside the try because an exception leaving a destructor would end the
        // program.
        d->in->closePort();
        d->in.reset(); // closes the client and ends RtMidi's input thread
    } catch (...) {
        // Nothing left to undo; the object is gone either way.
    }
}

unsigned RtInput::Count() {
    unsigned n = 0;
    // The code is ignored: if the call throws, `n` stays 0 and the list looks empty.
    RtMidiResult(d->errors, [&] { n = d->in->getPortCount(); });
    return n;
}

std::string RtInput::Name(unsigned index) {
    std::string name;
    if (RtMidiResult(d->errors, [&] { name = d->in->getPortName(index); }) != MMSYSERR_NOERROR)
        return {};
    return name;
}

MMRESULT RtInput::Open(unsigned index, const std::string& portName) {
    const MMRESULT r = RtMidiResult(d->errors, [&] { d->in->openPort(index, portName); });
    // Catches an openPort that reported nothing yet left no port open.
    if (r == MMSYSERR_NOERROR && !d->in->isPortOpen()) return MMSYSERR_ERROR;
    return r;
}

// ---- output ----

RtOutput::RtOutput(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

std::unique_ptr<RtOutput> RtOutput::Create(Api api, MMRESULT* code, const std::string& clientName) {
    auto impl = std::make_unique<Impl>();
    impl->out = Construct<RtMidiOut>(api, clientName, code);
    if (!impl->out) return nullptr;
    // Nothing else is set up for output, so `code` keeps the success Construct wrote.
    impl->out->setErrorCallback(&ErrorCount::Callback, &impl->errors);
    return std::unique_ptr<RtOutput>(new RtOutput(std::move(impl)));
}

RtOutput::~RtOutput() {
    if (!d || !d->out) return;
    try {
        d->out->closePort();
        d->out.reset();
    } catch (...) {
    }
}

unsigned RtOutput::Count() {
    unsigned n = 0;
    RtMidiResult(d->errors, [&] { n = d->out->getPortCount(); });
    return n;
}

std::string RtOutput::Name(unsigned index) {
    std::string name;
    // A failed lookup, such as an index past the end after a port went away, gives an empty name.
    if (RtMidiResult(d->errors, [&] { name = d->out->getPortName(index); }) != MMSYSERR_NOERROR)
        return {};
    return name;
}

MMRESULT RtOutput::Open(unsigned index, const std::string& portName) {
    const MMRESULT r = RtMidiResult(d->errors, [&] { d->out->openPort(index, portName); });
    if (r == MMSYSERR_NOERROR && !d->out->isPortOpen()) return MMSYSERR_ERROR;
    return r;
}

MMRESULT RtOutput::Send(const uint8_t* data, std::size_t count) {
    return RtMidiResult(d->errors, [&] { d->out->sendMessage(data, count); });
}

} // namespace sonvedra::platform::rtm
