#pragma once
// Waiting helpers for the port tests. Waits are bounded (10 s) and sleep; they never spin.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "midi/MidiType.h"

namespace sonvedra::testing {

inline constexpr std::chrono::milliseconds PortWaitLimit{10'000};

// Runs the event loop (so the ports' notices are handled) until `done` holds.
inline bool WaitWithEvents(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = PortWaitLimit) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.hasExpired(limit.count())) return done();
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Waits for `done` without handling any event: notices stay queued.
inline bool WaitWithoutEvents(const std::function<bool()>& done,
                              std::chrono::milliseconds limit = PortWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An event copied out of the port, for comparing.
struct Received {
    uint8_t status = 0, data1 = 0, data2 = 0;
    int32_t time = 0;
    std::vector<uint8_t> sysex; // empty for a short message
    bool hasSysex = false;
};

inline Received Copy(const TMyMidiEvent& e) {
    Received r{e.MidiMessage, e.Data1, e.Data2, e.Time, {}, e.Sysex != nullptr};
    if (e.Sysex) r.sysex.assign(e.Sysex, e.Sysex + e.SysexLength);
    return r;
}

} // namespace sonvedra::testing
