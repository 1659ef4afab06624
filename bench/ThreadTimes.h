#pragma once
// Processor time and context switches of each thread of this process, read from
// /proc/self/task (Linux), so that a benchmark can tell its own feeder threads from the
// program's threads.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace sonvedra::bench {

inline const std::string MainThreadName = "main";

struct ThreadUse {
    double seconds = 0;   // on a processor
    int64_t switches = 0; // voluntary and involuntary context switches
};

// Per thread name (threads of one name are summed). The process's first thread, the UI
// thread, is "main": threads that are never named inherit the process's name.
using ThreadUses = std::map<std::string, ThreadUse>;

inline ThreadUses ReadThreadUses() {
    ThreadUses uses;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return uses;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        if (std::atoi(entry->d_name) == getpid())
            name = MainThreadName;
        else
            std::getline(std::ifstream(base + "/comm"), name);
        ThreadUse use;
        int64_t runNs = 0;
        if (std::ifstream(base + "/schedstat") >> runNs) use.seconds = double(runNs) / 1e9;
        std::ifstream status(base + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                std::istringstream in(line.substr(line.find(':') + 1));
                int64_t n = 0;
                in >> n;
                use.switches += n;
            }
        }
        ThreadUse& sum = uses[name];
        sum.seconds += use.seconds;
        sum.switches += use.switches;
    }
    closedir(dir);
    return uses;
}

// What each thread name used between two readings (threads that ended meanwhile are not
// seen; the benchmarks keep theirs alive across a reading).
inline ThreadUses Difference(const ThreadUses& before, const ThreadUses& after) {
    ThreadUses diff;
    for (const auto& [name, use] : after) {
        ThreadUse d = use;
        if (auto it = before.find(name); it != before.end()) {
            d.seconds -= it->second.seconds;
            d.switches -= it->second.switches;
        }
        diff[name] = d;
    }
    return diff;
}

// Processor time of another process so far, its threads summed (their run times from
// /proc/<pid>/task/*/schedstat, in ns: far finer than the clock ticks of /proc/<pid>/stat).
// Negative when the process cannot be read.
inline double ProcessSeconds(int64_t pid) {
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(base.c_str());
    if (!dir) return -1;
    double seconds = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int64_t runNs = 0;
        if (std::ifstream(base + "/" + entry->d_name + "/schedstat") >> runNs)
            seconds += double(runNs) / 1e9;
    }
    closedir(dir);
    return seconds;
}

} // namespace sonvedra::bench
