#pragma once
// Finding a device of the MIDI service by its name, for the benchmarks.
#include <functional>
#include <string>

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

} // namespace sonvedra::bench
