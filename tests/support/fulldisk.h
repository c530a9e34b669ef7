#pragma once
// A device beneath a compressor that accepts a fixed number of bytes, then
// refuses every write with the reason a full disk gives.

#include <QIODevice>

class FullDisk : public QIODevice {
public:
    explicit FullDisk(qint64 room) : m_room(room) {}
    int refusedWrites = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 size) override {
        if (size > m_room) {
            ++refusedWrites;
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        m_room -= size;
        return size;
    }

private:
    qint64 m_room;
};
