#pragma once
// Reads one whole gzip stream back with zlib: the one reader of the document
// checker (as a stream, chunk by chunk), the check of a document as it is
// written, the tests and the bench (a whole stream at once).

#include <QByteArray>
#include <QString>

class QIODevice;

// Inflates the gzip stream read from a device to its end, piece by piece,
// in memory that does not grow with the stream.
class GzipReader {
public:
    enum class Status {
        Reading,       // not at the end yet
        Complete,      // one whole stream and nothing after it
        Empty,         // no bytes at all
        CannotStart,   // zlib could not set up
        CannotRead,    // the device failed; deviceError says why
        Damaged,       // not a sound gzip stream; zlibMessage says why
        CutShort,      // the stream ends before its end
        TrailingBytes, // other bytes follow the stream; trailingBytes counts them
    };

    explicit GzipReader(QIODevice &device);
    ~GzipReader();
    GzipReader(const GzipReader &) = delete;
    GzipReader &operator=(const GzipReader &) = delete;

    // Inflates up to size bytes into data and says how many; 0 only once the
    // stream has ended (soundly or not, see status()).
    qint64 read(char *data, qint64 size);

    Status status() const { return m_status; }
    bool isFinished() const { return m_status != Status::Reading; }
    bool isComplete() const { return m_status == Status::Complete; }
    // Empty while reading and for a complete stream, else what is wrong, as
    // the checker says it: "the file is empty", "the compressed stream ends
    // early, after N bytes of text", "N bytes follow the end of the
    // compressed stream", "not a sound gzip stream: ...", "can't be read: ...".
    QString fault() const;

    qint64 compressedBytes() const { return m_compressedBytes; }
    qint64 textBytes() const { return m_textBytes; }
    qint64 trailingBytes() const { return m_trailingBytes; }
    QString zlibMessage() const { return m_zlibMessage; }

private:
    struct Stream;
    qint64 finish(Status status, qint64 inflated);
    qint64 drainDevice();

    QIODevice &m_device;
    Stream *m_stream;
    QByteArray m_input;
    Status m_status = Status::Reading;
    QString m_zlibMessage;
    QString m_deviceError;
    qint64 m_compressedBytes = 0;
    qint64 m_textBytes = 0;
    qint64 m_trailingBytes = 0;
};

struct GunzipResult {
    using Status = GzipReader::Status;

    Status status = Status::Complete;
    QByteArray text; // as much as was read, also when the stream is cut short
    QString zlibMessage;
    qint64 trailingBytes = 0;

    bool isComplete() const { return status == Status::Complete; }
};

// The whole stream at once; expectedSize, when known, sizes the output at once.
GunzipResult gunzipStream(const QByteArray &compressed, qint64 expectedSize = 0);
