#include "meshblocks.h"

#include "documenttext.h"
#include "exportprogress.h"
#include "hostinterface/hostinterface.h"
#include "piecepipeline.h"

#include <stdexcept>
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

// The records of the pieces in flight, copied out of the host on the main
// thread: piece p in copy pieceSlot(p) of the ring, record i at i - first.
template <typename Record> class PieceCopies {
public:
    std::vector<Record> &of(int first) { return m_copies[pieceSlot(first / recordsPerPiece)]; }

private:
    std::vector<Record> m_copies[maximumPiecesInFlight];
};

[[noreturn]] void sceneChanged() {
    throw std::runtime_error(sceneChangedMessage);
}

// The block's count asked of the host again for a piece: a mesh that changed
// size has changed under the export.
void requireCount(int now, int atTheStart) {
    if (now != atTheStart)
        sceneChanged();
}

// Writes the records 0 to count - 1, each with its separator, in pieces of
// recordsPerPiece: each piece's records are copied out of the host on this
// thread (takeRecords(first, end, copy) fills copy with records first to
// end - 1), composed from the copy ahead on worker threads, and handed in
// order, on this thread, to text, which writes them to the device in its own
// pieces. A piece is copied only after the progress call before it has
// checked that the mesh is still the one of the block's start, so nothing of
// the host is read across a call that may have changed it. After each piece
// is handed, and so never inside a record, the progress steps and takes the
// user's Cancel: the one place a piece is a step. An empty block is one
// piece. A refused write stops the block there (false): the rest of it is
// neither composed nor written, and the export learns of the failure from the
// device's finish.
template <typename Record, typename TakeRecords, typename AppendRecord>
bool writeRecordsInPieces(DocumentText &text, int count, ExportProgress *progress,
                          const TakeRecords &takeRecords, const AppendRecord &appendRecord) {
    const int pieces = blockSteps(count);
    int handed = 0;
    PieceCopies<Record> copies;
    return PiecePipeline::run(
        count, recordsPerPiece,
        [&copies, &takeRecords](int first, int end) {
            std::vector<Record> &copy = copies.of(first);
            copy.resize(std::size_t(end - first));
            if (first < end)
                takeRecords(first, end, copy);
        },
        [&copies, &appendRecord, count](int first, int end, DocumentText &piece) {
            const std::vector<Record> &copy = copies.of(first);
            for (int i = first; i < end; ++i) {
                appendRecord(piece, copy[std::size_t(i - first)]);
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

// The module's own records, as the blocks write them.
struct VertexRecord {
    float x, y, z;
};
struct UVRecord {
    float u, v;
};
struct FaceRecord {
    int vertices[4];
    int uvs[4];
    int materialGroup;
};

const char recordIndent[] = "            ";

void appendVertexRecord(DocumentText &text, const VertexRecord &position) {
    text << recordIndent << "[" << position.x << ", " << position.y << ", " << position.z << "]";
}

void appendUVRecord(DocumentText &text, const UVRecord &pair) {
    text << recordIndent << "[" << pair.u << ", " << pair.v << "]";
}

void appendFaceRecord(DocumentText &text, const FaceRecord &face) {
    // The third and fourth lists and the last two members are always zero:
    // the format's own, kept on purpose.
    text << recordIndent << "[[" << face.vertices[0] << "," << face.vertices[1] << ","
         << face.vertices[2] << "," << face.vertices[3] << "],[" << face.uvs[0] << ","
         << face.uvs[1] << "," << face.uvs[2] << "," << face.uvs[3] << "],[0,0,0,0],[0,0,0,0],"
         << face.materialGroup << ",0,0]";
}
} // namespace

void writeVerticesBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                        ExportProgress *progress, std::size_t pieceSize) {
    beginBlock(progress, keys.vertices);
    const int count = meshVertexCount(mesh);
    DocumentText text(device, pieceSize);
    text << "        \"" << keys.count << "\": " << count << ",\n";
    writeKeyLine(text, keys.vertices, "[");
    const auto takeVertices = [mesh, count](int first, int end, std::vector<VertexRecord> &copy) {
        requireCount(meshVertexCount(mesh), count);
        const DzVec3 *positions = meshVertexPositions(mesh);
        for (int i = first; i < end; ++i) {
            const DzVec3 &position = positions[i];
            copy[std::size_t(i - first)] = VertexRecord{position.m_x, position.m_y, position.m_z};
        }
    };
    if (!writeRecordsInPieces<VertexRecord>(text, count, progress, takeVertices,
                                            appendVertexRecord))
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
    DocumentText text(device, pieceSize);
    text << "        \"" << keys.uvSet << "\": \"" << hostText(label) << "\",\n";
    writeKeyLine(text, keys.uvs, "[");
    // The map is asked for again for every piece: the mesh may have been given
    // another one since.
    const auto takePairs = [mesh, map, count](int first, int end, std::vector<UVRecord> &copy) {
        const DzMap *now = meshUVMap(mesh);
        if (now != map)
            sceneChanged();
        requireCount(now->getNumValues(), count);
        const DzPnt2 *pairs = now->getPnt2ArrayPtr();
        for (int i = first; i < end; ++i)
            copy[std::size_t(i - first)] = UVRecord{pairs[i].m_u, pairs[i].m_v};
    };
    if (!writeRecordsInPieces<UVRecord>(text, count, progress, takePairs, appendUVRecord))
        return;
    text << "        ],\n";
    text.flush();
}

void writeFacesBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                     ExportProgress *progress, std::size_t pieceSize) {
    beginBlock(progress, keys.faces);
    const int count = mesh->getNumFacets();
    DocumentText text(device, pieceSize);
    writeKeyLine(text, keys.faces, "[");
    // Each record is copied with the host's own copy of a facet, here on the
    // main thread.
    const auto takeFaces = [mesh, count](int first, int end, std::vector<FaceRecord> &copy) {
        requireCount(mesh->getNumFacets(), count);
        const DzFacet *facets = meshFacets(mesh);
        for (int i = first; i < end; ++i) {
            const DzFacet facet(facets[i]);
            FaceRecord &face = copy[std::size_t(i - first)];
            for (int corner = 0; corner < 4; ++corner) {
                face.vertices[corner] = facet.m_vertIdx[corner];
                face.uvs[corner] = facet.m_uvIdx[corner];
            }
            face.materialGroup = int(facet.m_materialGroup);
        }
    };
    if (!writeRecordsInPieces<FaceRecord>(text, count, progress, takeFaces, appendFaceRecord))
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
    const auto takeNames = [&names](int first, int end, std::vector<const QString *> &copy) {
        for (int i = first; i < end; ++i)
            copy[std::size_t(i - first)] = &names[std::size_t(i)];
    };
    const auto appendName = [](DocumentText &piece, const QString *name) {
        piece << recordIndent << "\"" << hostText(*name) << "\"";
    };
    if (!writeRecordsInPieces<const QString *>(text, count, progress, takeNames, appendName))
        return;
    text << "        ],\n";
    text.flush();
}
