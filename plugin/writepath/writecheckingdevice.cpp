#include "writecheckingdevice.h"

WriteCheckingDevice::WriteCheckingDevice(QIODevice *beneath) : m_beneath(beneath), m_failed(false) {
    QIODevice::open(WriteOnly);
}

qint64 WriteCheckingDevice::readData(char *, qint64) {
    return -1;
}

qint64 WriteCheckingDevice::writeData(const char *data, qint64 size) {
    const qint64 written = m_beneath->write(data, size);
    if (written != size && !m_failed) {
        m_failed = true;
        m_failure = m_beneath->errorString();
        if (m_failure.isEmpty())
            m_failure = QLatin1String("the write failed");
    }
    return written;
}
