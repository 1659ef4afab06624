// Round trip of one Note On at a time through a JACK cable (a client that copies its input
// port to its output port), timed by the MIDI service's own stamps: from the cycle that wrote
// the message to the frame it came back in. The bench starts a private jackd with the dummy
// driver (48 kHz, 128 frames a period); without jackd it says so and measures nothing.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchDevices.h"
#include "BenchJack.h"
#include "midi/platform/MidiService.h"
#include "support/JackCable.h"

using namespace sonvedra;
using namespace sonvedra::platform;

namespace {

constexpr int Warmup = 50, Samples = 1000;

// The device whose name contains `port`, or -1.
int Find(MidiService& service, const std::string& port, bool input) {
    return bench::FindDevice(service, input, [&](const std::string& name) {
        return name.find(port) != std::string::npos;
    });
}

} // namespace

int main() {
    // Before any thread exists: the private server is the one every JACK client here joins.
    bench::PrivateJackd jackd("loop");
    if (const auto code = jackd.StartFor("JACK cable round trip")) return *code;

    testing::JackCable cable("loopcable");
    if (!cable.Error().empty()) {
        std::fprintf(stderr, "cable: %s\n", cable.Error().c_str());
        return 1;
    }
    std::unique_ptr<MidiService> service = CreateDefaultService();
    bench::RoundTrip trip(*service);
    if (!trip.Open(Find(*service, cable.OutName(), true), Find(*service, cable.InName(), false))) {
        std::fprintf(stderr, "cannot open the cable's ports\n");
        return 1;
    }

    std::vector<double> ms;
    int lost = 0;
    for (int i = 0; i < Warmup + Samples; ++i) {
        const auto us = trip.Time(i);
        if (!us) {
            ++lost;
            continue;
        }
        if (i >= Warmup) ms.push_back(double(*us) / 1000.0);
    }
    trip.Close();

    std::sort(ms.begin(), ms.end());
    auto pct = [&](double p) {
        return ms.empty() ? 0.0 : ms[std::size_t(p * double(ms.size() - 1))];
    };
    std::printf("JACK cable round trip p50 %.2f ms p99 %.2f ms max %.2f ms (%zu round trips, %d "
                "lost, service stamps, jackd dummy 48 kHz 128 frames)\n",
                pct(0.50), pct(0.99), ms.empty() ? 0.0 : ms.back(), ms.size(), lost);
    return lost == 0 ? 0 : 1;
}
