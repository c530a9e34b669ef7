#include "meshblocks.h"

#include "documenttext.h"
#include "exportprogress.h"
#include "hostinterface/hostinterface.h"
#include "piecepipeline.h"

#include <vector>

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

// Writes the records 0 to count - 1, each with its separator, in pieces of
// recordsPerPiece, composed ahead on worker threads (appendRecord reads only
// what was asked of the host before) and handed in order, on this thread, to
// text, which writes them to the device in its own pieces. After each piece
// is handed, and so never inside a record, the progress steps and takes the
// user's Cancel: the one place a piece is a step. An empty block is one piece.
// A refused write stops the block there (false): the rest of it is neither
// composed nor written, and the export learns of the failure from the
// device's finish.
template <typename AppendRecord>
bool writeRecordsInPieces(DocumentText &text, int count, ExportProgress *progress,
                          const AppendRecord &appendRecord) {
    const int pieces = blockSteps(count);
    int handed = 0;
    return PiecePipeline::run(
        count, recordsPerPiece,
        [&appendRecord, count](int first, int end, DocumentText &piece) {
            for (int i = first; i < end; ++i) {
                appendRecord(piece, i);
                piece << elementSeparator(i, count);
            }
        },
        [&](const DocumentText &piece) {
            text << piece;
            if (text.writeFailed())
                return false;
            ++handed;
            if (progress)
                progress->pieceWritten(handed >= pieces);
            return true;
        });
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

void writeVerticesBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                        ExportProgress *progress, std::size_t pieceSize) {
    beginBlock(progress, keys.vertices);
    const int count = meshVertexCount(mesh);
    const DzVec3 *positions = meshVertexPositions(mesh);
    DocumentText text(device, pieceSize);
    text << "        \"" << keys.count << "\": " << count << ",\n";
    writeKeyLine(text, keys.vertices, "[");
    const auto vertexRecord = [positions](DocumentText &piece, int i) {
        appendVertexRecord(piece, positions[i]);
    };
    if (!writeRecordsInPieces(text, count, progress, vertexRecord))
        return;
    text.flush();
}

void writeUVBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                  ExportProgress *progress, std::size_t pieceSize) {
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
    const auto uvRecord = [pairs](DocumentText &piece, int i) { appendUVRecord(piece, pairs[i]); };
    if (!writeRecordsInPieces(text, count, progress, uvRecord))
        return;
    text << "        ],\n";
    text.flush();
}

void writeFacesBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                     ExportProgress *progress, std::size_t pieceSize) {
    beginBlock(progress, keys.faces);
    const int count = mesh->getNumFacets();
    const DzFacet *facets = meshFacets(mesh);
    DocumentText text(device, pieceSize);
    writeKeyLine(text, keys.faces, "[");
    const auto faceRecord = [facets](DocumentText &piece, int i) {
        appendFaceRecord(piece, DzFacet(facets[i]));
    };
    if (!writeRecordsInPieces(text, count, progress, faceRecord))
        return;
    text << "        ],\n";
    text.flush();
}

void writeMaterialGroupsBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                              ExportProgress *progress, std::size_t pieceSize) {
    beginBlock(progress, keys.materialGroups);
    // The names are asked of the host here, before the workers start.
    const int count = mesh->getNumMaterialGroups();
    std::vector<QString> names;
    names.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        names.push_back(mesh->getMaterialGroup(i)->getName());
    DocumentText text(device, pieceSize);
    writeKeyLine(text, keys.materialGroups, "[");
    const auto groupRecord = [&names](DocumentText &piece, int i) {
        piece << recordIndent << "\"" << hostText(names[std::size_t(i)]) << "\"";
    };
    if (!writeRecordsInPieces(text, count, progress, groupRecord))
        return;
    text << "        ],\n";
    text.flush();
}
