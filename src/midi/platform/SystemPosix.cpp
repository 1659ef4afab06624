/*
 * Wraps the POSIX calls behind thread names, timer slack, wake-ups, a semaphore and quit signals.
 * WakeUp and the quit-signal pair both turn an event into a readable descriptor: one side writes,
 * the watching thread sees it readable and calls Take. Semaphore instead blocks its waiter until a
 * post or a deadline. The signal handler shares its socket pair and pending flag with QuitSignals
 * through globals, so only one QuitSignals may be alive at a time.
 */
#include "System.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#ifdef __linux__
#include <sys/eventfd.h>
#include <sys/prctl.h>
#endif

namespace sonvedra::platform {

void NameThisThread(const char* name) noexcept {
#if defined(__linux__)
    // Linux refuses a name longer than 15 characters, and the thread then keeps its old one.
    pthread_setname_np(pthread_self(), name);
#elif defined(__APPLE__)
    pthread_setname_np(name);
#else
    (void)name;
#endif
}

ExactWakeups::ExactWakeups() noexcept {
#ifdef __linux__
    saved_ = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    // Slack belongs to the calling thread, so the object must be destroyed on the thread that made
    // it. A failed query gives -1 and, like a slack already at 1 ns, changes nothing.
    if (saved_ > 1) prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#endif
}

ExactWakeups::~ExactWakeups() {
#ifdef __linux__
    if (saved_ > 1) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved_), 0, 0, 0);
#endif
}

int ThisProcessId() noexcept { return static_cast<int>(::getpid()); }

// ---- WakeUp: an eventfd on Linux, a pipe elsewhere -------------------------------------------

WakeUp::WakeUp(const char* what) {
#ifdef __linux__
    fds_[0] = fds_[1] = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
#else
    if (::pipe(fds_) == 0) {
        for (int fd : fds_) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
#endif
    if (fds_[0] < 0 || fds_[1] < 0) {
        // Kept first, because close may overwrite errno.
        const int error = errno;
        // An eventfd fills both entries with one descriptor, which must be closed only once.
        for (int fd : {fds_[0], fds_[1] != fds_[0] ? fds_[1] : -1})
            if (fd >= 0) ::close(fd);
        throw std::system_error(error, std::generic_category(), what);
    }
}

WakeUp::~WakeUp() {
    ::close(fds_[0]);
    if (fds_[1] != fds_[0]) ::close(fds_[1]);
}

void WakeUp::Raise() noexcept {
    const uint64_t one = 1;
    // Non-blocking: a full pipe already means a wake-up is due.
    [[maybe_unused]] ssize_t n = ::write(fds_[1], &one, sizeof one);
}

void WakeUp::Take() noexcept {
    uint64_t value = 0;
    // An eventfd read returns the sum and clears it, so three raises need one Take; a pipe read
    // removes one raise's eight bytes.
    [[maybe_unused]] ssize_t n = ::read(fds_[0], &value, sizeof value);
}

// ---- Semaphore ---------------------------------------------------------------------------------

struct Semaphore::State {
    sem_t sem;
};

Semaphore::Semaphore() : state_(std::make_unique<State>()) { sem_init(&state_->sem, 0, 0); }

Semaphore::~Semaphore() { sem_destroy(&state_->sem); }

void Semaphore::Post() noexcept { sem_post(&state_->sem); }

void Semaphore::WaitFor(std::chrono::nanoseconds timeout) noexcept {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    // The sum may pass one second: 900,000,000 plus a 250 ms timeout is 1,150,000,000, which
    // carries one second and leaves 150,000,000.
    const long long ns = until.tv_nsec + timeout.count();
    until.tv_sec += time_t(ns / 1'000'000'000);
    until.tv_nsec = long(ns % 1'000'000'000);
    // Interrupted by a signal: the same deadline still holds.
    while (sem_clockwait(&state_->sem, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
    }
}

// ---- QuitSignals: the handler only writes the signal's number; the watching thread reads it -----

namespace {

int gSignalPipe[2] = {-1, -1};
constexpr int kQuitSignals[3] = {SIGTERM, SIGINT, SIGHUP};
// Quit signals not taken yet by the watching thread.
volatile sig_atomic_t gUntaken = 0;

extern "C" void OnQuitSignal(int signal) {
    // A second one before the first was taken: the program is stuck where no event loop runs
    // (a start that hangs), and the signal ends it as if nothing caught it.
    if (gUntaken > 0) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        // The raised signal stays blocked while its own handler runs, and takes effect on this
        // return.
        return;
    }
    gUntaken = 1;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

} // namespace

struct QuitSignals::Saved {
    struct sigaction previous[3] = {};
};

QuitSignals::QuitSignals() noexcept {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return;
    saved_.reset(new (std::nothrow) Saved);
    if (!saved_) {
        ::close(gSignalPipe[0]);
        ::close(gSignalPipe[1]);
        gSignalPipe[0] = gSignalPipe[1] = -1;
        return;
    }
    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    gUntaken = 0;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kQuitSignals[i], &action, &saved_->previous[i]);
}

QuitSignals::~QuitSignals() {
    if (!saved_) return;
    // Handlers go back before the sockets close, so that no late signal writes to a closed
    // descriptor.
    for (int i = 0; i < 3; ++i)
        ::sigaction(kQuitSignals[i], &saved_->previous[i], nullptr);
    ::close(gSignalPipe[0]);
    ::close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
}

intptr_t QuitSignals::Handle() const noexcept { return saved_ ? gSignalPipe[0] : -1; }

int QuitSignals::Take() noexcept {
    char bytes[16];
    const ssize_t n = ::read(gSignalPipe[0], bytes, sizeof bytes);
    gUntaken = 0;
    // If several signals are waiting, the latest one read wins; 0 means none was read.
    return n > 0 ? static_cast<unsigned char>(bytes[n - 1]) : 0;
}

} // namespace sonvedra::platform
