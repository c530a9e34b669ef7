#pragma once
// The device beneath the compressing device, over the new file. It does not
// rely on the compressing device checking its own writes.

#include "passthroughdevice.h"
#include "platformfile.h"

#include <QByteArray>
#include <QString>

// Beneath the compressing device: passes its bytes to the new file through a
// buffer. It remembers the first failed write and the system's reason; every
// later write fails at once. A close() from above is harmless: the device
// stays open, so the bytes the compressing device writes on its way out still
// reach the file. It has no device beneath: the file is written directly.
class FileSinkDevice : public PassThroughDevice {
public:
    FileSinkDevice(platformfile::Handle file, const platformfile::Operations &operations);

    bool open(OpenMode mode) override;
    void close() override {}

    // Writes out the buffered bytes; false when this or any write failed.
    bool flushBuffer();
    bool failed() const { return !m_failure.isEmpty(); }
    QString failure() const { return m_failure; }

protected:
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool writeOut(const char *data, qint64 size);

    platformfile::Handle m_file;
    const platformfile::Operations &m_operations;
    QByteArray m_buffer;
    QString m_failure;
};
