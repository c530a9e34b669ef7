/*
 * Words the refusals for numbers and files too large to hold, and reads a file piece by piece
 * under a byte limit. The limit is tested twice, on the size the file states and on the bytes that
 * arrive. An empty result alone doesn't mean failure, as an empty file gives one too; only the
 * problem text tells them apart.
 */
#include "meshlimits.h"

#include "shortestnumber.h"

#include <QFile>

#include <cstring>

QString floatRangeProblem(double number) {
    return QStringLiteral("%1 is beyond the range of a single-precision number")
        .arg(shortestNumberText(number));
}

namespace {

QString sizeProblem(qint64 size, qint64 limit) {
    if (size <= limit)
        return QString();
    return QStringLiteral("the file is too large: %1 bytes; at most %2 bytes are read")
        .arg(size)
        .arg(limit);
}

} // namespace

QString fileSizeProblem(qint64 size) {
    return sizeProblem(size, largestReadFile);
}

QByteArray readWholeFile(QFile &file, QString *problem, qint64 limit) {
    problem->clear();
    // Keeps every buffer size below within int, and makes a negative limit 0.
    limit = qBound<qint64>(0, limit, largestReadFile);
    const QString tooLarge = sizeProblem(file.size(), limit);
    if (!tooLarge.isEmpty()) {
        *problem = tooLarge;
        return QByteArray();
    }
    const int pieceSize = 64 * 1024;
    QByteArray bytes;
    if (file.size() > 0)
        bytes.reserve(int(file.size()));
    for (;;) {
        // One byte past the limit is asked for, so that an overrun shows: with limit 100 and 100
        // bytes held, room is 1; reading 0 bytes is the end, reading 1 is refused.
        const qint64 room = limit + 1 - bytes.size();
        const int start = bytes.size();
        bytes.resize(start + int(qMin<qint64>(pieceSize, room)));
        const qint64 read = file.read(bytes.data() + start, bytes.size() - start);
        if (read < 0) {
            *problem = QStringLiteral("can't be read: %1").arg(file.errorString());
            return QByteArray();
        }
        // Cuts off the part of the piece that a short read left unfilled.
        bytes.resize(start + int(read));
        if (bytes.size() > limit) {
            *problem = QStringLiteral("the file is too large: more than %1 bytes; at most %1 "
                                      "bytes are read")
                           .arg(limit);
            return QByteArray();
        }
        if (read == 0 || std::memchr(bytes.constData() + start, 0, std::size_t(read)))
            return bytes;
    }
}
