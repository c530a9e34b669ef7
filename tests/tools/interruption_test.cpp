// The interrupt handler of quorbel-export: at once outside the export's
// cancellable stretch, and as the Cancel of the export's progress inside it.
// Each case runs in a child of its own, which installs the handlers.
#include "interruption.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The child's exit code, or -1 when it did not exit by itself.
int exitCodeOf(const std::function<int()> &child) {
    const pid_t pid = fork();
    if (pid == 0) {
        interruption::install();
        interruption::setMessages("", "");
        _exit(child());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Interruption, OutsideTheCancellableStretchASignalEndsTheProgramAtOnce) {
    EXPECT_EQ(exitCodeOf([] {
                  raise(SIGTERM);
                  return 0;
              }),
              128 + SIGTERM);
}

TEST(Interruption, InsideItTheFirstSignalAsksForTheCancel) {
    EXPECT_EQ(exitCodeOf([] {
                  interruption::beginCancellable();
                  if (interruption::takeCancel())
                      return 10; // nothing asked yet
                  raise(SIGINT);
                  if (!interruption::takeCancel() || interruption::interruptingSignal() != SIGINT)
                      return 11;
                  // Taken: the export ends itself, the program goes on to say so.
                  interruption::endCancellable();
                  return 0;
              }),
              0);
}

TEST(Interruption, ASignalTheExportDidNotTakeEndsTheProgramWhenTheStretchEnds) {
    EXPECT_EQ(exitCodeOf([] {
                  interruption::beginCancellable();
                  raise(SIGHUP);
                  interruption::endCancellable();
                  return 0;
              }),
              128 + SIGHUP);
}

TEST(Interruption, ASecondSignalEndsTheProgramAtOnce) {
    EXPECT_EQ(exitCodeOf([] {
                  interruption::beginCancellable();
                  raise(SIGINT);
                  raise(SIGTERM);
                  return 0;
              }),
              128 + SIGTERM);
}

} // namespace
