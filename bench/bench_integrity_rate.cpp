// The sustained clean rate of the integrity test at "maximum" through a JACK cable: short
// messages with real-time bytes, then system-exclusive messages up to 4096 bytes among them.
// Argument: the number of messages (default 100000).
#include <cstdlib>

#include "IntegrityBench.h"

using namespace sonvedra;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::IntegrityRig rig;
    if (const auto code = rig.Start("integrity rate")) return *code;
    const uint32_t count = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 100'000;
    TIntegritySettings s;
    s.Count = count;
    s.Pace = TIntegrityPace::Maximum;
    s.Content = icShort | icRealTime;
    const auto shorts = rig.Run(s);
    s.Content = icAll;
    const auto mixed = rig.Run(s);
    if (!shorts || !mixed) return 1;
    std::printf(
        "integrity at maximum through a JACK cable: short %.0f bytes/s (%.0f msgs/s, %.0f x a "
        "cable, %s), with sysex to 4096 %.0f bytes/s (%.0f x a cable, %s) (%u msgs each, "
        "jackd dummy 48 kHz 128 frames)\n",
        shorts->BytesPerSecond, shorts->Counts.Received / shorts->Seconds,
        shorts->BytesPerSecond / TIntegritySettings::CableBytesPerSecond,
        shorts->Clean() ? "clean" : "NOT clean", mixed->BytesPerSecond,
        mixed->BytesPerSecond / TIntegritySettings::CableBytesPerSecond,
        mixed->Clean() ? "clean" : "NOT clean", count);
    return shorts->Clean() && mixed->Clean() ? 0 : 1;
}
