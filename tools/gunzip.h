#pragma once
// Reads one whole gzip stream back with zlib, for the document checker, the
// tests and the bench.

#include <QByteArray>
#include <QString>

struct GunzipResult {
    enum class Status {
        Complete,      // one whole stream and nothing after it
        Empty,         // no bytes at all
        CannotStart,   // zlib could not set up
        Damaged,       // not a sound gzip stream; zlibMessage says why
        CutShort,      // the stream ends before its end
        TrailingBytes, // other bytes follow the stream; trailingBytes counts them
    };

    Status status = Status::Complete;
    QByteArray text; // as much as was read, also when the stream is cut short
    QString zlibMessage;
    qint64 trailingBytes = 0;

    bool isComplete() const { return status == Status::Complete; }
};

// expectedSize, when known, sizes the output at once.
GunzipResult gunzipStream(const QByteArray &compressed, qint64 expectedSize = 0);
