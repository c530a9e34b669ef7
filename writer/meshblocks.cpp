#include "meshblocks.h"

#include "documenttext.h"
#include "hostinterface/hostinterface.h"
#include "piecepipeline.h"

#include <vector>

namespace {
// Every list element but the last ends with a comma.
const char *elementSeparator(int index, int count) {
    return index == count - 1 ? "\n" : ",\n";
}

// The records 0 to count - 1, composed ahead in pieces and handed to text,
// which writes them to the device in its own pieces. composeRecord runs on
// worker threads: it reads only what was asked of the host before. A refused
// write stops the block there (false): the rest of it is neither composed nor
// written, and the export learns of the failure from the device's finish.
template <typename ComposeRecord>
bool writeRecords(DocumentText &text, int count, const ComposeRecord &composeRecord) {
    return PiecePipeline::run(
        count, recordsPerComposedPiece,
        [&composeRecord](int first, int end, DocumentText &piece) {
            for (int i = first; i < end; ++i)
                composeRecord(piece, i);
        },
        [&text](const DocumentText &piece) {
            text << piece;
            return !text.writeFailed();
        });
}
} // namespace

void writeVerticesBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix) {
    writeVerticesBlock(device, mesh, prefix, documentPieceSize);
}

void writeVerticesBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                        std::size_t pieceSize) {
    const int count = meshVertexCount(mesh);
    const DzVec3 *positions = meshVertexPositions(mesh);
    DocumentText text(device, pieceSize);
    text << "        \"num " << prefix << "verts\": " << count << ",\n"
         << "        \"" << prefix << "vertices\": [\n";
    const auto vertexRecord = [positions, count](DocumentText &piece, int i) {
        const DzVec3 &position = positions[i];
        piece << "            [" << position.m_x << ", " << position.m_y << ", " << position.m_z
              << "]" << elementSeparator(i, count);
    };
    if (!writeRecords(text, count, vertexRecord))
        return;
    text.flush();
}

void writeUVBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix) {
    writeUVBlock(device, mesh, prefix, documentPieceSize);
}

void writeUVBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                  std::size_t pieceSize) {
    // A mesh without a UV map gets an empty label and an empty list, so the
    // entry keeps its keys.
    const DzMap *map = meshUVMap(mesh);
    const QString label = map ? map->getLabel() : QString();
    const int count = map ? map->getNumValues() : 0;
    const DzPnt2 *pairs = map ? map->getPnt2ArrayPtr() : nullptr;
    DocumentText text(device, pieceSize);
    text << "        \"" << prefix << "uvset\": \"" << hostText(label) << "\",\n"
         << "        \"" << prefix << "uvs\": [\n";
    const auto uvRecord = [pairs, count](DocumentText &piece, int i) {
        piece << "            [" << pairs[i].m_u << ", " << pairs[i].m_v << "]"
              << elementSeparator(i, count);
    };
    if (!writeRecords(text, count, uvRecord))
        return;
    text << "        ],\n";
    text.flush();
}

void writeFacesBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix) {
    writeFacesBlock(device, mesh, prefix, documentPieceSize);
}

void writeFacesBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                     std::size_t pieceSize) {
    const int count = mesh->getNumFacets();
    const DzFacet *facets = meshFacets(mesh);
    DocumentText text(device, pieceSize);
    text << "        \"" << prefix << "faces\": [\n";
    const auto faceRecord = [facets, count](DocumentText &piece, int i) {
        const DzFacet facet(facets[i]);
        piece << "            [[" << facet.m_vertIdx[0] << "," << facet.m_vertIdx[1] << ","
              << facet.m_vertIdx[2] << "," << facet.m_vertIdx[3] << "],[" << facet.m_uvIdx[0] << ","
              << facet.m_uvIdx[1] << "," << facet.m_uvIdx[2] << "," << facet.m_uvIdx[3]
              << "],[0,0,0,0],[0,0,0,0]," << int(facet.m_materialGroup) << ",0,0]"
              << elementSeparator(i, count);
    };
    if (!writeRecords(text, count, faceRecord))
        return;
    text << "        ],\n";
    text.flush();
}

void writeMaterialGroupsBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix) {
    writeMaterialGroupsBlock(device, mesh, prefix, documentPieceSize);
}

void writeMaterialGroupsBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                              std::size_t pieceSize) {
    // The names are asked of the host here, before the workers start.
    const int count = mesh->getNumMaterialGroups();
    std::vector<QString> names;
    names.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        names.push_back(mesh->getMaterialGroup(i)->getName());
    DocumentText text(device, pieceSize);
    text << "        \"" << prefix << "material groups\": [\n";
    const auto groupRecord = [&names, count](DocumentText &piece, int i) {
        piece << "            \"" << hostText(names[std::size_t(i)]) << "\""
              << elementSeparator(i, count);
    };
    if (!writeRecords(text, count, groupRecord))
        return;
    text << "        ],\n";
    text.flush();
}
