#pragma once
// Objects: a node's geometry with its resolution element and modifiers.
//
// The cached geometry follows the resolution element's "lodlevel" (0 is base
// resolution, anything else high resolution) and "SubDIALevel". A change to
// either takes effect only when the host processes events: until then the old
// cached geometry stays. The rebuild destroys the old geometry object; the
// new one is built when it is next asked for, at the resolution of the
// rebuild, so geometry nobody reads is never computed (a scene that is
// closed after an export's restore doesn't subdivide again).

#include "dzelement.h"
#include "meshdata.h"

#include <QPointer>

#include <functional>
#include <optional>

class DzVertexMesh;

class DzModifier : public DzElement {
    Q_OBJECT
public:
    explicit DzModifier(const QString &name, QObject *parent = nullptr) : DzElement(name, parent) {}
};

// Computes high-resolution geometry from base geometry at a subdivision level.
using Subdivider = std::function<MeshData(const MeshData &base, int level)>;

class DzObject : public DzElement {
    Q_OBJECT
public:
    explicit DzObject(const QString &name = QString(), QObject *parent = nullptr);
    ~DzObject() override;

    // The element that carries "lodlevel" and "SubDIALevel", or null.
    virtual DzElement *getResolutionElement() const {
        const HostCall call(Q_FUNC_INFO, HostCall::CanReturnNothing);
        return call.returnsNothing() ? nullptr : m_resolution.data();
    }
    virtual DzVertexMesh *getCachedGeometry() const {
        const HostCall call(Q_FUNC_INFO, HostCall::CanReturnNothing);
        if (call.returnsNothing())
            return nullptr;
        if (m_cacheOutOfDate)
            buildCachedGeometry();
        return m_cached;
    }
    virtual int getNumModifiers() const {
        const HostCall call(Q_FUNC_INFO);
        return m_modifiers.size();
    }
    virtual DzModifier *getModifier(int index) const {
        const HostCall call(Q_FUNC_INFO);
        return m_modifiers.value(index);
    }

    // Scene building. Each of these takes ownership and rebuilds the cached
    // geometry at once, as loading a scene would.
    void setResolutionElement(DzElement *element);
    void addModifier(DzModifier *modifier);
    // Geometry at base and at high resolution; no value means no geometry.
    void setGeometry(std::optional<MeshData> base, std::optional<MeshData> high);
    // High resolution computed from the base geometry at the "SubDIALevel".
    void setGeometryBySubdivision(std::optional<MeshData> base, Subdivider subdivide);

    // Whether a rebuild waits for the next event pass.
    bool isRebuildPending() const { return m_rebuildPending; }

private slots:
    void onResolutionChanged(DzProperty *property);

private:
    friend class HostRecorder;
    void rebuildOnEventPass();
    // Destroys the cached geometry and notes the resolution to build it at.
    void rebuildCachedGeometry();
    void buildCachedGeometry() const;
    bool isHighResolution() const;
    int subdivisionLevel() const;

    QPointer<DzElement> m_resolution;
    QList<DzModifier *> m_modifiers;
    std::optional<MeshData> m_base;
    std::optional<MeshData> m_high;
    Subdivider m_subdivide;
    mutable DzVertexMesh *m_cached = nullptr;
    mutable bool m_cacheOutOfDate = false;
    bool m_buildHighResolution = false;
    int m_buildLevel = 0;
    bool m_rebuildPending = false;
};
