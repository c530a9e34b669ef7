/*
 * Notes a copy of each write, then lets QBuffer store the bytes.
 */
#include "recordingdevice.h"

RecordingDevice::RecordingDevice() {
    open(QIODevice::WriteOnly);
}

qint64 RecordingDevice::writeData(const char *data, qint64 size) {
    m_writes.append(QByteArray(data, int(size)));
    return QBuffer::writeData(data, size);
}
