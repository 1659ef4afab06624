#pragma once
// PipeWire in jackd2's place for the JACK tests and benchmarks: SONVEDRA_JACK_SERVER=pipewire
// makes them start a private PipeWire daemon (no hardware, no session manager, its graph
// clocked by the Dummy-Driver) instead of `jackd -d dummy`. The process must then run on
// PipeWire's libjack, as `pw-jack` arranges (LD_LIBRARY_PATH); tools/test-on-pipewire.sh does.
//
// Each server is a socket of its own in one runtime folder per test process: its name is the
// socket's, and a client picks it through PIPEWIRE_REMOTE (PipeWire's libjack reads neither
// JACK_DEFAULT_SERVER nor the server name given to jack_client_open), as it picks a jackd2
// through JACK_DEFAULT_SERVER.
#include <dirent.h>
#include <dlfcn.h>
#include <jack/jack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace sonvedra::testing {

inline bool UsePipeWire() {
    const char* kind = std::getenv("SONVEDRA_JACK_SERVER");
    return kind != nullptr && std::strcmp(kind, "pipewire") == 0;
}

// PipeWire's libjack hands a reader a Note On of velocity 0 as a Note Off of velocity 64
// (which MIDI takes to mean the same); jackd2 passes the bytes as they were written.
inline bool NoteOnZeroArrivesAsNoteOff() { return UsePipeWire(); }

// What a JACK reader receives for a stream of whole short messages and system-exclusive
// blocks written as `bytes`.
inline std::vector<uint8_t> AsJackDelivers(std::vector<uint8_t> bytes) {
    if (!NoteOnZeroArrivesAsNoteOff()) return bytes;
    for (std::size_t i = 0; i + 2 < bytes.size(); ++i)
        if ((bytes[i] & 0xF0) == 0x90 && bytes[i + 1] < 0x80 && bytes[i + 2] == 0) {
            bytes[i] = uint8_t(0x80 | (bytes[i] & 0x0F));
            bytes[i + 2] = 0x40;
        }
    return bytes;
}

inline std::vector<std::vector<uint8_t>>
AsJackDelivers(std::vector<std::vector<uint8_t>> messages) {
    for (auto& m : messages)
        m = AsJackDelivers(std::move(m));
    return messages;
}

// PipeWire tells the other clients of new ports through the server, after the registering
// client's call has returned: a client that lists at once may not have them yet (jackd2 answers
// a listing from the server's own table). The news takes a few cycles at most.
inline void LetOthersSeeNewPorts() {
    if (UsePipeWire()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The server the tests and benches report having run on.
inline const char* JackServerKind() { return UsePipeWire() ? "PipeWire" : "jackd2"; }

// Whether libjack in this process is PipeWire's; `why` when it is not.
inline bool OnPipeWireLibjack(std::string* why) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&jack_client_open), &info) != 0 &&
        info.dli_fname != nullptr && std::strstr(info.dli_fname, "pipewire") != nullptr)
        return true;
    if (why != nullptr)
        *why = std::string("SONVEDRA_JACK_SERVER=pipewire, but libjack is ") +
               (info.dli_fname ? info.dli_fname : "unknown") +
               ", not PipeWire's: run under pw-jack (tools/test-on-pipewire.sh)";
    return false;
}

