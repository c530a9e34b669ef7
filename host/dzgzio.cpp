/*
 * Compresses what is written to it into a gzip stream and passes the output to the device beneath.
 * open() sets up zlib, writes run through deflateInto(), and finish() or close() adds the gzip
 * trailer and frees the compressor. Once m_failed is set, nothing more is compressed until the
 * next successful open().
 */
#include "dzgzio.h"

#include "hostfaults.h"

#include <zlib.h>

#include <limits>

struct DzGzIO::Stream {
    z_stream z{};
};

namespace {
// zlib's window bits plus 16 ask for the gzip framing instead of zlib's own.
constexpr int gzipWindowBits = 15 + 16;
constexpr int memoryLevel = 8;
DzGzIO::Parameters lastMadeWith;
} // namespace

DzGzIO::Parameters DzGzIO::lastParameters() {
    return lastMadeWith;
}

DzGzIO::DzGzIO(QIODevice *device, int compressionLevel, int bufferSize)
    : m_device(device), m_level(compressionLevel), m_buffer(bufferSize > 0 ? bufferSize : 1, '\0') {
    lastMadeWith.compressionLevel = compressionLevel;
    // Recorded as asked for: a request of 0 reads back as 0, although the buffer then holds one
    // byte.
    lastMadeWith.bufferSize = bufferSize;
}

DzGzIO::~DzGzIO() {
    close();
}

bool DzGzIO::open(OpenMode mode) {
    const HostCall call(Q_FUNC_INFO);
    if (isOpen()) {
        setErrorString(QStringLiteral("the device is open already"));
        return false;
    }
    // ReadWrite is refused too, since it contains the ReadOnly bit.
    if ((mode & ReadOnly) || !(mode & WriteOnly)) {
        setErrorString(QStringLiteral("only writing is supported"));
        return false;
    }
    if (!m_device) {
        setErrorString(QStringLiteral("no device beneath"));
        return false;
    }
    if (!m_device->isOpen() && !m_device->open(WriteOnly)) {
        setErrorString(m_device->errorString());
        return false;
    }
    if (!m_device->isWritable()) {
        setErrorString(QStringLiteral("the device beneath is not writable"));
        return false;
    }
    // Held locally until deflateInit2 succeeds, so a non-null m_stream means zlib state that
    // deflateEnd must free.
    auto stream = std::make_unique<Stream>();
    const int setUp = deflateInit2(&stream->z, m_level, Z_DEFLATED, gzipWindowBits, memoryLevel,
                                   Z_DEFAULT_STRATEGY);
    if (setUp != Z_OK) {
        setErrorString(setUp == Z_MEM_ERROR
                           ? QStringLiteral("the compressor could not be set up: out of memory")
                           : QStringLiteral("the compressor could not be set up"));
        return false;
    }
    m_stream = std::move(stream);
    m_failed = false;
    m_finished = false;
    return QIODevice::open(mode);
}

void DzGzIO::close() {
    if (!isOpen())
        return;
    // The result is dropped here; a caller that must know whether the tail was written calls
    // finish() first. The device beneath stays open.
    finishStream();
    QIODevice::close();
}

bool DzGzIO::finish() {
    const HostCall call(Q_FUNC_INFO);
    return finishStream();
}

// Also run by the destructor, so no host call of its own.
bool DzGzIO::finishStream() {
    if (!m_stream)
        return !m_failed && m_finished;
    if (!m_failed)
        deflateInto(nullptr, 0, true);
    // Runs after a failure as well, because zlib's memory has to be freed either way.
    deflateEnd(&m_stream->z);
    m_stream.reset();
    m_finished = !m_failed;
    return m_finished;
}

qint64 DzGzIO::readData(char *, qint64) {
    return -1;
}

qint64 DzGzIO::writeData(const char *data, qint64 size) {
    const HostCall call(Q_FUNC_INFO);
    if (m_failed)
        return -1;
    if (!m_stream) {
        setErrorString(QStringLiteral("the compressed stream is finished"));
        return -1;
    }
    return deflateInto(data, size, false) ? size : -1;
}

bool DzGzIO::deflateInto(const char *data, qint64 size, bool finishing) {
    z_stream &z = m_stream->z;
    const qint64 chunkLimit = std::numeric_limits<uInt>::max();
    // avail_in is a uInt, so larger input goes in pieces: with 32 bits, 5368709120 bytes become
    // 4294967295 and then 1073741825. The body runs once even for size 0, which lets
    // finishStream() pass no data.
    do {
        const qint64 chunk = size < chunkLimit ? size : chunkLimit;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        z.avail_in = uInt(chunk);
        data += chunk;
        size -= chunk;
        const int flush = finishing && size == 0 ? Z_FINISH : Z_NO_FLUSH;
        int result;
        // A full output buffer may mean more is pending, so deflate is called until it leaves
        // room; when finishing, until Z_STREAM_END.
        do {
            z.next_out = reinterpret_cast<Bytef *>(m_buffer.data());
            z.avail_out = uInt(m_buffer.size());
            result = deflate(&z, flush);
            // Z_BUF_ERROR is let through: it only says no progress was possible, as when the
            // previous call filled the buffer exactly.
            if (result == Z_STREAM_ERROR)
                return fail(QStringLiteral("the compressor failed"));
            const qint64 produced = m_buffer.size() - qint64(z.avail_out);
            if (produced > 0 && m_device->write(m_buffer.constData(), produced) != produced)
                return fail(m_device->errorString());
        } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    } while (size > 0);
    return true;
}

bool DzGzIO::fail(const QString &reason) {
    m_failed = true;
    setErrorString(reason.isEmpty() ? QStringLiteral("the write failed") : reason);
    return false;
}
