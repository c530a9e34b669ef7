#include "dzguid.h"

DzGuid DzGuid::fromString(const QString &text) {
    DzGuid guid;
    const QString trimmed = text.trimmed();
    const bool braced = trimmed.startsWith(QLatin1Char('{'));
    guid.m_uuid = QUuid(braced ? trimmed : QLatin1Char('{') + trimmed + QLatin1Char('}'));
    return guid;
}

QString DzGuid::toString() const {
    // QUuid writes the braces ("{...}"); the host's text has none.
    return m_uuid.toString().mid(1, 36).toUpper();
}
