/*
 * Forwards each write and keeps the reason of the first failed one, which later failures do not
 * overwrite.
 */
#include "writecheckingdevice.h"

WriteCheckingDevice::WriteCheckingDevice(QIODevice *beneath) : m_failed(false) {
    setDevice(beneath, false);
    QIODevice::open(WriteOnly);
}

qint64 WriteCheckingDevice::writeData(const char *data, qint64 size) {
    const qint64 written = passOn(data, size);
    // A short count is a failure too, not only -1.
    if (written != size && !m_failed) {
        m_failed = true;
        m_failure = errorString();
        if (m_failure.isEmpty())
            m_failure = QLatin1String("the write failed");
    }
    return written;
}
