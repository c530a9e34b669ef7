#include "meshblocks.h"

#include "documenttext.h"
#include "exportprogress.h"
#include "hostinterface/hostinterface.h"

namespace {
// Every list element but the last ends with a comma.
const char *elementSeparator(int index, int count) {
    return index == count - 1 ? "\n" : ",\n";
}

void writeKeyLine(DocumentText &text, const char *key, const char *opening) {
    text << "        \"" << key << "\": " << opening << "\n";
}

// The block's key in the progress's text.
void beginBlock(ExportProgress *progress, const char *key) {
    if (progress)
        progress->beginBlock(QString::fromLatin1(key));
}

// Writes the records 0 to count - 1 in pieces of recordsPerPiece; after each
// piece, and so never inside a record, the progress steps and takes the
// user's Cancel. An empty block is one piece. The one place a piece is a step.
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

namespace {
void writeVerticesPieces(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                         std::size_t pieceSize, ExportProgress *progress) {
    beginBlock(progress, keys.vertices);
    const int count = meshVertexCount(mesh);
    const DzVec3 *positions = meshVertexPositions(mesh);
    DocumentText text(device, pieceSize);
    text << "        \"" << keys.count << "\": " << count << ",\n";
    writeKeyLine(text, keys.vertices, "[");
    writeRecordsInPieces(count, progress, [&](int i) {
        appendVertexRecord(text, positions[i]);
        text << elementSeparator(i, count);
    });
    text.flush();
}
} // namespace

void writeVerticesBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys) {
    writeVerticesPieces(device, mesh, keys, documentPieceSize, nullptr);
}

void writeVerticesBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                        std::size_t pieceSize) {
    writeVerticesPieces(device, mesh, keys, pieceSize, nullptr);
}

void writeVerticesBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                        ExportProgress *progress) {
    writeVerticesPieces(device, mesh, keys, documentPieceSize, progress);
}

namespace {
void writeUVPieces(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                   std::size_t pieceSize, ExportProgress *progress) {
    beginBlock(progress, keys.uvs);
    // A mesh without a UV map gets an empty label and an empty list, so the
    // entry keeps its keys.
    const DzMap *map = meshUVMap(mesh);
    const QString label = map ? map->getLabel() : QString();
    const int count = map ? map->getNumValues() : 0;
    const DzPnt2 *pairs = map ? map->getPnt2ArrayPtr() : nullptr;
    DocumentText text(device, pieceSize);
    text << "        \"" << keys.uvSet << "\": \"" << hostText(label) << "\",\n";
    writeKeyLine(text, keys.uvs, "[");
    writeRecordsInPieces(count, progress, [&](int i) {
        appendUVRecord(text, pairs[i]);
        text << elementSeparator(i, count);
    });
    text << "        ],\n";
    text.flush();
}
} // namespace

void writeUVBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys) {
    writeUVPieces(device, mesh, keys, documentPieceSize, nullptr);
}

void writeUVBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                  std::size_t pieceSize) {
    writeUVPieces(device, mesh, keys, pieceSize, nullptr);
}

void writeUVBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                  ExportProgress *progress) {
    writeUVPieces(device, mesh, keys, documentPieceSize, progress);
}

namespace {
void writeFacesPieces(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                      std::size_t pieceSize, ExportProgress *progress) {
    beginBlock(progress, keys.faces);
    const int count = mesh->getNumFacets();
    const DzFacet *facets = meshFacets(mesh);
    DocumentText text(device, pieceSize);
    writeKeyLine(text, keys.faces, "[");
    writeRecordsInPieces(count, progress, [&](int i) {
        appendFaceRecord(text, DzFacet(facets[i]));
        text << elementSeparator(i, count);
    });
    text << "        ],\n";
    text.flush();
}
} // namespace

void writeFacesBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys) {
    writeFacesPieces(device, mesh, keys, documentPieceSize, nullptr);
}

void writeFacesBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                     std::size_t pieceSize) {
    writeFacesPieces(device, mesh, keys, pieceSize, nullptr);
}

void writeFacesBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                     ExportProgress *progress) {
    writeFacesPieces(device, mesh, keys, documentPieceSize, progress);
}

namespace {
void writeMaterialGroupsPieces(QIODevice *device, const DzFacetMesh *mesh,
                               const MeshBlockKeys &keys, std::size_t pieceSize,
                               ExportProgress *progress) {
    beginBlock(progress, keys.materialGroups);
    const int count = mesh->getNumMaterialGroups();
    DocumentText text(device, pieceSize);
    writeKeyLine(text, keys.materialGroups, "[");
    writeRecordsInPieces(count, progress, [&](int i) {
        text << recordIndent << "\"" << hostText(mesh->getMaterialGroup(i)->getName()) << "\""
             << elementSeparator(i, count);
    });
    text << "        ],\n";
    text.flush();
}
} // namespace

void writeMaterialGroupsBlock(QIODevice *device, const DzFacetMesh *mesh,
                              const MeshBlockKeys &keys) {
    writeMaterialGroupsPieces(device, mesh, keys, documentPieceSize, nullptr);
}

void writeMaterialGroupsBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                              std::size_t pieceSize) {
    writeMaterialGroupsPieces(device, mesh, keys, pieceSize, nullptr);
}

void writeMaterialGroupsBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                              ExportProgress *progress) {
    writeMaterialGroupsPieces(device, mesh, keys, documentPieceSize, progress);
}
