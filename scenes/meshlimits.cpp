#include "meshlimits.h"

#include "shortestnumber.h"

QString floatRangeProblem(double number) {
    return QStringLiteral("%1 is beyond the range of a single-precision number")
        .arg(shortestNumberText(number));
}

QString fileSizeProblem(qint64 size) {
    if (size <= largestReadFile)
        return QString();
    return QStringLiteral("the file is too large: %1 bytes; at most %2 bytes are read")
        .arg(size)
        .arg(largestReadFile);
}
