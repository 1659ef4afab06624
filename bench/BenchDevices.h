#pragma once
// Devices for the benchmarks: finding one of the MIDI service by its name, timing round trips
// from an output back to an input, and putting the program's MIDI Out 1 on a named port.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <semaphore>
#include <string>

#include "app/uComm.h"
#include "midi/MidiCons.h"
#include "midi/MidiOut.h"
#include "midi/platform/MidiService.h"

namespace sonvedra::bench {

// The first input (or output) device whose name `matches`, or -1.
inline int FindDevice(platform::MidiService& service, bool input,
                      const std::function<bool(const std::string&)>& matches) {
    using namespace platform;
    const uint32_t count = input ? service.midiInGetNumDevs() : service.midiOutGetNumDevs();
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        if (input) {
            MIDIINCAPS caps;
            if (service.midiInGetDevCaps(i, &caps) == MMSYSERR_NOERROR) name = caps.szPname;
        } else {
            MIDIOUTCAPS caps;
            if (service.midiOutGetDevCaps(i, &caps) == MMSYSERR_NOERROR) name = caps.szPname;
        }
        if (matches(name)) return int(i);
    }
    return -1;
}

// Opens MIDI Out 1 on the device named `port`; false, and why on stderr ("no output to the
// <what>", "the output to the <what> did not open"), when it cannot.
inline bool OpenMidiOut1On(const std::string& port, const char* what) {
    TMidiOutput* out = MidiOutPorts[1];
    try {
        out->SetProductName(port);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "no output to the %s: %s\n", what, e.what());
        return false;
    }
    if (!out->Open()) {
        std::fprintf(stderr, "the output to the %s did not open (%d)\n", what, out->Error());
        return false;
    }
    return true;
}

// One Note On at a time sent on an output and awaited on an input joined to it (a cable),
// timed as the latency window times it: from the service's departure stamp of the message
// to its arrival stamp.
class RoundTrip {
public:
    explicit RoundTrip(platform::MidiService& service) : service_(service) {}
    ~RoundTrip() { Close(); }
    RoundTrip(const RoundTrip&) = delete;
    RoundTrip& operator=(const RoundTrip&) = delete;

    // Opens input `inDev` and output `outDev` (-1: not found); false if either does not open.
    bool Open(int inDev, int outDev) {
        using namespace platform;
        return inDev >= 0 && outDev >= 0 &&
               service_.midiInOpen(&in_, uint32_t(inDev), &RoundTrip::Callback,
                                   reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) == 0 &&
               service_.midiOutOpen(&out_, uint32_t(outDev), nullptr, 0, 0) == 0 &&
               service_.midiInStart(in_) == 0;
    }
    void Close() {
        if (in_) {
            service_.midiInReset(in_);
            service_.midiInClose(in_);
            in_ = nullptr;
        }
        if (out_) service_.midiOutClose(out_);
        out_ = nullptr;
    }

    // Round trip `i`: its time in microseconds, or nothing when the message was not sent, did
    // not come back within 500 ms of the last arrival, or has no departure stamp.
    std::optional<int64_t> Time(int i) {
        using namespace platform;
        const uint32_t word = PackShortMessage(0x90, uint8_t(i % 128), uint8_t(1 + i % 127));
        while (came_.try_acquire()) {
        }
        if (service_.midiOutShortMsg(out_, word) != MMSYSERR_NOERROR) return std::nullopt;
        bool back = false;
        while (!back && came_.try_acquire_for(std::chrono::milliseconds(500)))
            back = word_.load(std::memory_order_acquire) == word;
        int64_t departed = 0;
        if (!back || service_.midiOutGetDepartureUs(out_, &departed) != MMSYSERR_NOERROR)
            return std::nullopt;
        return arrivalUs_.load(std::memory_order_relaxed) - departed;
    }

private:
    // The service's input thread (JACK's process thread on a JACK cable): stores and posts,
    // no wait.
    static void Callback(void*, uint32_t msg, platform::DWORD_PTR instance, platform::DWORD_PTR p1,
                         platform::DWORD_PTR) {
        if (msg != MM_MIM_DATA) return;
        auto* self = reinterpret_cast<RoundTrip*>(instance);
        self->arrivalUs_.store(platform::CallbackArrivalUs(), std::memory_order_relaxed);
        self->word_.store(uint32_t(p1), std::memory_order_release);
        self->came_.release();
    }

    platform::MidiService& service_;
    platform::HMIDIIN in_ = nullptr;
    platform::HMIDIOUT out_ = nullptr;
    std::atomic<uint32_t> word_{0};
    std::atomic<int64_t> arrivalUs_{0};
    std::binary_semaphore came_{0};
};

} // namespace sonvedra::bench
