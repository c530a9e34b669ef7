/*
 * Starts a program in a child process and collects what it writes until all of its output has
 * ended or time is up. The terminal and the pipes are made first, then comes fork: the child puts
 * their writing ends on its standard streams and executes the program, while the parent closes its
 * own copies of those ends and polls the reading ends. Each reading end is paired with the field
 * of the result that its bytes go to. The child is waited for last, and its status becomes the
 * exit code.
 */
#include "programrun.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A descriptor read to its end: end of file, or EIO from a terminal's master
// side once the program's side is closed.
struct Source {
    int fd;
    QByteArray *into;
};

void closeIfOpen(int &fd) {
    if (fd >= 0)
        close(fd);
    // Set to -1, so that closing the same descriptor again does nothing.
    fd = -1;
}

} // namespace

CapturedRun runCaptured(const QString &program, const QStringList &arguments,
                        TerminalStreams terminalStreams, const QString &workingDirectory,
                        int columns, int timeoutSeconds) {
    CapturedRun run;
    // Everything the child needs is prepared before fork: after it, only
    // calls that are safe in a child of a threaded process.
    std::vector<std::string> words;
    words.push_back(QFile::encodeName(program).toStdString());
    for (const QString &argument : arguments)
        words.push_back(QFile::encodeName(argument).toStdString());
    std::vector<char *> argv;
    // argv points into words, so words must not grow or change from here until execv.
    for (std::string &word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const std::string directory = QFile::encodeName(workingDirectory).toStdString();

    int master = -1;
    int slave = -1;
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (terminalStreams != TerminalStreams::None) {
        struct winsize size = {};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
            return run;
        struct termios mode;
        if (tcgetattr(slave, &mode) == 0) {
            cfmakeraw(&mode); // bytes pass as written
            tcsetattr(slave, TCSANOW, &mode);
        }
    }
    if (terminalStreams != TerminalStreams::Both && pipe(outPipe) != 0)
        return run;
    if (terminalStreams == TerminalStreams::None && pipe(errPipe) != 0)
        return run;
    const int devNull = open("/dev/null", O_RDONLY);

    const pid_t child = fork();
    if (child == 0) {
        // A new session has no controlling terminal yet, so the slave can become it.
        setsid();
        if (slave >= 0)
            ioctl(slave, TIOCSCTTY, 0);
        dup2(devNull, STDIN_FILENO);
        dup2(outPipe[1] >= 0 ? outPipe[1] : slave, STDOUT_FILENO);
        dup2(errPipe[1] >= 0 ? errPipe[1] : slave, STDERR_FILENO);
        for (int fd : {master, slave, outPipe[0], outPipe[1], errPipe[0], errPipe[1], devNull})
            if (fd > STDERR_FILENO)
                close(fd);
        if (!directory.empty() && chdir(directory.c_str()) != 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // A pipe ends only when its last writing end is closed, the parent's copy included; if that
    // stayed open, the loop below would never see the end.
    closeIfOpen(slave);
    closeIfOpen(outPipe[1]);
    closeIfOpen(errPipe[1]);
    if (devNull >= 0)
        close(devNull);
    if (child < 0) {
        closeIfOpen(master);
        closeIfOpen(outPipe[0]);
        closeIfOpen(errPipe[0]);
        return run;
    }

    std::vector<Source> sources;
    if (master >= 0)
        sources.push_back({master, &run.terminal});
    if (outPipe[0] >= 0)
        sources.push_back({outPipe[0], &run.out});
    if (errPipe[0] >= 0)
        sources.push_back({errPipe[0], &run.err});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool killed = false;
    while (!sources.empty()) {
        std::vector<pollfd> polled;
        for (const Source &source : sources)
            polled.push_back({source.fd, POLLIN, 0});
        // Wakes at least every 100 ms, so that the deadline is noticed even while the program is
        // silent.
        const int ready = poll(polled.data(), nfds_t(polled.size()), 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (std::chrono::steady_clock::now() > deadline && !killed) {
            kill(child, SIGKILL);
            killed = true;
        }
        // Backwards, so that erasing a source doesn't move those still to be visited and i means
        // the same in polled and sources.
        for (std::size_t i = polled.size(); i-- > 0;) {
            if (!polled[i].revents)
                continue;
            char buffer[65536];
            const ssize_t got = read(sources[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sources[i].into->append(buffer, int(got));
            } else if (got == 0 || errno != EINTR) {
                close(sources[i].fd);
                sources.erase(sources.begin() + std::ptrdiff_t(i));
            }
        }
    }
    for (const Source &source : sources)
        close(source.fd);

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Once the deadline's kill was sent, the result is -1 even if the program had just ended by
    // itself.
    run.exitCode = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
