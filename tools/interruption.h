#pragma once
// How quorbel-export ends when it is interrupted: by any signal whose default
// action ends the program, sent to it (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
// SIGSTKFLT and the real-time signals). The handler itself removes the new
// file the export is writing, if any, clears the progress line, says that the
// export was interrupted and exits with 128 plus the signal's number (130,
// 143, 129, ...). A signal ignored when the program starts (nohup, a
// script's background job) stays ignored. It makes only async-signal-safe
// calls on state prepared beforehand, so it works wherever the export is, on
// any thread. SIGKILL can't be handled: it leaves the new file (a hidden
// ".NAME.*.part" beside the target) behind, the earlier file kept.
//
// The fault signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT,
// SIGSYS) remove the new file and say so the same way, then end the program
// as the signal would have without the handler (a core dump, a debugger's or
// a sanitizer's report): the shell sees 128 plus the signal's number.
//
// SIGXFSZ is ignored, so a write beyond the
// file size limit fails with "File too large" and is reported as any failed
// write; so is SIGPIPE, so a write to a pipe whose reader has gone fails with
// "Broken pipe".
//
// interruptingSignal() is set before anything else the handler does.
//
// While the export can be cancelled (its progress runs, and it asks for the
// Cancel between its steps), the first signal only asks for the Cancel: the
// export ends itself the way Cancel in the host ends it (the scene put back,
// the new file removed), and the program then says so and exits with the
// same code. A second signal meanwhile ends the program at once; a signal
// that came after the export's last question ends it once the export can no
// longer be cancelled.

#include <QByteArray>

#include <csignal>
#include <string>
#include <vector>

namespace interruption {

// Installs the handlers. Once, at start, before any thread is started.
void install();

// The signals sent to end the program that the handler ends it for, and the
// fault signals it cleans up after.
const std::vector<int> &endingSignals();
const std::vector<int> &faultSignals();

// What the line says when the export is interrupted, before and after the
// new file has replaced the target.
void setMessages(const QByteArray &beforeReplacing, const QByteArray &afterReplacing);
// The bytes that clear the progress line on the terminal; empty when no line
// is shown.
void setLineClearing(const QByteArray &bytes);
// Called before the line is cleared: stops whatever else draws the line, so
// nothing is drawn after the handler's message. It must be async-signal-safe.
void setLineStopping(void (*stopLine)());

// The new file exists at path, until newFileEnded(); replaced tells whether
// it replaced the target. newFileReplacing() comes just before the move is
// asked for: a signal from then until newFileEnded() finds out from the new
// file's removal whether the move has happened (nothing left at its path), so
// that what it says is true on either side of the move.
void newFileCreated(const std::string &path);
void newFileReplacing();
void newFileEnded(bool replaced);

// The signal that interrupted the program, 0 while none did.
int interruptingSignal();

// The export can be cancelled from beginCancellable() until endCancellable().
void beginCancellable();
void endCancellable();
// Whether a signal asks for the Cancel; it is then the export's to act on.
bool takeCancel();
// After a cancelled export: clears the line and says what happened, as the
// handler does. The exit code is 128 plus interruptingSignal().
void tellCancelled();

} // namespace interruption
