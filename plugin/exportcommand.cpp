#include "exportcommand.h"

#include "hostinterface/hostinterface.h"
#include "writer/exportscene.h"

#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QSaveFile>
#include <QTextStream>

#include <stdexcept>

namespace {

const int compressionLevel = 6;
const int compressionBufferSize = 0x10000;
const char targetExtension[] = ".dbz";

std::runtime_error cannotWrite(const QString &path, const QString &reason) {
    return std::runtime_error(
        QStringLiteral("The file \"%1\" could not be written: %2").arg(path, reason).toStdString());
}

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

QString targetPathFor(const QString &chosenName) {
    const int extensionLength = 4;
    if (chosenName.endsWith(QLatin1String(".duf"), Qt::CaseInsensitive) ||
        chosenName.endsWith(QLatin1String(targetExtension), Qt::CaseInsensitive))
        return chosenName.left(chosenName.size() - extensionLength) +
               QLatin1String(targetExtension);
    return chosenName + QLatin1String(targetExtension);
}

void exportToFile(const QString &path) {
    // QSaveFile (Qt 5) writes to a temporary file and renames it over the
    // target on commit; destroyed without a commit it removes the temporary file.
    QSaveFile backingFile(path);
    DzGzIO fp(&backingFile, compressionLevel, compressionBufferSize);
    if (!fp.open(QIODevice::WriteOnly))
        throw cannotWrite(path, fp.errorString());
    exportScene(&fp);
    if (!finishCompressedStream(fp))
        throw cannotWrite(path, fp.errorString());
    if (!backingFile.commit())
        throw cannotWrite(path, backingFile.errorString());
}

QString failureMessage(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("This is not ever supposed to happen, but it did. Sorry.");
    }
}

void entryPoint(QWidget *parent) {
    if (exportRunning)
        return;
    const RunningExport running;

    // Everything the command asks of the host is covered: an exception that
    // left here would reach the host's event loop.
    try {
        const QString sceneDir = dzScene->getFilename(nullptr);
        const QString filePath = QFileDialog::getSaveFileName(
            parent, QStringLiteral("Save As (I won't overwrite your .duf)"), sceneDir,
            QStringLiteral("DBZ Files (*.dbz *.duf)"), nullptr, QFileDialog::Options());
        if (filePath.isEmpty())
            return;
        const QString path = targetPathFor(filePath);
        QElapsedTimer timer;
        timer.start();
        exportToFile(path);
        QMessageBox::information(parent, QStringLiteral("Export Successful"),
                                 successMessage(path, timer.elapsed()), QMessageBox::Ok,
                                 QMessageBox::NoButton);
    } catch (...) {
        QMessageBox::critical(parent, QStringLiteral("Export Not Successful"),
                              failureMessage(std::current_exception()), QMessageBox::Close,
                              QMessageBox::NoButton);
    }
}
