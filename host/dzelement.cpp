/*
 * Keeps properties in a list searched by name; the label starts as the name.
 */
#include "dzelement.h"

DzElement::DzElement(const QString &name, QObject *parent) : DzBase(name, parent), m_label(name) {}

DzProperty *DzElement::findProperty(const QString &name) const {
    const HostCall call(Q_FUNC_INFO, HostCall::CanReturnNothing);
    if (call.returnsNothing())
        return nullptr;
    // The earliest added property wins if names repeat.
    for (DzProperty *property : m_properties)
        if (property->getName() == name)
            return property;
    return nullptr;
}

void DzElement::addProperty(DzProperty *property) {
    // Reparenting makes this element delete the property.
    property->setParent(this);
    m_properties.append(property);
}
