// The pacing error of the integrity test at "débit d'un câble MIDI" through a JACK cable that
// does not pace itself (not a physical port): the rate the messages came back at, against
// 3125 bytes a second. Short messages with real-time bytes, so that the last message (whose
// bytes are counted though its time on a cable is not) weighs 3 bytes in the figure.
// Argument: the duration in seconds (default 20).
#include <cmath>
#include <cstdlib>

#include "IntegrityBench.h"

using namespace sonvedra;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::IntegrityRig rig;
    if (const auto code = rig.Start("integrity pace")) return *code;
    TIntegritySettings s;
    s.Seconds = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 20;
    s.Pace = TIntegrityPace::Cable;
    s.Content = icShort | icRealTime;
    const auto r = rig.Run(s);
    if (!r) return 1;
    const double error = 100.0 * (r->BytesPerSecond / TIntegritySettings::CableBytesPerSecond - 1);
    std::printf(
        "integrity pacing at a cable's rate: %.1f bytes/s, error %+.2f %% of 3125 (%llu bytes "
        "in %.2f s, %s, JACK cable, jackd dummy 48 kHz 128 frames)\n",
        r->BytesPerSecond, error, static_cast<unsigned long long>(r->Counts.ReceivedBytes),
        r->Seconds, r->Clean() ? "clean" : "NOT clean");
    return r->Clean() && std::fabs(error) <= 1.0 ? 0 : 1;
}
