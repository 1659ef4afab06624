// Round trip of one Note On at a time through a JACK cable (a client that copies its input
// port to its output port), timed by the MIDI service's own stamps: from the cycle that wrote
// the message to the frame it came back in. The bench starts a private jackd with the dummy
// driver (48 kHz, 128 frames a period); without jackd it says so and measures nothing.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <semaphore>
#include <string>
#include <vector>

#include "BenchDevices.h"
#include "BenchJack.h"
#include "midi/MidiCons.h"
#include "midi/platform/MidiService.h"
#include "support/JackCable.h"

using namespace sonvedra;
using namespace sonvedra::platform;

namespace {

constexpr int Warmup = 50, Samples = 1000;

struct Arrivals {
    std::atomic<uint32_t> word{0};
    std::atomic<int64_t> arrivalUs{0};
    std::binary_semaphore came{0};

    // The service's input thread (JACK's process thread here): stores and posts, no wait.
    static void Callback(void*, uint32_t msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
        if (msg != MM_MIM_DATA) return;
        auto* self = reinterpret_cast<Arrivals*>(instance);
        self->arrivalUs.store(CallbackArrivalUs(), std::memory_order_relaxed);
        self->word.store(uint32_t(p1), std::memory_order_release);
        self->came.release();
    }
};

// The device whose name contains `port`, or -1.
int Find(MidiService& service, const std::string& port, bool input) {
    return bench::FindDevice(service, input, [&](const std::string& name) {
        return name.find(port) != std::string::npos;
    });
}

} // namespace

int main() {
    if (!bench::PrivateJackd::Installed()) {
        std::printf("JACK cable round trip: skipped, jackd is not installed\n");
        return 0;
    }
    // Before any thread exists: the private server is the one every JACK client here joins.
    bench::PrivateJackd jackd("loop");
    if (!jackd.Start()) {
        std::fprintf(stderr, "jackd did not start\n");
        return 1;
    }

    testing::JackCable cable("loopcable");
    if (!cable.Error().empty()) {
        std::fprintf(stderr, "cable: %s\n", cable.Error().c_str());
        return 1;
    }
    std::unique_ptr<MidiService> service = CreateDefaultService();
    const int inDev = Find(*service, cable.OutName(), true);
    const int outDev = Find(*service, cable.InName(), false);
    Arrivals arrivals;
    HMIDIIN in = nullptr;
    HMIDIOUT out = nullptr;
    if (inDev < 0 || outDev < 0 ||
        service->midiInOpen(&in, uint32_t(inDev), &Arrivals::Callback,
                            reinterpret_cast<DWORD_PTR>(&arrivals), CALLBACK_FUNCTION) != 0 ||
        service->midiOutOpen(&out, uint32_t(outDev), nullptr, 0, 0) != 0 ||
        service->midiInStart(in) != 0) {
        std::fprintf(stderr, "cannot open the cable's ports\n");
        return 1;
    }

    std::vector<double> ms;
    int lost = 0;
    for (int i = 0; i < Warmup + Samples; ++i) {
        const uint32_t word = PackShortMessage(0x90, uint8_t(i % 128), uint8_t(1 + i % 127));
        while (arrivals.came.try_acquire()) {
        }
        if (service->midiOutShortMsg(out, word) != MMSYSERR_NOERROR) {
            ++lost;
            continue;
        }
        bool back = false;
        while (!back && arrivals.came.try_acquire_for(std::chrono::milliseconds(500)))
            back = arrivals.word.load(std::memory_order_acquire) == word;
        int64_t departed = 0;
        if (!back || service->midiOutGetDepartureUs(out, &departed) != MMSYSERR_NOERROR) {
            ++lost;
            continue;
        }
        if (i >= Warmup)
            ms.push_back(double(arrivals.arrivalUs.load(std::memory_order_relaxed) - departed) /
                         1000.0);
    }
    service->midiInReset(in);
    service->midiInClose(in);
    service->midiOutClose(out);

    std::sort(ms.begin(), ms.end());
    auto pct = [&](double p) {
        return ms.empty() ? 0.0 : ms[std::size_t(p * double(ms.size() - 1))];
    };
    std::printf("JACK cable round trip p50 %.2f ms p99 %.2f ms max %.2f ms (%zu round trips, %d "
                "lost, service stamps, jackd dummy 48 kHz 128 frames)\n",
                pct(0.50), pct(0.99), ms.empty() ? 0.0 : ms.back(), ms.size(), lost);
    return lost == 0 ? 0 : 1;
}
