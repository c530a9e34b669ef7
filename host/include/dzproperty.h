#pragma once
// Properties: every integer and float property has a value and a lock state;
// a value written to a locked property is refused and the value stays.

#include "dzbase.h"

#include <QListIterator>

class DzElement;

class DzProperty : public DzBase {
    Q_OBJECT
public:
    DzProperty(const QString &name, bool locked, bool visible);

    QString getLabel() const {
        const HostCall call(Q_FUNC_INFO);
        return m_label;
    }
    void setLabel(const QString &label) { m_label = label; }

    // Whether the property is one the user sees; strand-hair settings that
    // answer no are left out of the document.
    virtual bool isVisible() const {
        const HostCall call(Q_FUNC_INFO);
        return m_visible;
    }

    virtual bool isLocked() const {
        const HostCall call(Q_FUNC_INFO);
        return m_locked;
    }
    virtual void lock(bool locked);

    DzElement *getOwner() const;

protected:
    // A value write: recorded, refused while the property is locked, and
    // otherwise stored and announced to the owner.
    template <typename T> void writeValue(T &stored, const T &value, const QString &valueText) {
        if (!acceptValueWrite(valueText))
            return;
        stored = value;
        announceValueChange();
    }

private:
    bool acceptValueWrite(const QString &valueText);
    void announceValueChange();

    QString m_label;
    bool m_locked;
    bool m_visible;
};

class DzIntProperty : public DzProperty {
    Q_OBJECT
public:
    DzIntProperty(const QString &name, int value = 0, bool locked = false, bool visible = true);
    virtual int getValue() const {
        const HostCall call(Q_FUNC_INFO);
        return m_value;
    }
    virtual void setValue(int value);

private:
    int m_value;
};

class DzFloatProperty : public DzProperty {
    Q_OBJECT
public:
    DzFloatProperty(const QString &name, double value = 0, bool locked = false,
                    bool visible = true);
    virtual double getValue() const {
        const HostCall call(Q_FUNC_INFO);
        return m_value;
    }
    virtual void setValue(double value);

private:
    double m_value;
};

class DzStringProperty : public DzProperty {
    Q_OBJECT
public:
    DzStringProperty(const QString &name, const QString &value = QString(), bool locked = false,
                     bool visible = true);
    QString getValue() const {
        const HostCall call(Q_FUNC_INFO);
        return m_value;
    }
    void setValue(const QString &value);

private:
    QString m_value;
};

typedef QListIterator<DzProperty *> DzPropertyListIterator;
