#pragma once
// The export command: the save dialog, the export to a ".dbz" file and the
// message that tells the user how it went.

#include "plugin/writepath/compresseddocument.h"

#include <QString>
#include <QtGlobal>

#include <exception>

class QWidget;

// Asks for the target, exports the open scene and reports the outcome in a
// message box whose parent is parent (which may be null). Exported from the
// module under its plain name, so C linkage.
extern "C" void entryPoint(QWidget *parent);

// Exports the open scene to path through the compressing device: the save
// file, the compressing device and the write checking over it, the document
// written to them, the stream finished and the file committed. A target that
// exists and is not a regular file (after following symlinks), or that can't
// be replaced (write-protected, append-only, immutable, another user's in a
// shared folder, a folder that is not writable), is refused before anything
// is written; a dangling symlink gets the file it names. On any failure the
// new file is removed and an earlier file at path stays as it was. Throws
// std::runtime_error with the path and the reason on failure; an exception
// from the observer passes as it is. The observer, when there is one, is told
// of the new file's steps and looks at it between the sync and the close.
void exportToFile(const QString &path, CompressingDeviceMaker makeDevice = makeHostGzipDevice,
                  const platformfile::Operations &operations = platformfile::systemOperations(),
                  WriteObserver *observer = nullptr);

// The file the export writes for a chosen name: a ".duf" or ".dbz" ending, in
// any letter case, becomes ".dbz"; any other name gets ".dbz" appended. A
// name without a file part (one that ends in a separator, or names an
// existing folder, "." and ".." among them) is refused: throws
// std::runtime_error with the name and the reason.
QString targetPathFor(const QString &chosenName);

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
