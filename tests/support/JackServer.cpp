#include "JackServer.h"

#include <jack/jack.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "JackOnPipeWire.h"

namespace sonvedra::testing {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void Silent(const char*) {}

// A program's path from PATH, or "" when it is not installed.
std::string FindOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::string Tail(const std::string& path) {
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.size() > 2000) all = all.substr(all.size() - 2000);
    return all;
}

// A server that was killed leaves its semaphores and socket in /dev/shm.
void RemoveLeftovers(const std::string& serverName) {
    DIR* dir = opendir("/dev/shm");
    if (dir == nullptr) return;
    const std::string marker = "_" + serverName + "_";
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("jack", 0) == 0 && name.find(marker) != std::string::npos)
            names.push_back(name);
    }
    closedir(dir);
    for (const auto& name : names)
        unlink(("/dev/shm/" + name).c_str());
}

} // namespace

JackServer::JackServer(const std::string& tag)
    : name_("sonvedra-test-" + std::to_string(getpid()) + "-" + tag),
      logPath_("/tmp/" + name_ + ".log") {}

JackServer::~JackServer() {
    Stop();
    if (killed_ && !UsePipeWire()) {
        // jackd keeps a slot per server name in its shared registry (8 at most) that only a
        // clean stop, or a later server of the same name, frees: start one and stop it.
        killed_ = false;
        std::string ignored;
        if (Start(&ignored)) Stop();
    }
    unlink(logPath_.c_str());
}

bool JackServer::Answers() const { return JackServerAnswers(name_); }

bool JackServerAnswers(const std::string& serverName) {
    jack_set_error_function(&Silent);
    jack_set_info_function(&Silent);
    jack_status_t status{};
    // A name of this process's own: libjack's per-client socket path does not depend on the
    // server, so a name shared with a test process next to this one breaks both clients' opens.
    const std::string name = "sonvedra-probe-" + std::to_string(getpid());
    // PipeWire's libjack takes its server from PIPEWIRE_REMOTE alone.
    std::optional<ScopedJackDefaultServer> pipewire;
    if (UsePipeWire()) pipewire.emplace(serverName);
    jack_client_t* probe = jack_client_open(
        name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
        serverName.c_str());
    if (probe == nullptr) return false;
    jack_client_close(probe);
    return true;
}

bool JackServer::Start(std::string* error) {
    if (Running()) return true;
    if (UsePipeWire()) {
        if (!OnPipeWireLibjack(error)) return false;
        const std::string pipewire = FindOnPath("pipewire");
        if (pipewire.empty()) {
            *error = "pipewire was not found on PATH (install pipewire pipewire-bin pipewire-jack)";
            return false;
        }
        RemovePipeWireLeftovers(name_);
        const std::string conf = WritePipeWireConfig(name_, 128);
        if (conf.empty()) {
            *error = "could not write the PipeWire configuration in " + PipeWireRuntimeDir();
            return false;
        }
        return Launch({pipewire, "-c", conf}, error);
    }
    const std::string jackd = FindOnPath("jackd");
    if (jackd.empty()) {
        *error = "jackd was not found on PATH: the JACK tests need a JACK server (install jackd2)";
        return false;
    }
    // Synchronous mode: a client that is late (a loaded machine, a sanitizer build) delays
    // the dummy driver's period instead of making the period run on without it, which would
    // drop that client's MIDI like any JACK xrun and make the tests fail by chance. In that
    // mode the server waits for a late client up to ten times the client timeout (-t, 500 ms
    // by default): 5 s is room enough, and a longer stall would only outlast the tests' waits.
    return Launch(
        {jackd, "--no-realtime", "--sync", "-n", name_, "-d", "dummy", "-r", "48000", "-p", "128"},
        error);
}

bool JackServer::Launch(const std::vector<std::string>& args, std::string* error) {
    const std::string& program = args.front();
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork failed: ") + std::strerror(errno);
        if (log >= 0) close(log);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec. The server ends with the test process.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(126);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, STDIN_FILENO);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (log >= 0) close(log);
    pid_ = pid;

    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            *error = program + " exited before answering; its output:\n" + Tail(logPath_);
            return false;
        }
        if (Answers()) return true;
        std::this_thread::sleep_for(50ms);
    }
    *error = program + " did not answer within 10 s; its output:\n" + Tail(logPath_);
    Reap(SIGKILL, 0);
    return false;
}

void JackServer::Reap(int signal, int graceMs) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    int status = 0;
    for (;;) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) break;
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
    if (UsePipeWire())
        RemovePipeWireLeftovers(name_);
    else
        RemoveLeftovers(name_);
}

void JackServer::Stop() {
    if (pid_ <= 0) return;
    Reap(SIGTERM, 5000);
}

void JackServer::Freeze(bool frozen) {
    if (pid_ > 0) kill(pid_, frozen ? SIGSTOP : SIGCONT);
}

void JackServer::Kill() {
    if (pid_ <= 0) return;
    Reap(SIGKILL, 0);
    killed_ = true;
}

JackServer* JackServer::Shared(std::string* error) {
    static std::unique_ptr<JackServer> shared;
    static std::string failure;
    if (!shared && failure.empty()) {
        auto server = std::make_unique<JackServer>("shared");
        if (server->Start(&failure)) {
            SelectJackServer(server->Name());
            shared = std::move(server);
        }
    }
    if (!shared && error != nullptr) *error = failure;
    return shared.get();
}

ScopedJackDefaultServer::ScopedJackDefaultServer(const std::string& serverName) {
    if (const char* previous = std::getenv("JACK_DEFAULT_SERVER")) {
        had_ = true;
        previous_ = previous;
    }
    SelectJackServer(serverName);
}

ScopedJackDefaultServer::~ScopedJackDefaultServer() {
    if (had_) {
        SelectJackServer(previous_);
    } else {
        unsetenv("JACK_DEFAULT_SERVER");
        unsetenv("PIPEWIRE_REMOTE");
    }
}

} // namespace sonvedra::testing
