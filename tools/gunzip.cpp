/*
 * Inflates one gzip stream from a device in bounded pieces and records how it ended. Repeated
 * reads pull input blocks through zlib into the caller's buffer until an end or a fault sets a
 * final status, from which the fault message is built. Input left over from one read stays in the
 * shared input buffer for the next. The in-memory helper drives the same reader over a byte array
 * and hands back the text with the reader's final status.
 */
#include "gunzip.h"

#include <QBuffer>
#include <QIODevice>

#include <zlib.h>

namespace {
const int readSize = 256 * 1024;
} // namespace

struct GzipReader::Stream {
    z_stream zlib{};
    bool started = false;
};

GzipReader::GzipReader(QIODevice &device)
    : m_device(device), m_stream(new Stream), m_input(readSize, Qt::Uninitialized) {
    // 16 + the largest window: a gzip header and trailer around the deflate data.
    m_stream->started = inflateInit2(&m_stream->zlib, 16 + MAX_WBITS) == Z_OK;
    if (!m_stream->started)
        m_status = Status::CannotStart;
}

GzipReader::~GzipReader() {
    if (m_stream->started)
        inflateEnd(&m_stream->zlib);
    delete m_stream;
}

// The final call can both return bytes and set a final status, so a caller must take the bytes
// before it looks at isFinished().
qint64 GzipReader::read(char *data, qint64 size) {
    if (isFinished() || size <= 0)
        return 0;
    z_stream &zlib = m_stream->zlib;
    zlib.next_out = reinterpret_cast<Bytef *>(data);
    // avail_out is a 32-bit count: a size of 4 GiB would become 0 without the cap. A larger
    // request is filled only up to 1 GiB per call.
    zlib.avail_out = uInt(qMin<qint64>(size, 1 << 30));
    const uInt room = zlib.avail_out;
    while (zlib.avail_out > 0) {
        // zlib's next_in points into m_input between calls, so the buffer may be refilled only
        // once all of its bytes are used.
        if (zlib.avail_in == 0) {
            const qint64 got = m_device.read(m_input.data(), m_input.size());
            if (got < 0) {
                m_deviceError = m_device.errorString();
                return finish(Status::CannotRead, room - zlib.avail_out);
            }
            if (got == 0)
                return finish(m_compressedBytes == 0 ? Status::Empty : Status::CutShort,
                              room - zlib.avail_out);
            m_compressedBytes += got;
            zlib.next_in = reinterpret_cast<Bytef *>(m_input.data());
            zlib.avail_in = uInt(got);
        }
        const int status = inflate(&zlib, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            // Whatever follows the stream's end counts as trailing, even a second gzip member.
            // Draining overwrites the unread input, which is only counted here.
            m_trailingBytes = qint64(zlib.avail_in) + drainDevice();
            return finish(m_trailingBytes > 0 ? Status::TrailingBytes : Status::Complete,
                          room - zlib.avail_out);
        }
        if (status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_NEED_DICT ||
            status == Z_STREAM_ERROR) {
            // zlib may leave msg null, for instance when memory runs out.
            m_zlibMessage = QString::fromUtf8(zlib.msg ? zlib.msg : "");
            return finish(Status::Damaged, room - zlib.avail_out);
        }
    }
    m_textBytes += room;
    return room;
}

// Adds the last call's partial output to the total; a call that fills its buffer adds its own, so
// each byte counts once.
qint64 GzipReader::finish(Status status, qint64 inflated) {
    m_status = status;
    m_textBytes += inflated;
    return inflated;
}

qint64 GzipReader::drainDevice() {
    qint64 left = 0;
    for (;;) {
        const qint64 got = m_device.read(m_input.data(), m_input.size());
        if (got <= 0)
            break;
        m_compressedBytes += got;
        left += got;
    }
    return left;
}

QString GzipReader::fault() const {
    switch (m_status) {
    case Status::Reading:
    case Status::Complete:
        return QString();
    case Status::Empty:
        return QStringLiteral("the file is empty");
    case Status::CannotStart:
        return QStringLiteral("zlib can't start");
    case Status::CannotRead:
        return QStringLiteral("can't be read: %1").arg(m_deviceError);
    case Status::Damaged:
        return QStringLiteral("not a sound gzip stream: %1").arg(m_zlibMessage);
    case Status::CutShort:
        return QStringLiteral("the compressed stream ends early, after %1 of text")
            .arg(m_textBytes == 1 ? QStringLiteral("1 byte")
                                  : QStringLiteral("%1 bytes").arg(m_textBytes));
    case Status::TrailingBytes:
        return QStringLiteral("%1 the end of the compressed stream")
            .arg(m_trailingBytes == 1 ? QStringLiteral("1 byte follows")
                                      : QStringLiteral("%1 bytes follow").arg(m_trailingBytes));
    }
    return QString();
}

GunzipResult gunzipStream(const QByteArray &compressed, qint64 expectedSize) {
    QBuffer buffer;
    buffer.setData(compressed);
    buffer.open(QIODevice::ReadOnly);
    GzipReader reader(buffer);
    GunzipResult result;
    // The text grows in place: a size known beforehand, else doubling.
    qint64 capacity = qMax<qint64>(expectedSize, 65536);
    qint64 size = 0;
    result.text.resize(int(qMin<qint64>(capacity, 0x7fffffff - 64)));
    for (;;) {
        // A full buffer doesn't prove the end was seen: a text of exactly 100000 bytes may fill
        // its buffer while the gzip trailer is still unread, so it doubles to 200000 and reads
        // again. The limit on doubling keeps the size within an int.
        if (size == result.text.size()) {
            if (result.text.size() >= 0x7fffffff / 2)
                break;
            result.text.resize(result.text.size() * 2);
        }
        const qint64 got = reader.read(result.text.data() + size, result.text.size() - size);
        size += got;
        if (reader.isFinished())
            break;
    }
    result.text.resize(int(size));
    result.status = reader.status();
    result.zlibMessage = reader.zlibMessage();
    result.trailingBytes = reader.trailingBytes();
    return result;
}
