#include "meshblocks.h"

#include "documenttext.h"
#include "exportprogress.h"
#include "hostinterface/hostinterface.h"

namespace {
// Every list element but the last ends with a comma.
const char *elementSeparator(int index, int count) {
    return index == count - 1 ? "\n" : ",\n";
}

// The block's key in the progress's text.
void beginBlock(ExportProgress *progress, const QString &prefix, const char *key) {
    if (progress)
        progress->beginBlock(prefix + QLatin1String(key));
}

// Writes the records 0 to count - 1 in pieces of recordsPerPiece; after each
// piece, and so never inside a record, the progress steps and takes the
// user's Cancel. An empty block is one piece.
template <typename WriteRecord>
void writeRecordsInPieces(int count, ExportProgress *progress, WriteRecord writeRecord) {
    int next = 0;
    do {
        const int end = count - next > recordsPerPiece ? next + recordsPerPiece : count;
        for (; next < end; ++next)
            writeRecord(next);
        if (progress)
            progress->pieceWritten(next >= count);
    } while (next < count);
}

void writeVerticesPieces(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                         std::size_t pieceSize, ExportProgress *progress) {
    beginBlock(progress, prefix, "vertices");
    const int count = meshVertexCount(mesh);
    const DzVec3 *positions = meshVertexPositions(mesh);
    DocumentText text(device, pieceSize);
    text << "        \"num " << prefix << "verts\": " << count << ",\n"
         << "        \"" << prefix << "vertices\": [\n";
    writeRecordsInPieces(count, progress, [&](int i) {
        const DzVec3 &position = positions[i];
        text << "            [" << position.m_x << ", " << position.m_y << ", " << position.m_z
             << "]" << elementSeparator(i, count);
    });
    text.flush();
}

void writeUVPieces(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                   std::size_t pieceSize, ExportProgress *progress) {
    beginBlock(progress, prefix, "uvs");
    // A mesh without a UV map gets an empty label and an empty list, so the
    // entry keeps its keys.
    const DzMap *map = meshUVMap(mesh);
    const QString label = map ? map->getLabel() : QString();
    const int count = map ? map->getNumValues() : 0;
    const DzPnt2 *pairs = map ? map->getPnt2ArrayPtr() : nullptr;
    DocumentText text(device, pieceSize);
    text << "        \"" << prefix << "uvset\": \"" << hostText(label) << "\",\n"
         << "        \"" << prefix << "uvs\": [\n";
    writeRecordsInPieces(count, progress, [&](int i) {
        text << "            [" << pairs[i].m_u << ", " << pairs[i].m_v << "]"
             << elementSeparator(i, count);
    });
    text << "        ],\n";
    text.flush();
}

void writeFacesPieces(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                      std::size_t pieceSize, ExportProgress *progress) {
    beginBlock(progress, prefix, "faces");
    const int count = mesh->getNumFacets();
    const DzFacet *facets = meshFacets(mesh);
    DocumentText text(device, pieceSize);
    text << "        \"" << prefix << "faces\": [\n";
    writeRecordsInPieces(count, progress, [&](int i) {
        const DzFacet facet(facets[i]);
        text << "            [[" << facet.m_vertIdx[0] << "," << facet.m_vertIdx[1] << ","
             << facet.m_vertIdx[2] << "," << facet.m_vertIdx[3] << "],[" << facet.m_uvIdx[0] << ","
             << facet.m_uvIdx[1] << "," << facet.m_uvIdx[2] << "," << facet.m_uvIdx[3]
             << "],[0,0,0,0],[0,0,0,0]," << int(facet.m_materialGroup) << ",0,0]"
             << elementSeparator(i, count);
    });
    text << "        ],\n";
    text.flush();
}

void writeMaterialGroupsPieces(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                               std::size_t pieceSize, ExportProgress *progress) {
    beginBlock(progress, prefix, "material groups");
    const int count = mesh->getNumMaterialGroups();
    DocumentText text(device, pieceSize);
    text << "        \"" << prefix << "material groups\": [\n";
    writeRecordsInPieces(count, progress, [&](int i) {
        text << "            \"" << hostText(mesh->getMaterialGroup(i)->getName()) << "\""
             << elementSeparator(i, count);
    });
    text << "        ],\n";
    text.flush();
}
} // namespace

void writeVerticesBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix) {
    writeVerticesPieces(device, mesh, prefix, documentPieceSize, nullptr);
}

void writeVerticesBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                        ExportProgress *progress) {
    writeVerticesPieces(device, mesh, prefix, documentPieceSize, progress);
}

void writeVerticesBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                        std::size_t pieceSize) {
    writeVerticesPieces(device, mesh, prefix, pieceSize, nullptr);
}

void writeUVBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix) {
    writeUVPieces(device, mesh, prefix, documentPieceSize, nullptr);
}

void writeUVBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                  ExportProgress *progress) {
    writeUVPieces(device, mesh, prefix, documentPieceSize, progress);
}

void writeUVBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                  std::size_t pieceSize) {
    writeUVPieces(device, mesh, prefix, pieceSize, nullptr);
}

void writeFacesBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix) {
    writeFacesPieces(device, mesh, prefix, documentPieceSize, nullptr);
}

void writeFacesBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                     ExportProgress *progress) {
    writeFacesPieces(device, mesh, prefix, documentPieceSize, progress);
}

void writeFacesBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                     std::size_t pieceSize) {
    writeFacesPieces(device, mesh, prefix, pieceSize, nullptr);
}

void writeMaterialGroupsBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix) {
    writeMaterialGroupsPieces(device, mesh, prefix, documentPieceSize, nullptr);
}

void writeMaterialGroupsBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                              ExportProgress *progress) {
    writeMaterialGroupsPieces(device, mesh, prefix, documentPieceSize, progress);
}

void writeMaterialGroupsBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                              std::size_t pieceSize) {
    writeMaterialGroupsPieces(device, mesh, prefix, pieceSize, nullptr);
}
