#pragma once
// JACK for the benchmarks: a private server with the dummy driver, and a feeding client that
// plays short messages at a steady rate from its process callback, as a device on a cable
// would, in a process of its own.
#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/JackOnPipeWire.h"

namespace sonvedra::bench {

inline constexpr int JackRate = 48000, JackPeriod = 128;

// Message `n` of a numbered series: a Note On whose channel and two data bytes hold the low
// 18 bits of its number.
inline constexpr uint32_t NumberedSpan = 1u << 18;
inline std::array<uint8_t, 3> NumberedNote(uint32_t n) {
    return {uint8_t(0x90 | ((n >> 14) & 0x0F)), uint8_t((n >> 7) & 0x7F), uint8_t(n & 0x7F)};
}
// The number (low 18 bits) of a message made by NumberedNote.
inline uint32_t NumberOf(const uint8_t* m) {
    return uint32_t(m[0] & 0x0F) << 14 | uint32_t(m[1] & 0x7F) << 7 | uint32_t(m[2] & 0x7F);
}

// `jackd -n <name> -d dummy -r 48000 -p <period, 128>` (or a PipeWire daemon), made the default
// server of this process and of the processes it starts. Real-time where the system allows it, as
// JACK is used for music (jackd falls back to ordinary scheduling where it may not).
class PrivateJackd {
public:
    explicit PrivateJackd(const std::string& tag, int period = JackPeriod)
        : name_("sonvedra-" + tag + "-" + std::to_string(getpid())), period_(period) {}
    ~PrivateJackd() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
    }
    PrivateJackd(const PrivateJackd&) = delete;
    PrivateJackd& operator=(const PrivateJackd&) = delete;

    // The server these benches start: jackd2, or with SONVEDRA_JACK_SERVER=pipewire a private
    // PipeWire daemon at the same rate and quantum (the process on PipeWire's libjack, as under
    // pw-jack).
    static bool OnPipeWire() { return testing::UsePipeWire(); }
    static const char* Program() { return OnPipeWire() ? "pipewire" : "jackd"; }
    static bool Installed() { return !QStandardPaths::findExecutable(Program()).isEmpty(); }

    // Call it before any thread exists: every JACK client started afterwards joins it.
    bool Start() {
        testing::SelectJackServer(name_);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
        if (OnPipeWire()) {
            std::string why;
            if (!testing::OnPipeWireLibjack(&why)) {
                std::fprintf(stderr, "%s\n", why.c_str());
                return false;
            }
            testing::RemovePipeWireLeftovers(name_);
            const std::string conf = testing::WritePipeWireConfig(name_, period_);
            if (conf.empty()) return false;
            process_.start("pipewire", {"-c", QString::fromStdString(conf)});
        } else {
            process_.start("jackd", {"-n", QString::fromStdString(name_), "-d", "dummy", "-r",
                                     QString::number(JackRate), "-p", QString::number(period_)});
        }
        // jack_wait finds PipeWire through the environment, jackd2 by its name.
        QProcess wait;
        wait.start("jack_wait", {"-s", QString::fromStdString(name_), "-w", "-t", "10"});
        return process_.waitForStarted(5000) && wait.waitForFinished(15000) && wait.exitCode() == 0;
    }

    // Starts the server for the bench `what`, or says why the bench cannot run and gives its
    // exit code: 0 when jackd is not installed ("<what>: skipped, jackd is not installed"),
    // 1 when it did not start.
    std::optional<int> StartFor(const std::string& what) {
        if (!Installed()) {
            std::printf("%s: skipped, %s is not installed\n", what.c_str(), Program());
            return 0;
        }
        if (!Start()) {
            std::fprintf(stderr, "%s did not start\n", Program());
            return 1;
        }
        return std::nullopt;
    }

private:
    std::string name_;
    int period_;
    QProcess process_;
};

