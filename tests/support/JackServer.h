#pragma once
// A private JACK server for tests: `jackd --no-realtime --sync -n <name> -d dummy -r 48000
// -p 128`, under a name of its own so that tests never meet another server; with
// SONVEDRA_JACK_SERVER=pipewire a private PipeWire daemon at the same rate and quantum instead
// (see JackOnPipeWire.h).
#include <string>
#include <sys/types.h>
#include <vector>

namespace sonvedra::testing {

class JackServer {
public:
    // `tag` makes the name unique within this process ("sonvedra-test-<pid>-<tag>").
    explicit JackServer(const std::string& tag = "main");
    ~JackServer(); // Stop()
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Starts the server and waits (up to 10 s) until it answers. False with a message when jackd
    // is missing, exits or never answers.
    bool Start(std::string* error);
    // SIGTERM, then SIGKILL if it has not ended within 5 s.
    void Stop();
    // SIGKILL at once, as a crash would. (The destructor then frees the name jackd leaves
    // registered.)
    void Kill();

    // SIGSTOP or SIGCONT: a server that stops answering, without a word to its clients, and
    // comes back. Resume it before its clients close: they would wait for it.
    void Freeze(bool frozen);

    const std::string& Name() const { return name_; }
    bool Running() const { return pid_ > 0; }

    // The server shared by every test of this executable: started on first use, pointed at by
    // JACK_DEFAULT_SERVER (and PIPEWIRE_REMOTE), stopped when the process ends. Null (and `error`
    // set) when it cannot be started.
    static JackServer* Shared(std::string* error);

private:
    bool Answers() const;
    bool Launch(const std::vector<std::string>& args, std::string* error);
    void Reap(int signal, int graceMs);

    std::string name_;
    std::string logPath_;
    pid_t pid_ = -1;
    bool killed_ = false;
};

// Whether a JACK server of that name answers now (asked without starting one).
bool JackServerAnswers(const std::string& serverName);

// Points JACK_DEFAULT_SERVER (and PIPEWIRE_REMOTE) at `serverName` for its lifetime.
class ScopedJackDefaultServer {
public:
    explicit ScopedJackDefaultServer(const std::string& serverName);
    ~ScopedJackDefaultServer();
    ScopedJackDefaultServer(const ScopedJackDefaultServer&) = delete;
    ScopedJackDefaultServer& operator=(const ScopedJackDefaultServer&) = delete;

private:
    bool had_ = false;
    std::string previous_;
};

} // namespace sonvedra::testing
