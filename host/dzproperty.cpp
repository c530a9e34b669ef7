/*
 * Gates and records writes to named values. The typed setters hand the current value, the new one
 * and its text to writeValue(). acceptValueWrite() logs a write and approves it only while the
 * property is unlocked, and announceValueChange() passes the news on as a signal of the owning
 * element.
 */
#include "dzproperty.h"

#include "dzelement.h"
#include "hostrecorder.h"

DzProperty::DzProperty(const QString &name, bool locked, bool visible)
    : DzBase(name), m_label(name), m_locked(locked), m_visible(visible) {}

DzElement *DzProperty::getOwner() const {
    return qobject_cast<DzElement *>(parent());
}

// The lock does not guard itself: a locked property can be unlocked by this same call.
void DzProperty::lock(bool locked) {
    const HostCall call(Q_FUNC_INFO);
    hostRecorder().recordLockWrite(*this, locked);
    m_locked = locked;
}

bool DzProperty::acceptValueWrite(const QString &valueText) {
    // Recorded whatever the verdict, so refused writes show up too.
    hostRecorder().recordValueWrite(*this, valueText, !m_locked);
    return !m_locked;
}

void DzProperty::announceValueChange() {
    // A property without an owning element changes silently.
    if (DzElement *owner = getOwner())
        emit owner->propertyValueChanged(this);
}

DzIntProperty::DzIntProperty(const QString &name, int value, bool locked, bool visible)
    : DzProperty(name, locked, visible), m_value(value) {}

void DzIntProperty::setValue(int value) {
    const HostCall call(Q_FUNC_INFO);
    writeValue(m_value, value, QString::number(value));
}

DzFloatProperty::DzFloatProperty(const QString &name, double value, bool locked, bool visible)
    : DzProperty(name, locked, visible), m_value(value) {}

void DzFloatProperty::setValue(double value) {
    const HostCall call(Q_FUNC_INFO);
    // The text keeps six significant digits, so 0.123456789 reads 0.123457, while the value itself
    // is passed on unrounded.
    writeValue(m_value, value, QString::number(value));
}

DzStringProperty::DzStringProperty(const QString &name, const QString &value, bool locked,
                                   bool visible)
    : DzProperty(name, locked, visible), m_value(value) {}

void DzStringProperty::setValue(const QString &value) {
    const HostCall call(Q_FUNC_INFO);
    writeValue(m_value, value, value);
}
