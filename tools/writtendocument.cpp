#include "writtendocument.h"

#include "plugin/writepath/passthroughdevice.h"

#include <QByteArray>
#include <QFile>

#include <zlib.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Bytes handed from the writing thread to a reading one. The writer waits
// while too much is queued, so the memory stays bounded; the reader waits
// for more until the writer closes it.
class BlockingPipe : public QIODevice {
public:
    BlockingPipe() { QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered); }

    void push(const char *data, qint64 size) {
        // The length and CRC-32 of all that passes, summed on the writing
        // thread: the reading one (the checker's parse) is the slower.
        m_crc = quint32(crc32_z(m_crc, reinterpret_cast<const Bytef *>(data), size_t(size)));
        m_bytes += size;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_queued < maximumQueued || m_closed; });
        if (m_closed)
            return;
        m_pieces.push_back(QByteArray(data, int(size)));
        m_queued += size;
        m_changed.notify_all();
    }
    void closeWriting() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    bool isSequential() const override { return true; }
    // Once the writer has closed it.
    quint32 crc() const { return m_crc; }
    qint64 bytes() const { return m_bytes; }

protected:
    qint64 readData(char *data, qint64 maxSize) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_pieces.empty() || m_closed; });
        qint64 read = 0;
        while (read < maxSize && !m_pieces.empty()) {
            QByteArray &piece = m_pieces.front();
            const qint64 take = qMin(maxSize - read, qint64(piece.size()) - m_offset);
            memcpy(data + read, piece.constData() + m_offset, size_t(take));
            read += take;
            m_offset += take;
            if (m_offset == piece.size()) {
                m_queued -= piece.size();
                m_pieces.pop_front();
                m_offset = 0;
            }
        }
        m_changed.notify_all();
        return read; // 0 at the end
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    static const qint64 maximumQueued = 8 * 1024 * 1024;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_pieces;
    qint64 m_offset = 0;
    qint64 m_queued = 0;
    bool m_closed = false;
    quint32 m_crc = 0;
    qint64 m_bytes = 0;
};

// Passes writes through to the device beneath and, once they are taken,
// hands a copy to a pipe. The copy ends once the device beneath is done: an
// owned compressor is destroyed first, as its destructor writes the end of
// the stream.
class TeeDevice : public PassThroughDevice {
public:
    TeeDevice(QIODevice *beneath, BlockingPipe &copy, bool ownsBeneath) : m_copy(copy) {
        setDevice(beneath, ownsBeneath);
    }
    ~TeeDevice() override {
        destroyOwnedDevice();
        if (!m_batch.isEmpty())
            m_copy.push(m_batch.constData(), m_batch.size());
        m_copy.closeWriting();
    }

    bool open(OpenMode mode) override {
        return PassThroughDevice::open(mode | QIODevice::Unbuffered);
    }
    // A close from above leaves the device beneath as it is.
    void close() override {}

protected:
    qint64 writeData(const char *data, qint64 size) override {
        if (passOn(data, size) != size)
            return -1;
        // Copies go over in batches: a document of many small entries is
        // written in many small pieces.
        m_batch.append(data, int(size));
        if (m_batch.size() >= batchSize) {
            m_copy.push(m_batch.constData(), m_batch.size());
            m_batch.clear();
        }
        return size;
    }

private:
    BlockingPipe &m_copy;
    static const int batchSize = 256 * 1024;
    QByteArray m_batch;
};

// The length and CRC-32 of what a device holds, read from its start.
bool measure(QIODevice &stored, qint64 *size, quint32 *crc, QString *problem) {
    if (!stored.isSequential() && !stored.seek(0)) {
        *problem = QStringLiteral("can't be read: %1").arg(stored.errorString());
        return false;
    }
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    uLong sum = crc32(0L, Z_NULL, 0);
    *size = 0;
    for (;;) {
        const qint64 read = stored.read(buffer.data(), buffer.size());
        if (read < 0) {
            *problem = QStringLiteral("can't be read: %1").arg(stored.errorString());
            return false;
        }
        if (read == 0)
            break;
        sum = crc32_z(sum, reinterpret_cast<const Bytef *>(buffer.constData()), size_t(read));
        *size += read;
    }
    *crc = quint32(sum);
    return true;
}

// A length and a CRC-32, so that two that differ never read the same.
QString measured(qint64 bytes, quint32 crc) {
    return QStringLiteral("%1 bytes, CRC-32 %2").arg(bytes).arg(crc, 8, 16, QLatin1Char('0'));
}

} // namespace

