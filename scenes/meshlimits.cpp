#include "meshlimits.h"

#include <QLocale>

QString floatRangeProblem(double number) {
    return QStringLiteral("%1 is beyond the range of a single-precision number")
        .arg(QString::number(number, 'g', QLocale::FloatingPointShortest));
}
