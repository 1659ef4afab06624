// Helpers of the RtMidi backends that need no MIDI service: port naming and cable pacing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "midi/platform/rtmidi/RtMidiCommon.h"

namespace {

using namespace sonvedra::platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// Naming and pacing helpers

TEST(RtMidiNaming, AlsaAddressIsStrippedOnlyWhenPresent) {
    struct Case {
        const char* raw;
        const char* name;
        bool parsed;
        int client;
        int port;
    };
    const Case cases[] = {
        {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0", true, 14, 0},
        {"UM-ONE:UM-ONE MIDI 1 28:0", "UM-ONE:UM-ONE MIDI 1", true, 28, 0},
        {"Synth:Port 2 128:12", "Synth:Port 2", true, 128, 12},
        {"JACK style:port", "JACK style:port", false, 0, 0},
        {"Name 12:x", "Name 12:x", false, 0, 0},
        {"Name 12:", "Name 12:", false, 0, 0},
        {"Name :3", "Name :3", false, 0, 0},
        {"14:0", "14:0", false, 0, 0},
        {"Name 99999999999:0", "Name", false, 0, 0}, // stripped, but not a usable address
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(rtm::StripAlsaAddress(c.raw), c.name);
        int client = -1, port = -1;
        EXPECT_EQ(rtm::ParseAlsaAddress(c.raw, &client, &port), c.parsed);
        if (c.parsed) {
            EXPECT_EQ(client, c.client);
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST(RtMidiNaming, EqualNamesAreNumberedInListOrder) {
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {{"A", "B"}, {"A", "B"}},
        {{"A", "A", "B", "A"}, {"A", "A #2", "B", "A #3"}},
        {{"A", "A #2", "A"}, {"A", "A #2", "A #3"}}, // never a name that is already listed
        {{"A", "A", "A #2"}, {"A", "A #3", "A #2"}},
    };
    for (const auto& c : cases) {
        std::vector<BackendPort> ports;
        for (std::size_t i = 0; i < c.in.size(); ++i)
            ports.push_back({c.in[i], std::to_string(i)});
        rtm::MakeNamesUnique(ports);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            names.push_back(ports[i].name);
            EXPECT_EQ(ports[i].key, std::to_string(i)); // keys untouched
        }
        EXPECT_EQ(names, c.out);
    }
}

TEST(RtMidiNaming, WirePacerKeepsToTheCableRateAfterTheBurst) {
    rtm::WirePacer pacer(3125.0, 1024.0);
    const auto t0 = Clock::time_point{} + 1h;
    // The burst goes at once...
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pacer.Reserve(256, t0), t0);
    // ...then 3125 bytes take one second, however they are cut.
    Clock::time_point last{};
    for (int i = 0; i < 25; ++i)
        last = pacer.Reserve(125, t0);
    EXPECT_NEAR(std::chrono::duration<double>(last - t0).count(), 1.0, 1e-6);
    // Idle time refills the burst, but no more than the burst.
    const auto later = last + 10s;
    EXPECT_EQ(pacer.Reserve(1024, later), later);
    EXPECT_GT(pacer.Reserve(1, later), later);
}

} // namespace
