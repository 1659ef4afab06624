// How much longer than asked WaitMs lasts, next to the floor the system itself sets: a plain
// sleep of the same length on the same thread. Figures: the overshoot of WaitMs(1) and of the
// plain sleep, p50 and p90, in microseconds.
//
//   bench_wait_precision [waits, default 1000]
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/Waits.h"
#include "app/uComm.h"

namespace {

struct Spread {
    double p50;
    double p90;
};

// Microseconds beyond 1 ms of each of `count` runs of `wait`.
template <class F> Spread Overshoot(int count, F&& wait) {
    std::vector<double> over;
    over.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        QElapsedTimer clock;
        clock.start();
        wait();
        over.push_back(double(clock.nsecsElapsed()) / 1000.0 - 1000.0);
    }
    std::sort(over.begin(), over.end());
    return {over[over.size() / 2], over[over.size() * 9 / 10]};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    // Alternating halves, so that a change of the machine's load falls on both alike.
    std::vector<Spread> waits, sleeps;
    for (int half = 0; half < 2; ++half) {
        waits.push_back(Overshoot(count / 2, [] { sonvedra::WaitMs(1); }));
        sleeps.push_back(Overshoot(
            count / 2, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }));
    }
    const auto mean = [](const std::vector<Spread>& s, double Spread::*f) {
        return (s[0].*f + s[1].*f) / 2;
    };
    std::printf("wait precision: WaitMs(1) lasts 1 ms + %.0f us p50, + %.0f us p90; a plain "
                "1 ms sleep + %.0f us p50, + %.0f us p90 (%d waits each, UI thread, no "
                "window)\n",
                mean(waits, &Spread::p50), mean(waits, &Spread::p90), mean(sleeps, &Spread::p50),
                mean(sleeps, &Spread::p90), count);
    return 0;
}