// The feeding client "feeder" with its output port "out". Driven through its standard input
// and output: it writes "ready" once its port exists; each line "<rate> <total>" plays
// `total` Note On messages at `rate` per second, spread over the frames of each period, and
// is answered "done" once all have left. It ends at the end of its input. The messages are
// numbered (NumberedNote), so that a listener can tell what is missing, repeated or out of
// order.
class JackFeeder {
public:
    static int Main() {
        JackFeeder feeder;
        if (!feeder.port_) {
            std::fprintf(stderr, "feeder: no JACK client\n");
            return 1;
        }
        std::cout << "ready" << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
            int rate = 0, total = 0;
            if (std::sscanf(line.c_str(), "%d %d", &rate, &total) != 2 || rate <= 0) continue;
            feeder.Play(rate, total);
            std::cout << "done" << std::endl;
        }
        return 0;
    }

private:
    JackFeeder() {
        client_ = jack_client_open("feeder", JackNoStartServer, nullptr);
        if (!client_) return;
        jack_set_process_callback(client_, &JackFeeder::Process, this);
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (port_ && jack_activate(client_) != 0) port_ = nullptr;
    }
    ~JackFeeder() {
        if (client_) jack_client_close(client_);
    }

    void Play(int rate, int total) {
        rate_ = rate;
        total_ = total;
        sent_.store(0);
        start_.store(true, std::memory_order_release);
        while (sent_.load(std::memory_order_acquire) < total_)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        start_.store(false);
    }

    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackFeeder*>(arg);
        void* buffer = jack_port_get_buffer(self->port_, frames);
        jack_midi_clear_buffer(buffer);
        const jack_nframes_t now = jack_last_frame_time(self->client_);
        if (!self->start_.load(std::memory_order_acquire)) {
            self->playing_ = false;
            return 0;
        }
        if (!self->playing_) {
            self->playing_ = true;
            self->firstFrame_ = now;
        }
        int sent = self->sent_.load(std::memory_order_relaxed);
        const uint32_t sampleRate = jack_get_sample_rate(self->client_);
        for (; sent < self->total_; ++sent) {
            const uint64_t due =
                self->firstFrame_ + uint64_t(sent) * sampleRate / uint64_t(self->rate_);
            if (due >= uint64_t(now) + frames) break;
            const jack_nframes_t offset = due > now ? jack_nframes_t(due - now) : 0;
            const auto message = NumberedNote(uint32_t(sent));
            if (jack_midi_event_write(buffer, offset, message.data(), 3) != 0) break; // full
        }
        self->sent_.store(sent, std::memory_order_release);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    int rate_ = 1, total_ = 0;
    std::atomic<int> sent_{0};
    std::atomic<bool> start_{false};
    bool playing_ = false; // process thread only
    uint64_t firstFrame_ = 0;
};

// A JackFeeder in a process of its own: this executable started again with "--feed" (its main
// hands that to JackFeeder::Main). Ended at its destruction, once its input is closed.
class JackFeederProcess {
public:
    JackFeederProcess() = default;
    ~JackFeederProcess() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) process_.kill();
    }
    JackFeederProcess(const JackFeederProcess&) = delete;
    JackFeederProcess& operator=(const JackFeederProcess&) = delete;

    // False (and why on stderr) when the feeder did not report its port.
    bool Start() {
        process_.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--feed")});
        if (!process_.waitForReadyRead(10000) || !process_.readLine().startsWith("ready")) {
            std::fprintf(stderr, "the feeding client did not start\n");
            return false;
        }
        return true;
    }

    // Plays `total` messages at `rate` and runs `finished` on the UI thread once the feeder
    // reports them gone; false if the request could not be written.
    bool Feed(int rate, int total, std::function<void()> finished) {
        auto done = std::make_shared<QMetaObject::Connection>();
        *done =
            QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this, done, finished] {
                if (!process_.canReadLine()) return;
                process_.readLine();
                QObject::disconnect(*done);
                finished();
            });
        return process_.write(QByteArray::number(rate) + ' ' + QByteArray::number(total) + '\n') >
               0;
    }

private:
    QProcess process_;
};

} // namespace sonvedra::bench
