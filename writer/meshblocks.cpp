#include "meshblocks.h"

#include "documenttext.h"
#include "hostinterface/hostinterface.h"

namespace {
// Every list element but the last ends with a comma.
const char *elementSeparator(int index, int count) {
    return index == count - 1 ? "\n" : ",\n";
}

void writeKeyLine(DocumentText &text, const char *key, const char *opening) {
    text << "        \"" << key << "\": " << opening << "\n";
}
} // namespace

const char recordIndent[] = "            ";

void appendVertexRecord(DocumentText &text, const DzVec3 &position) {
    text << recordIndent << "[" << position.m_x << ", " << position.m_y << ", " << position.m_z
         << "]";
}

void appendUVRecord(DocumentText &text, const DzPnt2 &pair) {
    text << recordIndent << "[" << pair.m_u << ", " << pair.m_v << "]";
}

void appendFaceRecord(DocumentText &text, const DzFacet &facet) {
    // The third and fourth lists and the last two members are always zero:
    // the format's own, kept on purpose.
    text << recordIndent << "[[" << facet.m_vertIdx[0] << "," << facet.m_vertIdx[1] << ","
         << facet.m_vertIdx[2] << "," << facet.m_vertIdx[3] << "],[" << facet.m_uvIdx[0] << ","
         << facet.m_uvIdx[1] << "," << facet.m_uvIdx[2] << "," << facet.m_uvIdx[3]
         << "],[0,0,0,0],[0,0,0,0]," << int(facet.m_materialGroup) << ",0,0]";
}

void writeVerticesBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys) {
    writeVerticesBlock(device, mesh, keys, documentPieceSize);
}

void writeVerticesBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                        std::size_t pieceSize) {
    const int count = meshVertexCount(mesh);
    const DzVec3 *positions = meshVertexPositions(mesh);
    DocumentText text(device, pieceSize);
    text << "        \"" << keys.count << "\": " << count << ",\n";
    writeKeyLine(text, keys.vertices, "[");
    for (int i = 0; i < count; ++i) {
        appendVertexRecord(text, positions[i]);
        text << elementSeparator(i, count);
    }
    text.flush();
}

void writeUVBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys) {
    writeUVBlock(device, mesh, keys, documentPieceSize);
}

void writeUVBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                  std::size_t pieceSize) {
    // A mesh without a UV map gets an empty label and an empty list, so the
    // entry keeps its keys.
    const DzMap *map = meshUVMap(mesh);
    const QString label = map ? map->getLabel() : QString();
    const int count = map ? map->getNumValues() : 0;
    const DzPnt2 *pairs = map ? map->getPnt2ArrayPtr() : nullptr;
    DocumentText text(device, pieceSize);
    text << "        \"" << keys.uvSet << "\": \"" << hostText(label) << "\",\n";
    writeKeyLine(text, keys.uvs, "[");
    for (int i = 0; i < count; ++i) {
        appendUVRecord(text, pairs[i]);
        text << elementSeparator(i, count);
    }
    text << "        ],\n";
    text.flush();
}

void writeFacesBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys) {
    writeFacesBlock(device, mesh, keys, documentPieceSize);
}

void writeFacesBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                     std::size_t pieceSize) {
    const int count = mesh->getNumFacets();
    const DzFacet *facets = meshFacets(mesh);
    DocumentText text(device, pieceSize);
    writeKeyLine(text, keys.faces, "[");
    for (int i = 0; i < count; ++i) {
        appendFaceRecord(text, DzFacet(facets[i]));
        text << elementSeparator(i, count);
    }
    text << "        ],\n";
    text.flush();
}

void writeMaterialGroupsBlock(QIODevice *device, const DzFacetMesh *mesh,
                              const MeshBlockKeys &keys) {
    writeMaterialGroupsBlock(device, mesh, keys, documentPieceSize);
}

void writeMaterialGroupsBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                              std::size_t pieceSize) {
    const int count = mesh->getNumMaterialGroups();
    DocumentText text(device, pieceSize);
    writeKeyLine(text, keys.materialGroups, "[");
    for (int i = 0; i < count; ++i)
        text << recordIndent << "\"" << hostText(mesh->getMaterialGroup(i)->getName()) << "\""
             << elementSeparator(i, count);
    text << "        ],\n";
    text.flush();
}