struct WrittenDocument::Private {
    BlockingPipe textPipe;
    BlockingPipe compressedPipe;
    // Ended once the text side and the compressor above it are gone.
    std::unique_ptr<TeeDevice> compressedSide;
    DocumentCheck textCheck;
    InflatedDocument inflated;
    std::thread checking;
    std::thread inflating;
    // What a thread could not do (out of memory), for the writing thread to
    // throw again at the finish.
    std::exception_ptr checkingFailure;
    std::exception_ptr inflatingFailure;
    // A thread that could not start: the stored file is checked whole after
    // the write, in place of the copies checked as they go.
    bool checkAfterTheWrite = false;

    // The copies end: what is written goes on without them.
    void checkAfterwards() {
        checkAfterTheWrite = true;
        textPipe.closeWriting();
        compressedPipe.closeWriting();
    }

    // Starts work on a thread of its own; false where the system can't start
    // one (its limit of threads or its memory).
    static bool start(std::thread &thread, std::function<void()> work) {
        try {
            thread = std::thread(std::move(work));
            return true;
        } catch (const std::system_error &) {
            return false;
        } catch (const std::bad_alloc &) {
            return false;
        }
    }

    void join() {
        compressedSide.reset();
        textPipe.closeWriting();
        compressedPipe.closeWriting();
        if (checking.joinable())
            checking.join();
        if (inflating.joinable())
            inflating.join();
    }
};

WrittenDocument::WrittenDocument() : d(new Private) {}

WrittenDocument::~WrittenDocument() {
    d->join();
}

QIODevice *WrittenDocument::compressedSide(QIODevice *beneath) {
    d->compressedSide.reset(new TeeDevice(beneath, d->compressedPipe, false));
    d->compressedSide->open(QIODevice::WriteOnly);
    Private *const p = d.get();
    const bool started = Private::start(d->inflating, [p] {
        try {
            p->inflated = inflateDocument(p->compressedPipe);
            // Whatever follows a fault is read too, so the writer never
            // waits; the buffer on the heap, as a thread's stack may be small.
            std::vector<char> rest(65536);
            while (p->compressedPipe.read(rest.data(), qint64(rest.size())) > 0) {
            }
        } catch (...) {
            p->inflatingFailure = std::current_exception();
            p->compressedPipe.closeWriting();
        }
    });
    if (!started)
        d->checkAfterwards();
    return d->compressedSide.get();
}

QIODevice *WrittenDocument::textSide(QIODevice *compressor) {
    QIODevice *const textSide = new TeeDevice(compressor, d->textPipe, true);
    Private *const p = d.get();
    if (!d->checkAfterTheWrite && !Private::start(d->checking, [p] {
            try {
                p->textCheck = checkDocumentStream(p->textPipe);
            } catch (...) {
                p->checkingFailure = std::current_exception();
                p->textPipe.closeWriting();
            }
        }))
        d->checkAfterwards();
    return textSide;
}

DocumentCheck WrittenDocument::finish(const QString &storedPath) {
    QFile file(storedPath);
    if (!file.open(QIODevice::ReadOnly)) {
        d->join();
        DocumentCheck check = d->textCheck;
        check.fault = QStringLiteral("can't be read: %1").arg(file.errorString());
        check.compressedBytes = 0;
        return check;
    }
    return finish(file);
}

DocumentCheck WrittenDocument::finish(QIODevice &stored) {
    d->join();
    if (d->checkingFailure)
        std::rethrow_exception(d->checkingFailure);
    if (d->inflatingFailure)
        std::rethrow_exception(d->inflatingFailure);
    if (d->checkAfterTheWrite) {
        if (!stored.isSequential() && !stored.seek(0)) {
            DocumentCheck check;
            check.fault = QStringLiteral("can't be read: %1").arg(stored.errorString());
            return check;
        }
        return checkDocumentDevice(stored);
    }
    DocumentCheck check = d->textCheck;
    qint64 storedSize = 0;
    quint32 storedCrc = 0;
    QString problem;
    if (!measure(stored, &storedSize, &storedCrc, &problem)) {
        check.fault = problem;
    } else if (!d->inflated.isSound()) {
        check.fault = d->inflated.fault;
    } else if (d->inflated.textBytes != d->textPipe.bytes() ||
               d->inflated.textCrc != d->textPipe.crc()) {
        check.fault = QStringLiteral("the compressed stream's text (%1) differs from the text "
                                     "written (%2)")
                          .arg(measured(d->inflated.textBytes, d->inflated.textCrc),
                               measured(d->textPipe.bytes(), d->textPipe.crc()));
    } else if (storedSize != d->compressedPipe.bytes() || storedCrc != d->compressedPipe.crc()) {
        check.fault = QStringLiteral("the file written (%1) differs from the compressed bytes "
                                     "(%2)")
                          .arg(measured(storedSize, storedCrc),
                               measured(d->compressedPipe.bytes(), d->compressedPipe.crc()));
    }
    check.compressedBytes = storedSize;
    return check;
}
