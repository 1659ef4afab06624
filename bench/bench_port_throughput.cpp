// Throughput of the two port classes over the loopback device: short messages sent with
// TMidiOutput::PutShort on the UI thread, taken with TMidiInput::GetMidiEvent on the same
// thread as their notices are handled; messages lost to a full ring are counted.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/loopback/LoopbackBackend.h"

using namespace sonvedra;
using Clock = std::chrono::steady_clock;

// Numbers the messages 0 to 199,999, carries each number in the message's own bits, and rebuilds
// it on receipt to check the order. Sending, both handlers and the counters share this thread, so
// the counters need no locking, but nothing is taken in unless the event loop gets its turns.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr uint32_t Messages = 200'000;
    constexpr uint32_t Batch = 64; // messages sent between two turns of the event loop

    std::vector<std::unique_ptr<platform::MidiBackend>> backends;
    backends.push_back(platform::CreateLoopbackBackend());
    platform::InstallService(std::make_unique<platform::DeviceService>(std::move(backends)));

    uint64_t received = 0, lost = 0, outOfOrder = 0;
    // Starts below zero so that message number 0 counts as in order.
    int64_t last = -1;
    Clock::time_point start, end;
    try {
        TMidiInput in;
        in.SetProductName(platform::LoopbackDeviceName);
        in.SetOnMidiInput([&](TMidiIO*) {
            while (in.MessageCount() > 0) {
                const auto e = in.GetMidiEvent();
                // Undoes the packing done at the send: number 20000 goes out as 0x91, 28, 32 and
                // comes back as 16384 + 3584 + 32. The 18 bits hold up to 262,143, so no number
                // wraps.
                const int64_t n = ((e->MidiMessage & 0x0F) << 14) | (e->Data1 << 7) | e->Data2;
                // A repeated number counts too; a gap left by lost messages does not.
                outOfOrder += n <= last;
                last = n;
                ++received;
            }
            end = Clock::now();
        });
        in.SetOnOverflow([&](TMidiIO*) {
            ++lost;
            end = Clock::now();
        });
        TMidiOutput out;
        out.SetProductName(platform::LoopbackDeviceName);
        if (!out.Open()) {
            std::fprintf(stderr, "loopback output did not open (code %d)\n", out.Error());
            return 1;
        }
        in.OpenAndStart();

        start = Clock::now();
        for (uint32_t i = 0; i < Messages; ++i) {
            out.PutShort(uint8_t(0x90 | ((i >> 14) & 0x0F)), uint8_t((i >> 7) & 0x7F),
                         uint8_t(i & 0x7F));
            // First runs after message 63, then after every 64th, the last message included.
            if (i % Batch == Batch - 1) QCoreApplication::processEvents();
        }
        // Whatever is still on its way, for at most 10 s.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        // The 1 ms timer ends each turn of the loop, so the totals and the deadline are looked at
        // again even when nothing arrives.
        while (received + lost < Messages && Clock::now() < deadline) {
            QEventLoop loop;
            QTimer::singleShot(1, &loop, &QEventLoop::quit);
            loop.exec();
        }
        in.Close();
        out.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "port error: %s\n", e.what());
        return 1;
    }
    // Runs to the last receipt or loss, which keeps the idle wait out of the rate.
    const double seconds = std::chrono::duration<double>(end - start).count();
    std::printf("port throughput %.0f msgs/s (%u msgs PutShort loopback -> GetMidiEvent on the UI "
                "thread, batch %u, ring 1024, received %llu, lost %llu, out of order %llu)\n",
                double(received + lost) / seconds, Messages, Batch,
                static_cast<unsigned long long>(received), static_cast<unsigned long long>(lost),
                static_cast<unsigned long long>(outOfOrder));
    // Counted losses alone do not fail the run; messages unaccounted for do.
    return received + lost == Messages && outOfOrder == 0 ? 0 : 1;
}
