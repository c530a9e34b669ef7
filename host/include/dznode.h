#pragma once
// Nodes of the scene: plain nodes, figures (skeletons) with their bones, and
// the node classes the export treats specially.

#include "dzelement.h"
#include "dzvalues.h"

class DzObject;
class DzSkeleton;

class DzNode : public DzElement {
    Q_OBJECT
public:
    explicit DzNode(const QString &name = QString(), QObject *parent = nullptr);

    DzObject *getObject() const {
        const HostCall call(Q_FUNC_INFO, HostCall::CanReturnNothing);
        return call.returnsNothing() ? nullptr : m_object;
    }
    void setObject(DzObject *object); // takes ownership; replaces and destroys the old one

    // The figure the node belongs to; a figure answers itself.
    DzSkeleton *getSkeleton() const {
        const HostCall call(Q_FUNC_INFO, HostCall::CanReturnNothing);
        return call.returnsNothing() ? nullptr : m_skeleton;
    }

    // With defaultValue true these give the node's defaults, not its current values.
    virtual DzVec3 getCenterPoint(bool defaultValue) const;
    virtual DzVec3 getEndPoint(bool defaultValue) const;
    virtual DzQuat getOrientation(bool defaultValue) const;
    // The host's class name of the node, as its meta-object has it.
    virtual QString className() const {
        const HostCall call(Q_FUNC_INFO);
        return QString::fromLatin1(metaObject()->className());
    }

    DzRotationOrder getRotationOrder() const {
        const HostCall call(Q_FUNC_INFO);
        return m_rotationOrder;
    }
    DzVec3 getWSPos() const {
        const HostCall call(Q_FUNC_INFO);
        return m_wsPos;
    }
    DzQuat getWSRot() const {
        const HostCall call(Q_FUNC_INFO);
        return m_wsRot;
    }
    DzMatrix3 getWSScale() const {
        const HostCall call(Q_FUNC_INFO);
        return m_wsScale;
    }
    DzMatrix3 getWSTransform() const {
        const HostCall call(Q_FUNC_INFO);
        return m_wsTransform;
    }

    void setCenterPoint(const DzVec3 &point) { m_centerPoint = point; }
    void setEndPoint(const DzVec3 &point) { m_endPoint = point; }
    void setOrientation(const DzQuat &orientation) { m_orientation = orientation; }
    void setRotationOrder(const DzRotationOrder &order) { m_rotationOrder = order; }
    void setWSPos(const DzVec3 &pos) { m_wsPos = pos; }
    void setWSRot(const DzQuat &rot) { m_wsRot = rot; }
    void setWSScale(const DzMatrix3 &scale) { m_wsScale = scale; }
    void setWSTransform(const DzMatrix3 &transform) { m_wsTransform = transform; }

protected:
    void setSkeletonLink(DzSkeleton *skeleton) { m_skeleton = skeleton; }

private:
    DzObject *m_object = nullptr;
    DzSkeleton *m_skeleton = nullptr;
    DzVec3 m_centerPoint;
    DzVec3 m_endPoint;
    DzQuat m_orientation;
    DzRotationOrder m_rotationOrder;
    DzVec3 m_wsPos;
    DzQuat m_wsRot;
    DzMatrix3 m_wsScale;
    DzMatrix3 m_wsTransform;
};

class DzBone : public DzNode {
    Q_OBJECT
public:
    explicit DzBone(const QString &name = QString(), QObject *parent = nullptr)
        : DzNode(name, parent) {}

private:
    friend class DzSkeleton;
    using DzNode::setSkeletonLink;
};

// A figure: a node with a skeleton of bones.
class DzSkeleton : public DzNode {
    Q_OBJECT
public:
    explicit DzSkeleton(const QString &name = QString(), QObject *parent = nullptr);

    void getAllBones(QList<DzBone *> &bones) const {
        const HostCall call(Q_FUNC_INFO);
        bones.append(m_bones);
    }
    void addBone(DzBone *bone); // takes ownership
    // A figure that has lost its skeleton answers null to getSkeleton().
    void detachSkeleton() { setSkeletonLink(nullptr); }

private:
    QList<DzBone *> m_bones;
};

class DzStrandHairNode : public DzNode {
    Q_OBJECT
public:
    explicit DzStrandHairNode(const QString &name = QString(), QObject *parent = nullptr)
        : DzNode(name, parent) {}
};

class DzGeometryShellNode : public DzNode {
    Q_OBJECT
public:
    explicit DzGeometryShellNode(const QString &name = QString(), QObject *parent = nullptr)
        : DzNode(name, parent) {}
};
