#pragma once
// The export command: the save dialog, the export to a ".dbz" file and the
// message that tells the user how it went.

#include <QString>
#include <QtGlobal>

#include <exception>

class QWidget;

// Asks for the target, exports the open scene and reports the outcome in a
// message box whose parent is parent (which may be null). Exported from the
// module under its plain name, so C linkage.
extern "C" void entryPoint(QWidget *parent);

// The file the export writes for a chosen name: a ".duf" or ".dbz" ending, in
// any letter case, becomes ".dbz"; any other name gets ".dbz" appended.
QString targetPathFor(const QString &chosenName);

// Exports the open scene to path through the gzip device. The document goes to
// a temporary file beside the target, which replaces the target only once the
// compressed stream is complete on disk; on any failure the temporary file is
// removed and an earlier file at path stays as it was. Throws on failure.
void exportToFile(const QString &path);

// What the user is told after a complete export: the path and the elapsed
// whole seconds, truncated.
QString successMessage(const QString &path, qint64 elapsedMilliseconds);

// What the user is told about a failed export.
QString failureMessage(std::exception_ptr failure);
