#pragma once
// The Qt 5 names that the stand-in host, the scene builder and the tests use,
// for a build against Qt 4.8 (QUORBEL_QT4). Force-included into those targets
// alone (compat/CMakeLists.txt): the module's own code uses Qt 4.8 API and
// never sees this header.

#include <QtGlobal>

#if QT_VERSION < 0x050000

#include <QString>

// Qt 5 makes the string at compile time; here it is made when it runs, from
// the UTF-8 of the source, embedded NULs included.
#define QStringLiteral(text) QString::fromUtf8("" text, int(sizeof(text)) - 1)

// The environment's variables, as Qt 5.10 reads them (from the local 8-bit
// encoding).
inline QString qEnvironmentVariable(const char *name) {
    return QString::fromLocal8Bit(qgetenv(name));
}
inline bool qEnvironmentVariableIsEmpty(const char *name) {
    return qgetenv(name).isEmpty();
}
// Qt 5.5's: the variable read as a whole number, in C's forms (0x for
// hexadecimal, a leading 0 for octal); *ok is false when it is none.
inline int qEnvironmentVariableIntValue(const char *name, bool *ok = nullptr) {
    return qgetenv(name).toInt(ok, 0);
}

#endif
