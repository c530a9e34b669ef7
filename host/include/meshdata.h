#pragma once
// Plain description of one mesh, from which the host builds its cached
// geometry objects. Scene builders, scene files and subdivision fill it in.

#include "dzfacet.h"
#include "dzvalues.h"

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <vector>

enum class MeshType {
    Facet,  // a facet mesh
    Vertex, // geometry that is only a vertex mesh
};

struct MeshData {
    MeshType type = MeshType::Facet;
    std::vector<DzVec3> vertices;
    bool hasUVMap = false;
    QString uvLabel;
    std::vector<DzPnt2> uvs;
    QStringList materialGroups;
    std::vector<DzFacet> facets;
};

// 3 for a triangle (no fourth vertex index), else 4.
inline int facetCornerCount(const DzFacet &facet) {
    return facet.m_vertIdx[3] < 0 ? 3 : 4;
}

// A facet with three or four vertex indices and as many UV indices (or none).
DzFacet makeFacet(std::initializer_list<int> vertices, std::initializer_list<int> uvs = {},
                  unsigned short materialGroup = 0);
