#include "interruption.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace interruption {

namespace {

// Everything the handler reads is prepared in fixed buffers, with the flags
// that say what of it holds, so it never allocates or locks.
const std::size_t textRoom = 2 * PATH_MAX + 256;

char newFilePath[PATH_MAX + 1];
volatile std::sig_atomic_t haveNewFile = 0;
volatile std::sig_atomic_t targetReplaced = 0;
// Set before the move is asked for: from then on, a new file that is no
// longer at its path has become the target.
volatile std::sig_atomic_t replacing = 0;

char messageBefore[textRoom];
std::size_t messageBeforeLength = 0;
char messageAfter[textRoom];
std::size_t messageAfterLength = 0;
char lineClearing[1024];
std::size_t lineClearingLength = 0;

// The clearing and the message are written in one write(2), so nothing the
// progress thread draws comes between them.
char output[sizeof lineClearing + textRoom];

volatile std::sig_atomic_t interruptedBy = 0;

std::size_t copyInto(char *buffer, std::size_t room, const QByteArray &bytes) {
    const std::size_t length = std::size_t(bytes.size()) < room ? std::size_t(bytes.size()) : room;
    std::memcpy(buffer, bytes.constData(), length);
    return length;
}

void (*stopLine)() = nullptr;

volatile std::sig_atomic_t cancellable = 0;
volatile std::sig_atomic_t cancelTaken = 0;

// Clears the line and writes the message, in one write(2).
void tell() {
    if (stopLine)
        stopLine();
    const bool replaced = targetReplaced;
    const char *message = replaced ? messageAfter : messageBefore;
    const std::size_t messageLength = replaced ? messageAfterLength : messageBeforeLength;
    std::memcpy(output, lineClearing, lineClearingLength);
    std::memcpy(output + lineClearingLength, message, messageLength);
    const ssize_t ignored = ::write(STDERR_FILENO, output, lineClearingLength + messageLength);
    (void)ignored;
}

// Removes the new file, if any. Removed here, it never replaces the target;
// once the move was asked for, a new file no longer at its path has become
// the target, and the message says so.
void removeNewFile() {
    if (!haveNewFile)
        return;
    const bool gone = ::unlink(newFilePath) != 0 && errno == ENOENT;
    if (replacing && gone)
        targetReplaced = 1;
    haveNewFile = 0;
}

[[noreturn]] void endNow(int signal) {
    removeNewFile();
    tell();
    ::_exit(128 + signal);
}

extern "C" void onInterrupt(int signal) {
    const bool asksForCancel = cancellable && !interruptedBy;
    interruptedBy = signal;
    if (asksForCancel)
        return;
    endNow(signal);
}

// What each fault signal did before install(): the action it gets back once
// the new file is gone (the system's, or a debugger's or sanitizer's).
const int highestSignal = 65;
struct sigaction earlierActions[highestSignal + 1];

volatile std::sig_atomic_t faultTold = 0;

extern "C" void onFault(int signal) {
    if (!interruptedBy)
        interruptedBy = signal;
    removeNewFile();
    // Once: a sanitizer that reports the fault then aborts, and the abort
    // comes here again.
    if (!faultTold)
        tell();
    faultTold = 1;
    // The fault goes on as it would have: the instruction that faulted
    // faults again once the handler returns, and a signal that was sent is
    // sent again, now to the earlier action.
    if (signal <= highestSignal)
        sigaction(signal, &earlierActions[signal], nullptr);
    ::raise(signal);
}

// Whether a signal's action at the start is to ignore it: a program started
// under nohup, or in the background of a script, keeps it ignored.
bool isIgnored(int signal) {
    struct sigaction current;
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

const std::vector<int> &endingSignals() {
    static const std::vector<int> signals = [] {
        std::vector<int> list{SIGHUP,  SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2,
                              SIGALRM, SIGTERM, SIGVTALRM, SIGPROF, SIGXCPU};
#ifdef SIGSTKFLT
        list.push_back(SIGSTKFLT);
#endif
#ifdef SIGIO
        list.push_back(SIGIO);
#endif
#ifdef SIGPWR
        list.push_back(SIGPWR);
#endif
#ifdef SIGRTMIN
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
            list.push_back(signal);
#endif
        return list;
    }();
    return signals;
}

const std::vector<int> &faultSignals() {
    static const std::vector<int> signals{SIGILL, SIGTRAP, SIGABRT, SIGBUS,
                                          SIGFPE, SIGSEGV, SIGSYS};
    return signals;
}

void install() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    sigfillset(&action.sa_mask);
    for (int signal : endingSignals())
        if (!isIgnored(signal))
            sigaction(signal, &action, nullptr);
    struct sigaction fault;
    std::memset(&fault, 0, sizeof fault);
    fault.sa_handler = onFault;
    sigfillset(&fault.sa_mask);
    for (int signal : faultSignals())
        if (signal <= highestSignal && !isIgnored(signal))
            sigaction(signal, &fault, &earlierActions[signal]);
    std::signal(SIGXFSZ, SIG_IGN);
    // A reader that has gone (`quorbel-export --check ... | head`) makes a
    // write fail with EPIPE rather than end the program, which would leave an
    // export's new file behind.
    std::signal(SIGPIPE, SIG_IGN);
}

void setMessages(const QByteArray &beforeReplacing, const QByteArray &afterReplacing) {
    messageBeforeLength = copyInto(messageBefore, sizeof messageBefore, beforeReplacing);
    messageAfterLength = copyInto(messageAfter, sizeof messageAfter, afterReplacing);
}

void setLineStopping(void (*stop)()) {
    stopLine = stop;
}

void setLineClearing(const QByteArray &bytes) {
    lineClearingLength = copyInto(lineClearing, sizeof lineClearing, bytes);
}

void newFileCreated(const std::string &path) {
    haveNewFile = 0;
    replacing = 0;
    if (path.size() > PATH_MAX)
        return;
    std::memcpy(newFilePath, path.c_str(), path.size() + 1);
    haveNewFile = 1;
}

void newFileReplacing() {
    replacing = 1;
}

void newFileEnded(bool replaced) {
    if (replaced)
        targetReplaced = 1;
    haveNewFile = 0;
    replacing = 0;
}

int interruptingSignal() {
    return interruptedBy;
}

void beginCancellable() {
    cancelTaken = 0;
    cancellable = 1;
}

void endCancellable() {
    cancellable = 0;
    // A signal the export did not get to act on: as if it came now.
    if (interruptedBy && !cancelTaken)
        endNow(interruptedBy);
}

bool takeCancel() {
    if (!interruptedBy)
        return false;
    cancelTaken = 1;
    return true;
}

void tellCancelled() {
    tell();
}

} // namespace interruption
