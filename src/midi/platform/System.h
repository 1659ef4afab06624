#pragma once
// What the program asks of the operating system besides MIDI: thread names, exact timer
// wake-ups, its process id, a wake-up that an event loop watches, a semaphore for the driver's
// thread and the quit signals. One implementation per system, chosen by the build
// (SystemPosix.cpp for Linux and the other POSIX systems).
#include <chrono>
#include <cstdint>
#include <memory>

namespace sonvedra::platform {

// Names the calling thread, so that top, perf and debuggers tell the service's threads apart.
// `name` holds at most 15 characters (the kernel's limit).
void NameThisThread(const char* name) noexcept;

// The kernel may wake a sleeping thread up to its "timer slack" late (50 us by default) to
// group wake-ups; at a pace of a millisecond that alone is 5 %. While an ExactWakeups lives,
// the calling thread is woken at its timers' moments; it gets its own setting back afterwards.
class ExactWakeups {
public:
    ExactWakeups() noexcept;
    ~ExactWakeups();
    ExactWakeups(const ExactWakeups&) = delete;
    ExactWakeups& operator=(const ExactWakeups&) = delete;

private:
    [[maybe_unused]] long saved_ = 0;
};

int ThisProcessId() noexcept;

// A wake-up that another thread raises and an event loop watches through Handle() (a
// descriptor a QSocketNotifier takes). Raise allocates nothing, takes no lock and never
// blocks, so a driver's thread may call it: a wake-up already raised stays one.
class WakeUp {
public:
    // Raises std::system_error, whose text is `what`, when the system gives none.
    explicit WakeUp(const char* what);
    ~WakeUp();
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    intptr_t Handle() const noexcept { return fds_[0]; }
    void Raise() noexcept;
    // Lowers it again (on the watching thread).
    void Take() noexcept;

private:
    int fds_[2] = {-1, -1};
};

// A counting semaphore whose Post allocates nothing, takes no lock and never blocks: the
// driver's thread wakes a waiting sender with it.
class Semaphore {
public:
    Semaphore();
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void Post() noexcept;
    // Sleeps until a post or until `timeout` has passed, whichever comes first.
    void WaitFor(std::chrono::nanoseconds timeout) noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A desktop session ends its programs with SIGTERM (SIGHUP when the terminal goes, SIGINT on
// Ctrl+C). While a QuitSignals lives, each of them only makes Handle() readable, for the event
// loop to act on; the previous handlers come back afterwards. A second signal that comes
// before the first was taken ends the program as an uncaught one would: nothing that keeps
// the event loop from running can make it unstoppable. One at a time in a process.
class QuitSignals {
public:
    QuitSignals() noexcept;
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Negative when the signals could not be caught.
    intptr_t Handle() const noexcept;
    // Takes what the signals left, so that Handle() is readable again at the next one; gives
    // the number of the one that came last (SIGTERM...), 0 when none had come.
    int Take() noexcept;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

} // namespace sonvedra::platform
