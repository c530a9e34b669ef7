#pragma once
// The device above the compressing device, the one the document is written
// to. It does not rely on the compressing device checking its own writes.

#include <QIODevice>
#include <QString>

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
