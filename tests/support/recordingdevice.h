#pragma once
// An in-memory output device that keeps every write apart, so tests can see
// how the document reached the device.

#include <QBuffer>
#include <QByteArray>
#include <QList>

class RecordingDevice : public QBuffer {
public:
    RecordingDevice();

    QByteArray bytes() const { return data(); }
    QString text() const { return QString::fromLatin1(data()); }
    QList<QByteArray> writes() const { return m_writes; }

protected:
    qint64 writeData(const char *data, qint64 size) override;

private:
    QList<QByteArray> m_writes;
};
