#include "exportcommand.h"

#include "hostinterface/hostinterface.h"
#include "writer/exportprogress.h"
#include "writer/exportscene.h"

#include "passthroughdevice.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTextStream>

#include <memory>
#include <stdexcept>

namespace {

const char targetExtension[] = ".dbz";

// Composed by concatenation: a path may hold "%1" and the like.
std::runtime_error cannotWrite(const QString &path, const QString &reason) {
    const QString text = QString::fromLatin1("The file \"") + path +
                         QString::fromLatin1("\" could not be written: ") + reason;
    return std::runtime_error(text.toUtf8().constData());
}

// A path as the platform's file functions take it.
std::string nativePath(const QString &path) {
#ifdef Q_OS_WIN
    return path.toUtf8().constData();
#else
    return QFile::encodeName(path).constData();
#endif
}

QString reasonText(const std::string &reason) {
    return QString::fromLocal8Bit(reason.c_str());
}

// The new file until it has replaced the target: destroyed before that, it
// closes the file (if still open) and removes it.
class NewFile {
public:
    NewFile(const platformfile::Operations &operations, WriteObserver *observer)
        : m_operations(operations), m_observer(observer) {}
    ~NewFile() {
        if (m_handle != platformfile::noHandle) {
            std::string ignored;
            m_operations.close(m_handle, &ignored);
        }
        if (!m_path.empty()) {
            platformfile::removeFile(m_path);
            if (m_observer)
                m_observer->ended(false);
        }
    }
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    bool create(const platformfile::TargetState &target, std::string *reason) {
        if (!platformfile::createBeside(target, &m_handle, &m_path, reason))
            return false;
        if (m_observer)
            m_observer->created(m_path);
        return true;
    }
    platformfile::Handle handle() const { return m_handle; }
    const std::string &path() const { return m_path; }
    // The handle is gone once close was called, whatever its result.
    bool close(std::string *reason) {
        const platformfile::Handle handle = m_handle;
        m_handle = platformfile::noHandle;
        return m_operations.close(handle, reason);
    }
    // The file now is the target; nothing to remove.
    void replaced() {
        m_path.clear();
        if (m_observer)
            m_observer->ended(true);
    }

private:
    const platformfile::Operations &m_operations;
    WriteObserver *m_observer;
    platformfile::Handle m_handle = platformfile::noHandle;
    std::string m_path;
};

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

QIODevice *makeHostGzipDevice(QIODevice *beneath, int level, int bufferSize) {
    return new DzGzIO(beneath, level, bufferSize);
}

QString successMessage(const QString &path, qint64 elapsedMilliseconds) {
    QString s;
    QTextStream ts(&s, QIODevice::ReadWrite);
    ts.setRealNumberPrecision(8);
    ts << "File \"" << path << "\"\nsaved in " << elapsedMilliseconds / 1000 << " seconds.";
    ts.flush();
    return s;
}

// Whether the name's last part is empty, "." or "..": a folder, not a file.
bool hasNoFilePart(const QString &name) {
    int separator = name.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    const int backslash = name.lastIndexOf(QLatin1Char('\\'));
    if (backslash > separator)
        separator = backslash;
#endif
    const QString last = name.mid(separator + 1);
    return last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..");
}

QString targetPathFor(const QString &chosenName) {
    if (hasNoFilePart(chosenName) || QFileInfo(chosenName).isDir())
        throw cannotWrite(chosenName, QString::fromLatin1("it names a folder, not a file"));
    const int extensionLength = 4;
    if (chosenName.endsWith(QLatin1String(".duf"), Qt::CaseInsensitive) ||
        chosenName.endsWith(QLatin1String(targetExtension), Qt::CaseInsensitive))
        return chosenName.left(chosenName.size() - extensionLength) +
               QLatin1String(targetExtension);
    return chosenName + QLatin1String(targetExtension);
}

void exportToFile(const QString &path, CompressingDeviceMaker makeDevice,
                  const platformfile::Operations &operations, WriteObserver *observer) {
    const platformfile::TargetState target = platformfile::inspectTarget(nativePath(path));
    if (!target.problem.empty())
        throw cannotWrite(path, reasonText(target.problem));
    NewFile file(operations, observer);
    std::string reason;
    if (!file.create(target, &reason))
        throw cannotWrite(path, reasonText(reason));
    {
        FileSinkDevice sink(file.handle(), operations);
        sink.open(QIODevice::WriteOnly);
        QString compressingFailure;
        {
            const std::unique_ptr<QIODevice> fp(
                makeDevice(&sink, compressionLevel, compressionBufferSize));
            if (!fp->open(QIODevice::WriteOnly))
                throw cannotWrite(path, fp->errorString());
            WriteCheckingDevice document(fp.get());
            exportScene(&document);
            if (document.failed())
                compressingFailure = document.failure();
        } // The compressing device finishes the stream here.
        // The file's own reason comes first: it is why the device above failed.
        if (!sink.flushBuffer())
            throw cannotWrite(path, sink.failure());
        if (!compressingFailure.isEmpty())
            throw cannotWrite(path, compressingFailure);
    }
    if (!operations.sync(file.handle(), &reason))
        throw cannotWrite(path, reasonText(reason));
    if (observer)
        observer->beforeReplacing(file.handle());
    if (!file.close(&reason) || !operations.replace(file.path(), target.replacedPath, &reason))
        throw cannotWrite(path, reasonText(reason));
    file.replaced();
}

const char exportCancelledText[] = "Export cancelled";

bool wasCancelled(std::exception_ptr outcome) {
    try {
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
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QString::fromLatin1("This is not ever supposed to happen, but it did. Sorry.");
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
            parent, QString::fromLatin1("Save As (I won't overwrite your .duf)"), sceneDir,
            QString::fromLatin1("DBZ Files (*.dbz *.duf)"), nullptr, QFileDialog::Options());
        if (filePath.isEmpty())
            return;
        const QString path = targetPathFor(filePath);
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
