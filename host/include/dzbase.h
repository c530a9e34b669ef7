#pragma once
// The root of the host's scene classes: every one of them is a named QObject,
// so a deleted one can be noticed through QPointer.

#include "hostfaults.h"

#include <QObject>
#include <QString>

class DzBase : public QObject {
    Q_OBJECT
public:
    explicit DzBase(const QString &name = QString(), QObject *parent = nullptr);

    QString getName() const {
        const HostCall call(Q_FUNC_INFO);
        return m_name;
    }
    void setName(const QString &name) { m_name = name; }

private:
    QString m_name;
};
