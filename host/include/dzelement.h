#pragma once
// An element: a labelled owner of properties.

#include "dzproperty.h"

#include <QList>

class DzElement : public DzBase {
    Q_OBJECT
public:
    explicit DzElement(const QString &name = QString(), QObject *parent = nullptr);

    // The label is what the user sees; it starts as the name.
    QString getLabel() const {
        const HostCall call(Q_FUNC_INFO);
        return m_label;
    }
    void setLabel(const QString &label) { m_label = label; }

    int getNumProperties() const {
        const HostCall call(Q_FUNC_INFO);
        return m_properties.size();
    }
    DzProperty *getProperty(int index) const {
        const HostCall call(Q_FUNC_INFO);
        return m_properties.value(index);
    }
    DzPropertyListIterator propertyListIterator() const {
        const HostCall call(Q_FUNC_INFO);
        return DzPropertyListIterator(m_properties);
    }
    DzProperty *findProperty(const QString &name) const; // exact name, or null

    // Takes ownership.
    void addProperty(DzProperty *property);

signals:
    // An accepted value write to one of this element's properties.
    void propertyValueChanged(DzProperty *property);

private:
    friend class DzProperty;
    QString m_label;
    QList<DzProperty *> m_properties;
};
