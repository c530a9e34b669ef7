/*
 * Runs one export from the save dialog to the closing message box. The chosen name becomes a
 * ".dbz" path, the scene is written through a compressing device into a save file, and that file
 * is committed only once the compressed stream is finished. Failures travel as exceptions: the
 * steps throw, and the entry point catches them, asks first whether it was a cancel and otherwise
 * turns the exception into text. A flag shared by all calls keeps a second export from starting.
 */
#include "exportcommand.h"

#include "hostinterface/hostinterface.h"
#include "writer/exportprogress.h"
#include "writer/exportscene.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTextStream>

#include <stdexcept>

namespace {

const char targetExtension[] = ".dbz";

// True while an export runs: the export yields to the host's event loop, and
// the action triggered again meanwhile must not start a second one.
bool exportRunning = false;

class RunningExport {
public:
    RunningExport() { exportRunning = true; }
    ~RunningExport() { exportRunning = false; }
    RunningExport(const RunningExport &) = delete;
    RunningExport &operator=(const RunningExport &) = delete;
};

} // namespace

QString successMessage(const QString &path, qint64 elapsedMilliseconds) {
    QString s;
    QTextStream ts(&s, QIODevice::ReadWrite);
    ts.setRealNumberPrecision(8);
    ts << "File \"" << path << "\"\nsaved in " << elapsedMilliseconds / 1000 << " seconds.";
    ts.flush();
    return s;
}

void exportToFile(const QString &path, CompressingDeviceMaker makeDevice,
                  const platformfile::Operations &operations, WriteObserver *observer) {
    // Declared before the document so that it is destroyed after it: when exportScene throws, the
    // compressing device can still write its last bytes on its way out, and the file beneath must
    // outlive that.
    SaveFile file(path, operations, observer);
    openSaveFile(file);
    CompressedDocument document(file, makeDevice);
    exportScene(document.device());
    document.finish();
    commitSaveFile(file);
}

// Whether the name's last part is empty, "." or "..": a folder, not a file.
bool hasNoFilePart(const QString &name) {
    // With no separator this stays -1, so mid(0) takes the whole name. Where '/' separates, "a/b/"
    // gives 3 and an empty last part.
    int separator = -1;
    for (const char *c = platformfile::separators; *c; ++c)
        separator = qMax(separator, name.lastIndexOf(QLatin1Char(*c)));
    const QString last = name.mid(separator + 1);
    return last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..");
}

QString targetPathFor(const QString &chosenName) {
    if (hasNoFilePart(chosenName) || QFileInfo(chosenName).isDir())
        throw cannotWrite(chosenName, QString::fromLatin1("it names a folder, not a file"));
    // Both endings have four characters, so one length serves: "scene.DUF" has 9, left(5) keeps
    // "scene" and the result is "scene.dbz", while "scene.v2" becomes "scene.v2.dbz".
    const int extensionLength = 4;
    if (chosenName.endsWith(QLatin1String(".duf"), Qt::CaseInsensitive) ||
        chosenName.endsWith(QLatin1String(targetExtension), Qt::CaseInsensitive))
        return chosenName.left(chosenName.size() - extensionLength) +
               QLatin1String(targetExtension);
    return chosenName + QLatin1String(targetExtension);
}

const char exportCancelledText[] = "Export cancelled";

bool wasCancelled(std::exception_ptr outcome) {
    try {
        // Rethrowing lets the catch clauses tell the exception's type; the pointer must not be
        // null.
        std::rethrow_exception(outcome);
    } catch (const ExportCancelled &) {
        return true;
    } catch (...) {
        return false;
    }
}

QString failureMessage(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::runtime_error &e) {
        // Read as UTF-8 because cannotWrite encodes its text that way, so paths with non-ASCII
        // letters survive.
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QString::fromLatin1("This is not ever supposed to happen, but it did. Sorry.");
    }
}

void entryPoint(QWidget *parent) {
    if (exportRunning)
        return;
    // Holds the flag until the function returns, so a trigger while the save dialog or a message
    // box is open is ignored too.
    const RunningExport running;

    // Everything the command asks of the host is covered: an exception that
    // left here would reach the host's event loop.
    try {
        const QString sceneDir = dzScene->getFilename(nullptr);
        const QString filePath = QFileDialog::getSaveFileName(
            parent, QString::fromLatin1("Save As (I won't overwrite your .duf)"), sceneDir,
            QString::fromLatin1("DBZ Files (*.dbz *.duf)"), nullptr, QFileDialog::Options());
        if (filePath.isEmpty())
            return;
        const QString path = targetPathFor(filePath);
        // Started after the dialog, so the time spent choosing a name is not counted.
        QElapsedTimer timer;
        timer.start();
        exportToFile(path);
        QMessageBox::information(parent, QString::fromLatin1("Export Successful"),
                                 successMessage(path, timer.elapsed()), QMessageBox::Ok,
                                 QMessageBox::NoButton);
    } catch (...) {
        // A Cancel ends the export the way a failure does; only the box tells
        // them apart, and neither says the file was saved.
        const std::exception_ptr outcome = std::current_exception();
        if (wasCancelled(outcome))
            QMessageBox::information(parent, QString::fromLatin1(exportCancelledText),
                                     QString::fromLatin1(exportCancelledText), QMessageBox::Ok,
                                     QMessageBox::NoButton);
        else
            QMessageBox::critical(parent, QString::fromLatin1("Export Not Successful"),
                                  failureMessage(outcome), QMessageBox::Close,
                                  QMessageBox::NoButton);
    }
}
