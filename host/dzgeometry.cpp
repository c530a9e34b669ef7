/*
 * Turns plain mesh data into host geometry objects. buildGeometry picks a vertex-only or a facet
 * mesh by the data's type, and the facet mesh creates its UV map and material groups as its own
 * children. Both steps exist in a copying and a moving form.
 */
#include "dzgeometry.h"

DzMap::DzMap(const QString &label, std::vector<DzPnt2> values, QObject *parent)
    : DzBase(label, parent), m_values(std::move(values)) {}

DzVertexMesh::DzVertexMesh(std::vector<DzVec3> vertices, QObject *parent)
    : DzBase(QString(), parent), m_vertices(std::move(vertices)) {}

DzFacetMesh::DzFacetMesh(const MeshData &data, QObject *parent)
    : DzVertexMesh(data.vertices, parent), m_facets(data.facets) {
    if (data.hasUVMap)
        m_uvs = new DzMap(data.uvLabel, data.uvs, this);
    for (const QString &group : data.materialGroups)
        m_groups.append(new DzMaterialFaceGroup(group, this));
}

// Moving data.vertices into the base leaves the other members intact for the steps that follow.
DzFacetMesh::DzFacetMesh(MeshData &&data, QObject *parent)
    : DzVertexMesh(std::move(data.vertices), parent), m_facets(std::move(data.facets)) {
    if (data.hasUVMap)
        m_uvs = new DzMap(data.uvLabel, std::move(data.uvs), this);
    for (const QString &group : data.materialGroups)
        m_groups.append(new DzMaterialFaceGroup(group, this));
}

DzVertexMesh *buildGeometry(const MeshData &data, QObject *parent) {
    if (data.type == MeshType::Vertex)
        return new DzVertexMesh(data.vertices, parent);
    return new DzFacetMesh(data, parent);
}

DzVertexMesh *buildGeometry(MeshData &&data, QObject *parent) {
    if (data.type == MeshType::Vertex)
        return new DzVertexMesh(std::move(data.vertices), parent);
    // A named rvalue reference is an lvalue, so without std::move the copying constructor would be
    // chosen.
    return new DzFacetMesh(std::move(data), parent);
}
