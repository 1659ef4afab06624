#pragma once
// For tests: a driver callback that records what one open device reports into a table made
// beforehand, without locks or allocation, as a port's callback must; bounded waits for it.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "midi/MidiCons.h"
#include "midi/platform/MidiService.h"

namespace sonvedra::testing {

struct CallbackEvent {
    void* handle = nullptr;
    uint32_t msg = 0;
    platform::DWORD_PTR p1 = 0;
    platform::DWORD_PTR p2 = 0;
    uint32_t recorded = 0; // a returned header's dwBytesRecorded, at the callback
    uint32_t flags = 0;    // a returned header's dwFlags, at the callback
    int64_t arrivalUs = 0; // a short message's CallbackArrivalUs, at the callback

    platform::MIDIHDR* Header() const { return reinterpret_cast<platform::MIDIHDR*>(p1); }
    std::vector<uint8_t> Bytes() const {
        return std::vector<uint8_t>(Header()->lpData, Header()->lpData + recorded);
    }
};

class ScriptRecorder {
public:
    static constexpr std::size_t Capacity = 8192;

    static void Callback(void* handle, uint32_t msg, platform::DWORD_PTR instance,
                         platform::DWORD_PTR p1, platform::DWORD_PTR p2) {
        reinterpret_cast<ScriptRecorder*>(instance)->Record(handle, msg, p1, p2);
    }
    platform::DWORD_PTR Instance() { return reinterpret_cast<platform::DWORD_PTR>(this); }

    // Every event so far, or those of one kind.
    std::vector<CallbackEvent> Events(uint32_t msg = 0) const {
        const std::size_t n = count_.load(std::memory_order_acquire);
        std::vector<CallbackEvent> out;
        for (std::size_t i = 0; i < n; ++i)
            if (msg == 0 || events_[i].msg == msg) out.push_back(events_[i]);
        return out;
    }

    // Up to 10 s for `n` events of kind `msg` (any kind when 0); false when they never came.
    bool WaitFor(uint32_t msg, std::size_t n) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Events(msg).size() < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Up to 10 s for a short message (MM_MIM_DATA) with this packed value.
    bool WaitForData(uint32_t packed) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            for (const CallbackEvent& e : Events(MM_MIM_DATA))
                if (e.p1 == packed) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Callbacks that began while another was still running for this device.
    int Overlaps() const { return overlaps_.load(); }
    bool Overflowed() const { return overflowed_.load(); }

    // The next short message makes the callback wait, holding the device's input thread,
    // until Release.
    void HoldNextData() { hold_.store(true); }
    bool WaitHeld() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!held_.load()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void Release() {
        hold_.store(false);
        hold_.notify_all();
    }

private:
    void Record(void* handle, uint32_t msg, platform::DWORD_PTR p1, platform::DWORD_PTR p2) {
        if (inside_.exchange(true)) overlaps_.fetch_add(1);
        const std::size_t n = count_.load(std::memory_order_relaxed);
        if (n < Capacity) {
            CallbackEvent& e = events_[n];
            e = CallbackEvent{handle, msg, p1, p2, 0, 0, 0};
            if (msg == MM_MIM_LONGDATA || msg == MM_MIM_LONGERROR || msg == MM_MOM_DONE) {
                e.recorded = e.Header()->dwBytesRecorded;
                e.flags = std::atomic_ref<uint32_t>(e.Header()->dwFlags).load();
            }
            if (msg == MM_MIM_DATA) e.arrivalUs = platform::CallbackArrivalUs();
            count_.store(n + 1, std::memory_order_release);
        } else {
            overflowed_.store(true);
        }
        inside_.store(false);
        if (msg == MM_MIM_DATA && hold_.load()) {
            held_.store(true);
            hold_.wait(true);
        }
    }

    std::array<CallbackEvent, Capacity> events_{};
    std::atomic<std::size_t> count_{0};
    std::atomic<bool> inside_{false};
    std::atomic<int> overlaps_{0};
    std::atomic<bool> overflowed_{false};
    std::atomic<bool> hold_{false};
    std::atomic<bool> held_{false};
};

} // namespace sonvedra::testing
