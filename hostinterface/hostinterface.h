#pragma once
// The one way the plug-in reaches the host. It includes what the plug-in needs
// of the host and gives the host's unnamed virtual queries their names here,
// so that building against another host means changing this header only. No
// other file of the module includes a host header (tests/layers checks it).

#include "dzaction.h"
#include "dzapp.h"
#include "dzclassfactory.h"
#include "dzelement.h"
#include "dzfacet.h"
#include "dzgeometry.h"
#include "dzgzio.h"
#include "dznode.h"
#include "dzobject.h"
#include "dzplugin.h"
#include "dzprogress.h"
#include "dzproperty.h"
#include "dzscene.h"
#include "dzvalues.h"

#include <QCoreApplication>
#include <QEventLoop>

// Node queries; false asks for the current values, not the defaults.
inline DzVec3 nodeCenterPoint(const DzNode *node) {
    return node->getCenterPoint(false);
}
inline DzVec3 nodeEndPoint(const DzNode *node) {
    return node->getEndPoint(false);
}
inline DzQuat nodeOrientation(const DzNode *node) {
    return node->getOrientation(false);
}
inline QString nodeClassName(const DzNode *node) {
    return node->className();
}

// Object queries.
inline DzElement *objectResolutionElement(const DzObject *object) {
    return object->getResolutionElement();
}
inline DzVertexMesh *objectCachedGeometry(const DzObject *object) {
    return object->getCachedGeometry();
}
inline int objectModifierCount(const DzObject *object) {
    return object->getNumModifiers();
}
inline DzElement *objectModifier(const DzObject *object, int index) {
    return object->getModifier(index);
}

// Mesh queries.
inline int meshVertexCount(const DzVertexMesh *mesh) {
    return mesh->getNumVertices();
}
inline const DzVec3 *meshVertexPositions(const DzVertexMesh *mesh) {
    return mesh->getVerticesPtr();
}
inline const DzFacet *meshFacets(const DzFacetMesh *mesh) {
    return mesh->getFacetsPtr();
}
inline DzMap *meshUVMap(const DzFacetMesh *mesh) {
    return mesh->getUVs();
}

// Property queries and writes.
inline bool propertyIsVisible(const DzProperty *property) {
    return property->isVisible();
}
inline double floatPropertyValue(const DzFloatProperty *property) {
    return property->getValue();
}
inline int intPropertyValue(const DzIntProperty *property) {
    return property->getValue();
}
inline void setIntPropertyValue(DzIntProperty *property, int value) {
    property->setValue(value);
}
inline bool propertyIsLocked(const DzProperty *property) {
    return property->isLocked();
}
inline void setPropertyLocked(DzProperty *property, bool locked) {
    property->lock(locked);
}

// Lets the host apply pending property changes, rebuild geometry and repaint.
// User input waits until the export is over, so a click can't delete or change
// a node the export holds.
inline void yieldToHost() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// The host's progress for the export: its bar, its step text and its Cancel.
// The export asks for the Cancel here only; the event passes above still hold
// user input back.
class HostProgress {
public:
    HostProgress(const QString &text, int steps) : m_progress(text, steps) {}
    void setStepText(const QString &text) { m_progress.setStepText(text); }
    void step() { m_progress.step(); }
    void moveTo(int stepsDone) { m_progress.update(stepsDone); }
    bool userCancelled() const { return m_progress.isCancelled(); }

private:
    HostProgress(const HostProgress &);
    HostProgress &operator=(const HostProgress &);
    DzProgress m_progress; // finished when destroyed
};
