/*
 * Holds the link to the device beneath and the rules for opening and destroying it; a derived
 * writeData() can hand its bytes down with passOn().
 */
#include "passthroughdevice.h"

PassThroughDevice::PassThroughDevice() : m_device(0), m_autoDelete(false) {}

PassThroughDevice::~PassThroughDevice() {
    destroyOwnedDevice();
}

void PassThroughDevice::setDevice(QIODevice *device, bool autoDelete) {
    m_device = device;
    m_autoDelete = autoDelete;
}

bool PassThroughDevice::open(OpenMode mode) {
    // A device that is not owned is not opened here.
    if (m_autoDelete && m_device && !m_device->isOpen() && !m_device->open(mode)) {
        setErrorString(m_device->errorString());
        return false;
    }
    return QIODevice::open(mode);
}

qint64 PassThroughDevice::readData(char *, qint64) {
    return -1;
}

qint64 PassThroughDevice::passOn(const char *data, qint64 size) {
    const qint64 written = m_device->write(data, size);
    if (written != size)
        setErrorString(m_device->errorString());
    return written;
}

void PassThroughDevice::destroyOwnedDevice() {
    if (m_autoDelete) {
        delete m_device;
        // Cleared because the base destructor calls this again after a derived one has.
        m_device = 0;
        m_autoDelete = false;
    }
}
