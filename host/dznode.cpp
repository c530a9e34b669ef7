/*
 * Keeps a node's object and points, and ties bones to their skeleton. The getters return
 * default-constructed values on request, otherwise the stored ones.
 */
#include "dznode.h"

#include "dzobject.h"

DzNode::DzNode(const QString &name, QObject *parent) : DzElement(name, parent) {}

// The node owns its object: the old one is deleted, so pointers to it go stale, and null leaves
// the node empty.
void DzNode::setObject(DzObject *object) {
    delete m_object;
    m_object = object;
    if (object)
        object->setParent(this);
}

DzVec3 DzNode::getCenterPoint(bool defaultValue) const {
    const HostCall call(Q_FUNC_INFO);
    return defaultValue ? DzVec3() : m_centerPoint;
}

DzVec3 DzNode::getEndPoint(bool defaultValue) const {
    const HostCall call(Q_FUNC_INFO);
    return defaultValue ? DzVec3() : m_endPoint;
}

DzQuat DzNode::getOrientation(bool defaultValue) const {
    const HostCall call(Q_FUNC_INFO);
    return defaultValue ? DzQuat() : m_orientation;
}

DzSkeleton::DzSkeleton(const QString &name, QObject *parent) : DzNode(name, parent) {
    setSkeletonLink(this);
}

// The bone must not be null; parenting hands its ownership to the skeleton.
void DzSkeleton::addBone(DzBone *bone) {
    bone->setParent(this);
    bone->setSkeletonLink(this);
    m_bones.append(bone);
}
