#pragma once
// What the tests of the device service share: headers with their own data blocks and
// bounded waits that sleep.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "midi/platform/MidiService.h"
#include "support/ScriptRecorder.h"
#include "support/TestMessages.h"

namespace sonvedra::testing {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t HdrSize = sizeof(platform::MIDIHDR);
inline constexpr auto Limit = std::chrono::seconds(10);

// Polls `done` (sleeping) for up to Limit.
template <class Done> bool WaitUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A header with its own data block.
struct Buffer {
    explicit Buffer(std::size_t size, uint8_t fill = 0) : data(size, fill) {
        hdr.lpData = data.data();
        hdr.dwBufferLength = uint32_t(size);
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Bytes data;
    platform::MIDIHDR hdr;
};

inline Bytes Sysex(std::size_t length) { return TestSysex(length, 1, 0); } // data counting up

inline std::vector<platform::MIDIHDR*> Headers(const std::vector<CallbackEvent>& events) {
    std::vector<platform::MIDIHDR*> out;
    for (const auto& e : events)
        out.push_back(e.Header());
    return out;
}

} // namespace sonvedra::testing
