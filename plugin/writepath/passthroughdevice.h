#pragma once
// The base of the write path's pass-through devices: the QIODevice protocol of
// a device that is written to and passes its bytes on (sequential, no
// reading), written once; and the device beneath, when there is one, which it
// takes ownership of only when told.

#include <QIODevice>

class PassThroughDevice : public QIODevice {
public:
    PassThroughDevice();
    // Destroys an owned device beneath, if a derived device has not already.
    ~PassThroughDevice() override;
    PassThroughDevice(const PassThroughDevice &) = delete;
    PassThroughDevice &operator=(const PassThroughDevice &) = delete;

    // The device the bytes go to; with autoDelete this device owns it and
    // destroys it. Set once, before open().
    void setDevice(QIODevice *device, bool autoDelete);
    QIODevice *device() const { return m_device; }

    // Opens this device; an owned device beneath that is not open yet is
    // opened with the same mode first, and its failure is this one's, with
    // its reason.
    bool open(OpenMode mode) override;
    bool isSequential() const override { return true; }

protected:
    // Nothing to read: the device is written to.
    qint64 readData(char *data, qint64 maxSize) override;
    // Writes the bytes to the device beneath and returns what it returned;
    // where it took fewer, this device's reason is that device's.
    qint64 passOn(const char *data, qint64 size);
    // Destroys an owned device beneath now. Destroying a compressing device
    // finishes its stream, so a derived device whose own end must come after
    // that (the last bytes it hands on) calls this first in its destructor.
    void destroyOwnedDevice();

private:
    QIODevice *m_device;
    bool m_autoDelete;
};
