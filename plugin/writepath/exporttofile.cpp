#include "exporttofile.h"

#include "hostinterface/hostinterface.h"
#include "writer/exportscene.h"

#include "filesinkdevice.h"
#include "writecheckingdevice.h"

#include <QFile>

#include <memory>
#include <stdexcept>

namespace {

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
        if (!platformfile::createBeside(target, m_operations, &m_handle, &m_path, reason))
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

} // namespace

// Composed by concatenation: a path may hold "%1" and the like.
std::runtime_error cannotWrite(const QString &path, const QString &reason) {
    const QString text = QString::fromLatin1("The file \"") + path +
                         QString::fromLatin1("\" could not be written: ") + reason;
    return std::runtime_error(text.toUtf8().constData());
}

QIODevice *makeHostGzipDevice(QIODevice *beneath, int level, int bufferSize) {
    return new DzGzIO(beneath, level, bufferSize);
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