// This process's runtime folder for PipeWire sockets; made on first call, and the runtime
// variables of this process and of those it starts point at it.
inline const std::string& PipeWireRuntimeDir() {
    // Kept to the process's end: the shared server is stopped after other statics are gone.
    static const std::string* const dir = [] {
        auto* d =
            new std::string(std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                            "/sonvedra-pw-" + std::to_string(getpid()));
        mkdir(d->c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", d->c_str(), 1);
        setenv("PIPEWIRE_RUNTIME_DIR", d->c_str(), 1);
        unsetenv("PIPEWIRE_REMOTE");
        // The servers' configurations go with the process; the folder with the last server.
        std::atexit([] {
            if (DIR* folder = opendir(PipeWireRuntimeDir().c_str())) {
                while (dirent* e = readdir(folder))
                    if (std::strstr(e->d_name, ".conf") != nullptr)
                        unlink((PipeWireRuntimeDir() + "/" + e->d_name).c_str());
                closedir(folder);
            }
            rmdir(PipeWireRuntimeDir().c_str());
        });
        return d;
    }();
    return *dir;
}

inline std::string PipeWireSocket(const std::string& name) {
    return PipeWireRuntimeDir() + "/" + name;
}

// Makes `name` the server of the JACK clients this process and its children open from now on.
inline void SelectJackServer(const std::string& name) {
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    if (UsePipeWire()) {
        PipeWireRuntimeDir();
        setenv("PIPEWIRE_REMOTE", name.c_str(), 1);
    }
}

// Writes the daemon's configuration for the server `name` at `quantum` frames of 48 kHz and
// returns its path ("" when it cannot be written). A client may change the quantum between 32
// and 2048 frames, as jack_set_buffer_size asks; PipeWire would raise its smallest quantum to
// 1024 where it thinks it runs in a container, unless told otherwise.
inline std::string WritePipeWireConfig(const std::string& name, int quantum) {
    mkdir(PipeWireRuntimeDir().c_str(), 0700); // again, after a server's end took it
    const std::string path = PipeWireRuntimeDir() + "/" + name + ".conf";
    std::ofstream out(path);
    const std::string q = std::to_string(quantum);
    out << "context.properties = {\n"
           "    link.max-buffers = 16\n"
           "    core.daemon = true\n"
           "    core.name = \""
        << name
        << "\"\n"
           "    support.dbus = false\n"
           "    default.clock.rate = 48000\n"
           "    default.clock.allowed-rates = [ 48000 ]\n"
           "    default.clock.quantum = "
        << q
        << "\n    default.clock.min-quantum = 32\n"
           "    default.clock.max-quantum = 2048\n"
           "    vm.overrides = { default.clock.min-quantum = 32 }\n"
           "    mem.warn-mlock = false\n"
           "}\n"
           "context.spa-libs = {\n"
           "    audio.convert.* = audioconvert/libspa-audioconvert\n"
           "    support.* = support/libspa-support\n"
           "}\n"
           "context.modules = [\n"
           "    { name = libpipewire-module-rt args = { nice.level = -11 } flags = [ ifexists "
           "nofail ] }\n"
           "    { name = libpipewire-module-protocol-native }\n"
           "    { name = libpipewire-module-profiler }\n"
           "    { name = libpipewire-module-metadata }\n"
           "    { name = libpipewire-module-spa-device-factory }\n"
           "    { name = libpipewire-module-spa-node-factory }\n"
           "    { name = libpipewire-module-client-node }\n"
           "    { name = libpipewire-module-client-device }\n"
           "    { name = libpipewire-module-access args = { } }\n"
           "    { name = libpipewire-module-adapter }\n"
           "    { name = libpipewire-module-link-factory }\n"
           "    { name = libpipewire-module-session-manager }\n"
           "]\n"
           "context.objects = [\n"
           "    { factory = spa-node-factory args = { factory.name = support.node.driver\n"
           "        node.name = Dummy-Driver node.group = pipewire.dummy priority.driver = "
           "20000 } }\n"
           "    { factory = spa-node-factory args = { factory.name = support.node.driver\n"
           "        node.name = Freewheel-Driver priority.driver = 19000\n"
           "        node.group = pipewire.freewheel node.freewheel = true } }\n"
           "]\n"
           "context.exec = [ ]\n";
    out.close();
    return out ? path : std::string();
}

// A socket and lock left by a daemon that was killed.
inline void RemovePipeWireLeftovers(const std::string& name) {
    unlink(PipeWireSocket(name).c_str());
    unlink((PipeWireSocket(name) + ".lock").c_str());
    rmdir(PipeWireRuntimeDir().c_str()); // once it holds nothing more
}

} // namespace sonvedra::testing
