#pragma once
// The two small devices of the write path around the host's compressing
// device. Neither relies on the host device checking its own writes.

#include "platformfile.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

// Beneath the compressing device: passes its bytes to the new file through a
// buffer. It remembers the first failed write and the system's reason; every
// later write fails at once. A close() from above is harmless: the device
// stays open, so the bytes the compressing device writes on its way out still
// reach the file.
class FileSinkDevice : public QIODevice {
public:
    FileSinkDevice(platformfile::Handle file, const platformfile::Operations &operations);

    bool open(OpenMode mode) override;
    void close() override {}
    bool isSequential() const override { return true; }

    // Writes out the buffered bytes; false when this or any write failed.
    bool flushBuffer();
    bool failed() const { return !m_failure.isEmpty(); }
    QString failure() const { return m_failure; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool writeOut(const char *data, qint64 size);

    platformfile::Handle m_file;
    const platformfile::Operations &m_operations;
    QByteArray m_buffer;
    QString m_failure;
};

// Above the compressing device: the device the document is written to. It
// passes every write on and remembers the first one the device beneath
// reported as failed, with that device's reason.
class WriteCheckingDevice : public QIODevice {
public:
    explicit WriteCheckingDevice(QIODevice *beneath);

    bool isSequential() const override { return true; }
    bool failed() const { return m_failed; }
    QString failure() const { return m_failure; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QIODevice *m_beneath;
    bool m_failed;
    QString m_failure;
};
