// The quit signals, in a child process each: a signal the program takes lets it go on; one
// that comes again before the first was taken ends it.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "midi/platform/System.h"

using sonvedra::platform::QuitSignals;

namespace {

// Runs `body` in a child; how it ended: its exit status, or minus the signal that ended it.
template <class Body> int InChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1000;
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

} // namespace

TEST(QuitSignals, EachSignalTakenIsToldAndASecondUntakenOneEndsTheProgram) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // Taken each time: the program goes on, told which signal came.
        EXPECT_EQ(InChild([signal] {
                      QuitSignals quit;
                      if (quit.Handle() < 0) return 10;
                      for (int i = 0; i < 3; ++i) {
                          ::raise(signal);
                          if (quit.Take() != signal) return 11;
                      }
                      return 0;
                  }),
                  0)
            << signal;
        // Not taken: the second ends it, by that signal.
        EXPECT_EQ(InChild([signal] {
                      QuitSignals quit;
                      ::raise(signal);
                      ::raise(signal);
                      return 0;
                  }),
                  -signal)
            << signal;
    }
}
