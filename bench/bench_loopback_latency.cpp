// Latency from a send on the loopback output to the notice handled on the UI thread, and the
// cost of one ring-buffer put plus get.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "BenchDevices.h"
#include "midi/CircBuf.h"
#include "midi/MidiCallback.h"
#include "midi/MidiCons.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/loopback/LoopbackBackend.h"

using namespace sonvedra;
using namespace sonvedra::platform;
using Clock = std::chrono::steady_clock;

namespace {

// Matches the whole name, not a part of it; main takes a negative result as no such device in that
// direction.
int LoopbackDevice(MidiService& service, bool input) {
    return bench::FindDevice(service, input,
                             [](const std::string& name) { return name == LoopbackDeviceName; });
}

// Times put, peek and remove as one unit on a ring of its own. Each round removes what it put, so
// the ring never holds more than one entry and the figure leaves out contention and a full buffer.
double RingPutGetNanoseconds() {
    TCircularBuffer* ring = RingCreate(1024);
    constexpr int rounds = 20'000'000;
    TMidiBufferItem item{1, 0x90, nullptr}, out{};
    // 64 bits are needed: the timestamps 0 to 19,999,999 add up to 199,999,990,000,000.
    int64_t sum = 0;
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        item.timestamp = i;
        RingPut(ring, item);
        RingPeek(ring, out);
        RingRemove(ring);
        sum += out.timestamp;
    }
    const auto elapsed = Clock::now() - start;
    RingFree(ring);
    if (sum == 42) std::puts(""); // keeps the loop from being optimised away
    return std::chrono::duration<double, std::nano>(elapsed).count() / rounds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::unique_ptr<MidiBackend>> backends;
    backends.push_back(CreateLoopbackBackend());
    DeviceService service(std::move(backends));
    const int inDev = LoopbackDevice(service, true), outDev = LoopbackDevice(service, false);
    if (inDev < 0 || outDev < 0) {
        std::fprintf(stderr, "loopback device not found\n");
        return 1;
    }

    // Shared with the window's lambda without a lock, which relies on the notice being handled on
    // this thread.
    Clock::time_point sentAt, handledAt;
    bool handled = false;
    QEventLoop wait;
    TNoticeWindow window([&](uint32_t msg, uintptr_t, uintptr_t) {
        if (msg == MM_MIM_DATA) {
            handledAt = Clock::now();
            handled = true;
            wait.quit();
        }
        return intptr_t(0);
    });
    // The input gets this block as its callback instance data; through it the callback reaches
    // both the ring and the window, so both are set before the input opens.
    TMidiCtlInfo* info = CtlInfoCreate();
    TCircularBuffer* ring = RingCreate(1024);
    info->PBuffer = ring;
    info->hWindow = &window;

    HMIDIIN in = nullptr;
    HMIDIOUT out = nullptr;
    // The checks short-circuit, so the input starts only once both ends are open.
    if (service.midiInOpen(&in, uint32_t(inDev), DriverCallback, reinterpret_cast<DWORD_PTR>(info),
                           CALLBACK_FUNCTION) != MMSYSERR_NOERROR ||
        service.midiOutOpen(&out, uint32_t(outDev), DriverCallback, 0, CALLBACK_FUNCTION) !=
            MMSYSERR_NOERROR ||
        service.midiInStart(in) != MMSYSERR_NOERROR) {
        std::fprintf(stderr, "cannot open the loopback device\n");
        return 1;
    }

    constexpr int warmup = 500, samples = 10'000;
    std::vector<double> micros;
    micros.reserve(samples);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &wait, &QEventLoop::quit);
    int lost = 0;
    for (int i = 0; i < warmup + samples; ++i) {
        handled = false;
        sentAt = Clock::now();
        // The note number cycles through 0 to 127 (round 500 sends 116). The velocity stays at
        // 0x40, since a Note On with velocity 0 means Note Off.
        service.midiOutShortMsg(out, PackShortMessage(0x90, uint8_t(i & 0x7F), 0x40));
        // If the notice was already handled during the send, its quit() came before exec() and has
        // no effect; waiting now would last until the guard fires.
        if (!handled) {
            // The guard and the notice quit the same loop, so only the flag tells a loss from an
            // arrival. Stopping the timer keeps it from cutting short a later round.
            guard.start(1000);
            wait.exec();
            guard.stop();
        }
        TMidiBufferItem item;
        // Emptied every round, so entries can't pile up over 10,500 messages in a ring made for
        // 1024.
        while (RingPeek(ring, item))
            RingRemove(ring);
        // Losses during warmup count too, and a single one makes the exit code 1.
        if (!handled) {
            ++lost;
            continue;
        }
        if (i >= warmup)
            micros.push_back(std::chrono::duration<double, std::micro>(handledAt - sentAt).count());
    }
    // The input is closed before the ring and the block are freed, because its callback was given
    // pointers to them.
    service.midiInReset(in);
    service.midiInClose(in);
    service.midiOutClose(out);
    RingFree(ring);
    CtlInfoFree(info);

    std::sort(micros.begin(), micros.end());
    // Rounds the rank down without interpolating: with 10,000 samples p50 reads index 4999 and p99
    // index 9899. The empty check comes first because size() - 1 would wrap around.
    auto pct = [&](double p) {
        return micros.empty() ? 0.0 : micros[size_t(p * (micros.size() - 1))];
    };
    std::printf("loopback send-to-UI-notice latency p50 %.0f us p99 %.0f us max %.0f us "
                "(%zu msgs, %d lost, one at a time)\n",
                pct(0.50), pct(0.99), micros.empty() ? 0.0 : micros.back(), micros.size(), lost);
    std::printf("ring buffer put+peek+remove %.1f ns per entry (single thread, capacity 1024)\n",
                RingPutGetNanoseconds());
    return lost == 0 ? 0 : 1;
}
