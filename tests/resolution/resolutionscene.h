#pragma once
// Small scenes of objects with resolution elements and modifiers, and a
// recorder reader, for the resolution tests.

#include "support/qstringprint.h"
#include "support/testscenes.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>

// An integer property. The recorder shows its name; the label is what the
// "Interactive Update" match reads.
inline DzIntProperty *intProperty(const QString &name, int value, bool locked,
                                  const QString &label = QString()) {
    return static_cast<DzIntProperty *>(
        buildProperty(intPropertyDescription(name, value, locked, label)).release());
}

// The element (or modifier), owning the properties.
template <typename Element>
Element *withProperties(Element *element, std::initializer_list<DzProperty *> properties) {
    for (DzProperty *property : properties)
        element->addProperty(property);
    return element;
}

// A resolution element with integer "lodlevel" and "SubDIALevel", labelled so
// that the recorder tells the objects apart.
inline DzElement *resolution(const QString &label, int lodLevel, bool lodLocked, int subdLevel,
                             bool subdLocked) {
    ElementDescription element = resolutionDescription(lodLevel, lodLocked, subdLevel, subdLocked);
    element.label = label;
    return buildResolutionElement(element).release();
}

// A modifier with one "Interactive Update" integer property named "update".
inline DzModifier *interactiveModifier(const QString &label, int value, bool locked) {
    ElementDescription modifier;
    modifier.label = label;
    modifier.properties = {intPropertyDescription(QStringLiteral("update"), value, locked,
                                                  QStringLiteral("Interactive Update"))};
    return buildModifier(modifier).release();
}

// An object labelled "<node label>Shape" with the resolution element (or none)
// and the modifiers, without geometry, on the node; the node goes into the scene.
template <typename Node>
Node *addObjectNode(Node *node, DzElement *resolutionElement,
                    std::initializer_list<DzModifier *> modifiers = {}) {
    auto *object = new DzObject(node->getLabel() + QStringLiteral("Shape"));
    if (resolutionElement)
        object->setResolutionElement(resolutionElement);
    for (DzModifier *modifier : modifiers)
        object->addModifier(modifier);
    node->setObject(object);
    return addToScene(node);
}

inline DzNode *addObjectNode(const QString &label, DzElement *resolutionElement,
                             std::initializer_list<DzModifier *> modifiers = {}) {
    return addObjectNode(new DzNode(label), resolutionElement, modifiers);
}

// The integer property of the element by name.
inline DzIntProperty *intPropertyOf(const DzElement *element, const char *name) {
    return qobject_cast<DzIntProperty *>(element->findProperty(QString::fromLatin1(name)));
}

class ResolutionTest : public ::testing::Test {
protected:
    // The steps recorded since the last call.
    QStringList takeSteps() {
        const QStringList steps = app.recorder().steps();
        app.recorder().clear();
        return steps;
    }

    DzApp app;
};
