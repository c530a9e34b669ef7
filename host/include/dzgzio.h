#pragma once
// A QIODevice that writes a gzip stream (RFC 1952) to the device beneath it.
//
// open() opens the device beneath for writing; close(), finish() and the
// destructor finish the stream. A failed write beneath is never dropped: the
// write returns -1, errorString() says why, and every later write and the
// finish fail as well, so the stream can't be reported complete.

#include <QByteArray>
#include <QIODevice>

#include <memory>

class DzGzIO : public QIODevice {
    Q_OBJECT
public:
    DzGzIO(QIODevice *device, int compressionLevel, int bufferSize);
    ~DzGzIO() override;

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }

    // Finishes the compressed stream and flushes it to the device beneath.
    // False when any write, this one included, failed. The stand-in's own, for
    // its tests: the host's device has no such call, so the plug-in never
    // makes it and relies on the destructor.
    bool finish();

    // The two parameters the last device was made with, for the tests of
    // what a caller passes; the stand-in's own, like finish().
    struct Parameters {
        int compressionLevel = 0;
        int bufferSize = 0;
    };
    static Parameters lastParameters();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    struct Stream;
    bool finishStream();
    bool deflateInto(const char *data, qint64 size, bool finishing);
    bool fail(const QString &reason);

    QIODevice *m_device;
    int m_level;
    QByteArray m_buffer;
    std::unique_ptr<Stream> m_stream;
    bool m_failed = false;
    bool m_finished = false;
};
