#pragma once
// A real number in a message about a scene: the fewest digits that read back
// as the same double, in Qt's 'g' form.

#include <QLocale>
#include <QString>
#include <QtGlobal>

inline QString shortestNumberText(double number) {
#if QT_VERSION >= 0x050700
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
#else
    // Qt 4.8 (the module's tests run against it too) has no shortest form:
    // 17 significant digits always read back as the same double.
    return QString::number(number, 'g', 17);
#endif
}
