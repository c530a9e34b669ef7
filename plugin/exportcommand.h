#pragma once
// The export command: the save dialog, the export to a ".dbz" file and the
// message that tells the user how it went.

#include "platformfile.h"

#include <QString>
#include <QtGlobal>

#include <exception>

class QIODevice;
class QWidget;

// The compressing device's two parameters: the level and the buffer size.
const int compressionLevel = 6;
const int compressionBufferSize = 0x10000;

// Builds a compressing device over the device beneath, with the level and the
// buffer size; the caller owns it. The write path relies on this alone of
// it: open(QIODevice::WriteOnly), write(), and the destructor finishing the
// stream.
typedef QIODevice *(*CompressingDeviceMaker)(QIODevice *beneath, int level, int bufferSize);

// The host's gzip device.
QIODevice *makeHostGzipDevice(QIODevice *beneath, int level, int bufferSize);

// Asks for the target, exports the open scene and reports the outcome in a
// message box whose parent is parent (which may be null). Exported from the
// module under its plain name, so C linkage.
extern "C" void entryPoint(QWidget *parent);

// The file the export writes for a chosen name: a ".duf" or ".dbz" ending, in
// any letter case, becomes ".dbz"; any other name gets ".dbz" appended.
QString targetPathFor(const QString &chosenName);

// Exports the open scene to path through the compressing device. A target
// that exists and is not a regular file (after following symlinks) is refused
// before anything is written. The document goes to a new file beside the
// file to replace; once the compressed stream is finished, that file is
// flushed, synced, closed and moved over the target, each step checked. On
// any failure the new file is removed and an earlier file at path stays as it
// was. Throws std::runtime_error with the path and the reason on failure.
void exportToFile(const QString &path, CompressingDeviceMaker makeDevice = makeHostGzipDevice,
                  const platformfile::Operations &operations = platformfile::systemOperations());

// What the user is told after a complete export: the path and the elapsed
// whole seconds, truncated.
QString successMessage(const QString &path, qint64 elapsedMilliseconds);

// What the user is told about a failed export.
QString failureMessage(std::exception_ptr failure);

// Whether the export ended because the user pressed Cancel in the host's
// progress: nothing was saved, and nothing went wrong.
bool wasCancelled(std::exception_ptr outcome);

// The plain information box a cancelled export shows, title and text.
extern const char exportCancelledText[];
