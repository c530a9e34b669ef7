#pragma once
// Cached geometry: vertex meshes, facet meshes, their UV map and material groups.

#include "dzbase.h"
#include "meshdata.h"

#include <memory>
#include <vector>

class DzMap : public DzBase {
    Q_OBJECT
public:
    DzMap(const QString &label, std::vector<DzPnt2> values, QObject *parent);

    QString getLabel() const {
        const HostCall call(Q_FUNC_INFO);
        return getName();
    }
    int getNumValues() const {
        const HostCall call(Q_FUNC_INFO);
        return int(m_values.size());
    }
    const DzPnt2 *getPnt2ArrayPtr() const {
        const HostCall call(Q_FUNC_INFO);
        return m_values.data();
    }

private:
    std::vector<DzPnt2> m_values;
};

class DzMaterialFaceGroup : public DzBase {
    Q_OBJECT
public:
    DzMaterialFaceGroup(const QString &name, QObject *parent) : DzBase(name, parent) {}
};

class DzVertexMesh : public DzBase {
    Q_OBJECT
public:
    explicit DzVertexMesh(std::vector<DzVec3> vertices, QObject *parent = nullptr);

    virtual int getNumVertices() const {
        const HostCall call(Q_FUNC_INFO);
        return int(m_vertices.size());
    }
    virtual const DzVec3 *getVerticesPtr() const {
        const HostCall call(Q_FUNC_INFO);
        return m_vertices.data();
    }

private:
    std::vector<DzVec3> m_vertices;
};

class DzFacetMesh : public DzVertexMesh {
    Q_OBJECT
public:
    explicit DzFacetMesh(const MeshData &data, QObject *parent = nullptr);
    // Takes the arrays of data over instead of copying them.
    explicit DzFacetMesh(MeshData &&data, QObject *parent = nullptr);

    int getNumFacets() const {
        const HostCall call(Q_FUNC_INFO);
        return int(m_facets.size());
    }
    virtual const DzFacet *getFacetsPtr() const {
        const HostCall call(Q_FUNC_INFO);
        return m_facets.data();
    }

    // The mesh's UV map; null for a mesh that has none.
    virtual DzMap *getUVs() const {
        const HostCall call(Q_FUNC_INFO, HostCall::CanReturnNothing);
        return call.returnsNothing() ? nullptr : m_uvs;
    }

    int getNumMaterialGroups() const {
        const HostCall call(Q_FUNC_INFO);
        return m_groups.size();
    }
    DzMaterialFaceGroup *getMaterialGroup(int index) const {
        const HostCall call(Q_FUNC_INFO);
        return m_groups.value(index);
    }

private:
    std::vector<DzFacet> m_facets;
    DzMap *m_uvs = nullptr;
    QList<DzMaterialFaceGroup *> m_groups;
};

// Builds the geometry object that a description stands for.
DzVertexMesh *buildGeometry(const MeshData &data, QObject *parent);
// The same from a description no longer needed (a mesh just subdivided): the
// geometry takes its arrays over, so they are neither copied nor touched again.
DzVertexMesh *buildGeometry(MeshData &&data, QObject *parent);
