#pragma once
// How quorbel-export ends when it is interrupted (SIGINT, SIGTERM, SIGHUP):
// the handler itself removes the new file the export is writing, if any,
// clears the progress line, says that the export was interrupted and exits
// with 128 plus the signal's number (130, 143, 129). It makes only
// async-signal-safe calls on state prepared beforehand, so it works wherever
// the export is, on any thread. SIGXFSZ is ignored, so a write beyond the
// file size limit fails with "File too large" and is reported as any failed
// write.
//
// interruptingSignal() is set before anything else the handler does; a
// cancel path that ends the export on its own can read it.

#include <QByteArray>

#include <csignal>
#include <string>

namespace interruption {

// Installs the handlers. Once, at start, before any thread is started.
void install();

// What the line says when the export is interrupted, before and after the
// new file has replaced the target.
void setMessages(const QByteArray &beforeReplacing, const QByteArray &afterReplacing);
// The bytes that clear the progress line on the terminal; empty when no line
// is shown.
void setLineClearing(const QByteArray &bytes);

// The new file exists at path, until newFileEnded(); replaced tells whether
// it replaced the target.
void newFileCreated(const std::string &path);
void newFileEnded(bool replaced);

// The signal that interrupted the program, 0 while none did.
int interruptingSignal();

} // namespace interruption
