#pragma once
// The write path: the open scene's document written to a new file beside the
// target through a compressing device, checked at every step, and moved over
// the target only once it is whole.

#include "platformfile.h"

#include <QString>

#include <functional>
#include <stdexcept>
#include <string>

class QIODevice;

// The failure of an export to path, for the reason given: "The file \"PATH\"
// could not be written: REASON".
std::runtime_error cannotWrite(const QString &path, const QString &reason);

// The compressing device's two parameters: the level and the buffer size.
const int compressionLevel = 6;
const int compressionBufferSize = 0x10000;

// Builds a compressing device over the device beneath, with the level and the
// buffer size; the caller owns it. The write path relies on this alone of
// it: open(QIODevice::WriteOnly), write(), and the destructor finishing the
// stream. A maker may carry state of its own (a lambda's captures).
typedef std::function<QIODevice *(QIODevice *beneath, int level, int bufferSize)>
    CompressingDeviceMaker;

// The host's gzip device.
QIODevice *makeHostGzipDevice(QIODevice *beneath, int level, int bufferSize);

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
