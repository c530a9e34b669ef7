#pragma once
// A class identifier: a 128-bit GUID, written as five groups of hex digits.

#include <QString>
#include <QUuid>

class DzGuid {
public:
    DzGuid() = default;

    // The identifier written in text, with or without braces, in either letter
    // case; a null identifier when the text is not one.
    static DzGuid fromString(const QString &text);

    bool isNull() const { return m_uuid.isNull(); }
    // Upper-case groups without braces, as in "7DF38D7F-270F-446D-B084-4DE788E3C7ED".
    QString toString() const;

    bool operator==(const DzGuid &other) const { return m_uuid == other.m_uuid; }
    bool operator!=(const DzGuid &other) const { return m_uuid != other.m_uuid; }

private:
    QUuid m_uuid;
};
