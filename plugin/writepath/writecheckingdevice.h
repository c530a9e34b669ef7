#pragma once
// The device above the compressing device, the one the document is written
// to. It does not rely on the compressing device checking its own writes.

#include "passthroughdevice.h"

#include <QString>

// Above the compressing device: the device the document is written to. It
// passes every write on and remembers the first one the device beneath
// reported as failed, with that device's reason.
class WriteCheckingDevice : public PassThroughDevice {
public:
    explicit WriteCheckingDevice(QIODevice *beneath);

    bool failed() const { return m_failed; }
    QString failure() const { return m_failure; }

protected:
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool m_failed;
    QString m_failure;
};
