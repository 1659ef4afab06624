// Sending to a JACK port that ends on a MIDI cable (a port marked physical), over a private
// server: first 10,000 Note On messages sent by TMidiOutput as fast as it takes them, each
// send timed, against the cable's 3,125 bytes a second; then a bulk run (Control Change, no
// delay) through the bulk window, stopped with "Stop" after 2 s: how long after the click the
// cable still carried the run's bytes. The cable is a peer client that records when each
// byte arrives.
//
//   bench_cable_pace
#include <QApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "BenchDevices.h"
#include "BenchJack.h"
#include "app/AppState.h"
#include "app/uComm.h"
#include "midi/MidiOut.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/jack/JackMidiBackend.h"
#include "support/JackPeer.h"
#include "ui/frmMain.h"
#include "ui/frmSendBulk.h"

using namespace sonvedra;
using namespace sonvedra::bench;
using Clock = std::chrono::steady_clock;

namespace {

// The time at which the peer's count of received bytes last grew, looked at every 0.2 ms.
class ArrivalWatch {
public:
    explicit ArrivalWatch(testing::JackPeer& peer) : peer_(peer) {
        thread_ = std::thread([this] {
            std::size_t seen = peer_.ReceivedCount();
            while (!stop_.load()) {
                const std::size_t now = peer_.ReceivedCount();
                if (now != seen) {
                    seen = now;
                    last_.store(Clock::now().time_since_epoch().count());
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~ArrivalWatch() {
        stop_.store(true);
        thread_.join();
    }
    Clock::time_point Last() const { return Clock::time_point(Clock::duration(last_.load())); }

private:
    testing::JackPeer& peer_;
    std::atomic<bool> stop_{false};
    std::atomic<Clock::rep> last_{0};
    std::thread thread_;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

} // namespace

int main(int argc, char** argv) {
    PrivateJackd jackd("cable");
    if (const auto code = jackd.StartFor("cable pace")) return *code;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    testing::JackPeer cable("cable-" + std::to_string(getpid()), true);
    if (!cable.Error().empty()) {
        std::fprintf(stderr, "the cable peer did not start: %s\n", cable.Error().c_str());
        return 1;
    }
    {
        std::vector<std::unique_ptr<platform::MidiBackend>> backends;
        backends.push_back(platform::CreateJackBackend());
        platform::InstallService(std::make_unique<platform::DeviceService>(std::move(backends)));
    }
    CreatePorts();
    auto main = std::make_unique<TfmMain>(folder.path() + QStringLiteral("/bench"));
    CloseMidiIn(1);
    CloseMidiIn(2);
    CloseMidiOut(1);
    if (!OpenMidiOut1On(cable.InName(), "cable")) return 1;
    TMidiOutput* out = MidiOutPorts[1];

    // A burst straight to the port.
    constexpr int Burst = 10000;
    std::size_t sent = 0, ahead = 0;
    const std::size_t before = cable.ReceivedCount();
    const auto start = Clock::now();
    for (int i = 0; i < Burst; ++i) {
        const auto m = NumberedNote(uint32_t(i));
        out->PutShort(m[0], m[1], m[2]);
        sent += 3;
        ahead = std::max(ahead, sent - std::min(sent, cable.ReceivedCount() - before));
    }
    const double returned = Ms(Clock::now() - start) / 1000.0;
    cable.WaitReceived(before + sent, std::chrono::seconds(30));
    const double wire = double(sent) / 3125.0;
    std::printf("cable burst: %d messages (%zu bytes) taken in %.2f s, the cable needs %.2f s "
                "(%.2f s after its 1024-byte burst allowance); at most %zu bytes taken ahead of "
                "the wire; %zu bytes arrived (jackd dummy 48 kHz, 128 frames, peer port marked "
                "physical)\n",
                Burst, sent, returned, wire, (double(sent) - 1024.0) / 3125.0, ahead,
                cable.ReceivedCount() - before);
    std::fflush(stdout);

    // A bulk run stopped by its "Stop" button.
    auto bulk = std::make_unique<TfmSendBulk>(*main);
    bulk->show();
    auto spin = [&](const char* name, int value) {
        bulk->findChild<QSpinBox*>(QLatin1String(name))->setValue(value);
    };
    spin("edData1Min", 0);
    spin("edData1Max", 127);
    spin("edData2Min", 0);
    spin("edData2Max", 127);
    spin("edLoopDelay", 0);
    Clock::time_point stopped{};
    int32_t countAtStop = 0;
    ArrivalWatch watch(cable);
    QTimer::singleShot(2000, [&] {
        countAtStop = MidiOutCount;
        stopped = Clock::now();
        bulk->findChild<QPushButton*>(QStringLiteral("btnSendBulkStop"))->click();
    });
    const int32_t countBefore = MidiOutCount;
    const std::size_t bytesBefore = cable.ReceivedCount();
    bulk->findChild<QPushButton*>(QStringLiteral("btnSendBulkStart"))->click();
    const auto runEnded = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // anything still queued lands
    const std::size_t carried = cable.ReceivedCount() - bytesBefore;
    const int32_t counted = countAtStop - countBefore;
    std::printf("bulk Stop on a cable: last byte of the run %.1f ms after the click (run ended "
                "%.1f ms after it); %d messages counted as sent by the click, %zu bytes carried "
                "in all (bulk window, Control Change, no delay, stopped after 2 s)\n",
                Ms(watch.Last() - stopped), Ms(runEnded - stopped), counted, carried);
    bulk.reset();
    main->close();
    main.reset();
    FreePorts();
    return 0;
}
