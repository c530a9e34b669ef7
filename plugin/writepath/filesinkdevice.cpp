/*
 * Gathers small writes in a buffer and sends them to the file through the operations table; the
 * first failure is kept as text, which blocks every later write. Nothing here flushes on
 * destruction, so the last bytes need a flushBuffer() call.
 */
#include "filesinkdevice.h"

namespace {
// Bytes gathered before they go to the file in one write.
const int fileBufferSize = 0x10000;
} // namespace

FileSinkDevice::FileSinkDevice(platformfile::Handle file,
                               const platformfile::Operations &operations)
    : m_file(file), m_operations(operations) {
    m_buffer.reserve(fileBufferSize);
}

bool FileSinkDevice::open(OpenMode mode) {
    // Opened by the write path; the compressing device opening it again
    // changes nothing.
    if (isOpen())
        return true;
    return PassThroughDevice::open(mode);
}

bool FileSinkDevice::flushBuffer() {
    if (failed())
        return false;
    const bool written = writeOut(m_buffer.constData(), m_buffer.size());
    m_buffer.clear();
    return written;
}

qint64 FileSinkDevice::writeData(const char *data, qint64 size) {
    if (failed())
        return -1;
    // With 65000 bytes held, 535 more are just appended; 536 would reach 65536, so the held bytes
    // go out first, which keeps their order.
    if (m_buffer.size() + size < fileBufferSize) {
        m_buffer.append(data, int(size));
        return size;
    }
    if (!flushBuffer())
        return -1;
    if (size < fileBufferSize) {
        m_buffer.append(data, int(size));
        return size;
    }
    return writeOut(data, size) ? size : -1;
}

bool FileSinkDevice::writeOut(const char *data, qint64 size) {
    if (size == 0)
        return true;
    std::string reason;
    if (m_operations.write(m_file, data, std::size_t(size), &reason))
        return true;
    m_failure = QString::fromLocal8Bit(reason.c_str());
    // failed() tests this text, so an empty reason would let later writes through.
    if (m_failure.isEmpty())
        m_failure = QLatin1String("the write failed");
    setErrorString(m_failure);
    return false;
}
