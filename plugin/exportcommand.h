#pragma once
// The export command: the save dialog, the export to a ".dbz" file and the
// message that tells the user how it went.

#include "platformfile.h"

#include <QString>
#include <QtGlobal>

#include <exception>
#include <string>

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
// any letter case, becomes ".dbz"; any other name gets ".dbz" appended. A
// name without a file part (one that ends in a separator, or names an
// existing folder, "." and ".." among them) is refused: throws
// std::runtime_error with the name and the reason.
QString targetPathFor(const QString &chosenName);

// What a caller of exportToFile may follow and add to the write path, called
// on the exporting thread.
class WriteObserver {
public:
    virtual ~WriteObserver() {}
    // The new file now exists at newPath (the platform's form of the path).
    virtual void created(const std::string &newPath) { (void)newPath; }
    // The new file holds the whole document, synced; a last look through the
    // handle it was written with, before it replaces the target. An exception
    // from here fails the export as any other failure does: the new file is
    // removed and the earlier file stays.
    virtual void beforeReplacing(platformfile::Handle file) { (void)file; }
    // The new file no longer is where created() said: removed, or, when
    // replaced is true, moved over the target.
    virtual void ended(bool replaced) { (void)replaced; }
};

// Exports the open scene to path through the compressing device. A target
// that exists and is not a regular file (after following symlinks), or that
// its owner protected from writing, is refused before anything is written; a
// dangling symlink gets the file it names. The document goes to a new file
// beside the file to replace; once the compressed stream is finished, that
// file is flushed, synced, closed and moved over the target, each step
// checked. On any failure the new file is removed and an earlier file at path
// stays as it was. Throws std::runtime_error with the path and the reason on
// failure; an exception from the observer passes as it is.
// The observer, when there is one, is told of the new file's steps and looks
// at it between the sync and the close.
void exportToFile(const QString &path, CompressingDeviceMaker makeDevice = makeHostGzipDevice,
                  const platformfile::Operations &operations = platformfile::systemOperations(),
                  WriteObserver *observer = nullptr);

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
