// Memory of the program's MIDI side with three ports open on a JACK server (two inputs, one
// output, traffic both ways), or on the loopback device alone ("loopback"). Resident memory
// counts in full the server's shared graph, which libjack maps (and locks, so that the
// process thread never page-faults) in every client: the figures that belong to this process
// are its proportional share (PSS) and its private memory, read from /proc/self/smaps_rollup
// while the ports are open.
// The bench starts a private jackd, two jack_midiseq clients to listen to and a jack_midi_dump
// client to play to; they are processes of their own, so only our side is measured.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/platform/MidiService.h"
#include "midi/platform/loopback/LoopbackBackend.h"

using namespace sonvedra;

namespace {

// A field of a /proc/self file in KiB, or -1.
long ProcKiB(const char* file, const char* field) {
    std::ifstream status(file);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The device of that name, or -1.
template <class Port> int64_t Find(Port& probe, const std::string& name) {
    const uint32_t count = probe.DeviceCount();
    for (uint32_t i = 0; i < count; ++i) {
        try {
            probe.SetDeviceID(i);
            if (probe.ProductName() == name) return i;
        } catch (...) {
        }
    }
    return -1;
}

struct Helpers {
    std::vector<std::unique_ptr<QProcess>> processes;
    ~Helpers() {
        for (auto it = processes.rbegin(); it != processes.rend(); ++it) {
            (*it)->terminate();
            if (!(*it)->waitForFinished(5000)) (*it)->kill();
        }
    }
    QProcess& Start(const QString& program, const QStringList& args) {
        auto& p = processes.emplace_back(std::make_unique<QProcess>());
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setStandardErrorFile(QProcess::nullDevice());
        p->start(program, args);
        return *p;
    }
};

} // namespace

int main(int argc, char** argv) {
    const bool jack = !(argc > 1 && std::strcmp(argv[1], "loopback") == 0);
    const std::string server = "sonvedra-bench-" + std::to_string(getpid());
    // Before any thread exists: the private server is the one every JACK client here joins.
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    QCoreApplication app(argc, argv);

    Helpers helpers;
    std::string sources[2] = {platform::LoopbackDeviceName, platform::LoopbackDeviceName};
    std::string destination = platform::LoopbackDeviceName;
    if (jack) {
        QStringList args = {"--no-realtime", "-n", QString::fromStdString(server)};
        if (const char* extra = std::getenv("BENCH_JACKD_OPTIONS"))
            args += QString::fromLocal8Bit(extra).split(' ', Qt::SkipEmptyParts);
        args += {"-d", "dummy", "-r", "48000", "-p", "128"};
        QProcess& jackd = helpers.Start("jackd", args);
        if (!jackd.waitForStarted(5000)) {
            std::fprintf(stderr, "jackd did not start\n");
            return 1;
        }
        QProcess wait;
        wait.start("jack_wait", {"-s", QString::fromStdString(server), "-w", "-t", "10"});
        wait.waitForFinished(15000);
        for (const char* name : {"seq1", "seq2"})
            helpers.Start("jack_midiseq", {name, "4800", "0", "60", "2400", "2400", "64", "2400"});
        helpers.Start("jack_midi_dump", {"dump"});
        sources[0] = "seq1:out";
        sources[1] = "seq2:out";
        destination = "dump:input";
    }

    long peak = -1, resident = -1, shared = -1, locked = -1, pss = -1, privateKiB = -1;
    int received = 0, sent = 0;
    {
        TMidiInput in1, in2;
        TMidiOutput out;

        // The helpers register their ports a little after they start.
        QElapsedTimer clock;
        clock.start();
        int64_t ids[3] = {-1, -1, -1};
        while (clock.elapsed() < 10000) {
            ids[0] = Find(in1, sources[0]);
            ids[1] = jack ? Find(in2, sources[1]) : -1;
            ids[2] = Find(out, destination);
            if (ids[0] >= 0 && ids[2] >= 0 && (!jack || ids[1] >= 0)) break;
            RunFor(100);
        }
        if (ids[0] < 0 || ids[2] < 0 || (jack && ids[1] < 0)) {
            std::fprintf(stderr, "the helper clients' ports were not found\n");
            return 1;
        }
        try {
            auto drain = [&](TMidiInput& in) {
                return [&in, &received](TMidiIO*) {
                    while (in.GetMidiEvent())
                        ++received;
                };
            };
            in1.SetDeviceID(uint32_t(ids[0]));
            in1.SetOnMidiInput(drain(in1));
            in1.OpenAndStart();
            if (jack) {
                in2.SetDeviceID(uint32_t(ids[1]));
                in2.SetOnMidiInput(drain(in2));
                in2.OpenAndStart();
            }
            out.SetDeviceID(uint32_t(ids[2]));
            if (!out.Open()) throw EMidiOutputError("the output did not open");
            const std::vector<uint8_t> block(1024, 0x11);
            std::vector<uint8_t> sysex = block;
            sysex.front() = 0xF0;
            sysex.back() = 0xF7;
            for (int i = 0; i < 200; ++i) {
                out.NoteOn(0, 60, uint8_t(i & 0x7F));
                if (i % 20 == 0) out.PutLong(sysex.data(), uint16_t(sysex.size()));
                ++sent;
                RunFor(10);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        constexpr const char* Status = "/proc/self/status";
        constexpr const char* Rollup = "/proc/self/smaps_rollup";
        peak = ProcKiB(Status, "VmHWM:");
        resident = ProcKiB(Status, "VmRSS:");
        shared = ProcKiB(Status, "RssShmem:");
        locked = ProcKiB(Status, "VmLck:");
        pss = ProcKiB(Rollup, "Pss:");
        const long clean = ProcKiB(Rollup, "Private_Clean:");
        const long dirty = ProcKiB(Rollup, "Private_Dirty:");
        privateKiB = clean < 0 || dirty < 0 ? -1 : clean + dirty;
    }
    std::printf("private memory %.1f MB, PSS %.1f MB; resident %.1f MB (peak %.1f MB), of which "
                "%.1f MB shared with the server and %.1f MB locked (%s, %s open, %d messages "
                "sent, %d received, 2 s of traffic)\n",
                privateKiB / 1024.0, pss / 1024.0, resident / 1024.0, peak / 1024.0,
                shared / 1024.0, locked / 1024.0,
                jack ? "JACK server, one client" : "loopback device alone",
                jack ? "2 inputs and 1 output" : "1 input and 1 output", sent, received);
    return 0;
}
