#include "meshlimits.h"

#include <QLocale>

QString tooManyMaterialGroups(int count) {
    return QStringLiteral("%1 material groups are more than a facet can refer to (%2)")
        .arg(count)
        .arg(maximumMaterialGroups);
}

QString floatRangeProblem(double number) {
    return QStringLiteral("%1 is beyond the range of a single-precision number")
        .arg(QString::number(number, 'g', QLocale::FloatingPointShortest));
}
