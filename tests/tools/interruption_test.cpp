// The interrupt handler of quorbel-export: at once outside the export's
// cancellable stretch, and as the Cancel of the export's progress inside it.
// Each case runs in a child of its own, which installs the handlers.
#include "interruption.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/resource.h>
#include <vector>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How a child ended: its exit code, or -1 and the signal that ended it.
struct Ending {
    int exitCode = -1;
    int signal = 0;
};

// The child's ending, with every signal as a shell leaves it before the
// handlers are installed, apart from those the setup changes.
Ending endingOf(const std::function<int()> &child, const std::function<void()> &setup = nullptr) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (int signal : interruption::endingSignals())
            std::signal(signal, SIG_DFL);
        for (int signal : interruption::faultSignals())
            std::signal(signal, SIG_DFL);
        if (setup)
            setup();
        interruption::install();
        interruption::setMessages("", "");
        _exit(child());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Ending ending;
    if (WIFEXITED(status))
        ending.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        ending.signal = WTERMSIG(status);
    return ending;
}

// The child's exit code, or -1 when it did not exit by itself.
int exitCodeOf(const std::function<int()> &child) {
    return endingOf(child).exitCode;
}

// Every signal sent to end a program: the handler ends it with 128 plus
// the signal's number, and removes the new file.
TEST(Interruption, EveryEndingSignalRemovesTheNewFileAndExitsWithItsNumber) {
    char folder[] = "/tmp/interruption-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string newFile = std::string(folder) + "/.new.part";
    for (int signal : interruption::endingSignals()) {
        SCOPED_TRACE(signal);
        std::FILE *const made = std::fopen(newFile.c_str(), "w");
        ASSERT_NE(made, nullptr);
        std::fclose(made);
        const Ending ending = endingOf([&newFile, signal] {
            interruption::newFileCreated(newFile);
            raise(signal);
            return 0;
        });
        EXPECT_EQ(ending.exitCode, 128 + signal);
        struct stat status;
        EXPECT_NE(stat(newFile.c_str(), &status), 0) << "the new file is removed";
        std::remove(newFile.c_str());
    }
    rmdir(folder);
}

// The signals that end a program by default are all there, and SIGKILL and
// SIGSTOP, which can't be handled, are not.
TEST(Interruption, TheSignalsAreEveryOneThatEndsAProgram) {
    std::vector<int> handled = interruption::endingSignals();
    handled.insert(handled.end(), interruption::faultSignals().begin(),
                   interruption::faultSignals().end());
    for (int signal :
         {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,  SIGABRT,      SIGBUS,  SIGFPE,
          SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGTERM,  SIGSTKFLT,    SIGXCPU, SIGVTALRM,
          SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGRTMIN, SIGRTMIN + 1, SIGRTMAX})
        EXPECT_NE(std::find(handled.begin(), handled.end(), signal), handled.end()) << signal;
    for (int signal : {SIGKILL, SIGSTOP, SIGPIPE, SIGXFSZ, SIGCHLD, SIGWINCH, SIGCONT, SIGTSTP})
        EXPECT_EQ(std::find(handled.begin(), handled.end(), signal), handled.end()) << signal;
}

// A fault removes the new file, then ends the program by the signal itself,
// as it would have ended without the handler.
TEST(Interruption, AFaultRemovesTheNewFileAndEndsByTheSignal) {
    char folder[] = "/tmp/interruption-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string newFile = std::string(folder) + "/.new.part";
    for (int signal : interruption::faultSignals()) {
        SCOPED_TRACE(signal);
        std::FILE *const made = std::fopen(newFile.c_str(), "w");
        ASSERT_NE(made, nullptr);
        std::fclose(made);
        const Ending ending = endingOf(
            [&newFile, signal] {
                interruption::newFileCreated(newFile);
                raise(signal);
                return 0;
            },
            [] {
                // No core file from the child.
                const rlimit none{0, 0};
                setrlimit(RLIMIT_CORE, &none);
            });
        EXPECT_EQ(ending.signal, signal);
        struct stat status;
        EXPECT_NE(stat(newFile.c_str(), &status), 0) << "the new file is removed";
        std::remove(newFile.c_str());
    }
    rmdir(folder);
}

// A signal ignored at the start (nohup, a script's background job) stays
// ignored: the program goes on.
TEST(Interruption, ASignalIgnoredAtTheStartStaysIgnored) {
    const Ending ending = endingOf(
        [] {
            raise(SIGHUP);
            raise(SIGQUIT);
            return 7;
        },
        [] {
            std::signal(SIGHUP, SIG_IGN);
            std::signal(SIGQUIT, SIG_IGN);
        });
    EXPECT_EQ(ending.exitCode, 7);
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
