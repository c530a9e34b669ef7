#include "dzelement.h"

DzElement::DzElement(const QString &name, QObject *parent) : DzBase(name, parent), m_label(name) {}

DzProperty *DzElement::findProperty(const QString &name) const {
    for (DzProperty *property : m_properties)
        if (property->getName() == name)
            return property;
    return nullptr;
}

void DzElement::addProperty(DzProperty *property) {
    property->setParent(this);
    m_properties.append(property);
}
