#pragma once
// Runs a program the way a user or a script would: with standard error (or
// both output streams) on a pseudo-terminal, or with both on pipes, and
// captures what it writes, byte for byte. Linux only (openpty).

#include <QByteArray>
#include <QString>
#include <QStringList>

enum class TerminalStreams {
    None,          // standard output and standard error are pipes
    StandardError, // standard error is the terminal, standard output a pipe
    Both           // both write to the terminal, as on a user's screen
};

struct CapturedRun {
    int exitCode = -1;   // -1 when the program did not exit normally
    QByteArray terminal; // what reached the terminal; the terminal passes
                         // bytes unchanged (no newline translation)
    QByteArray out;      // standard output, when it is a pipe
    QByteArray err;      // standard error, when it is a pipe
};

// Runs program with arguments, standard input from /dev/null. The terminal
// is columns wide; the program is ended after timeoutSeconds.
CapturedRun runCaptured(const QString &program, const QStringList &arguments,
                        TerminalStreams terminalStreams,
                        const QString &workingDirectory = QString(), int columns = 80,
                        int timeoutSeconds = 300);
