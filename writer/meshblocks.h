#pragma once
// The four blocks of a facet mesh: vertices, UV set, faces, material groups.
// The prefix goes into every key: "hd " for high resolution, empty for base.
// Each block reaches the device as it is composed, in pieces of
// documentPieceSize bytes and a last shorter one (a small block in one write),
// so a large mesh's block is never held whole; pieceSize sets another size.
// With a progress, each block is a step of it, a large one a step per piece
// of recordsPerPiece records, and the user's Cancel is taken after each.

#include <QString>

#include <cstddef>

class DzFacetMesh;
class ExportProgress;
class QIODevice;

const char highResolutionPrefix[] = "hd ";
const char baseResolutionPrefix[] = "";

// Leaves the vertex list open; the frame closes it.
void writeVerticesBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix);
// A mesh without a UV map gets an empty label and an empty list.
void writeUVBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix);
// One record per facet, from its vertex indices, UV indices and material group.
void writeFacesBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix);
void writeMaterialGroupsBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix);

void writeVerticesBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                        std::size_t pieceSize);
void writeUVBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                  std::size_t pieceSize);
void writeFacesBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                     std::size_t pieceSize);
void writeMaterialGroupsBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                              std::size_t pieceSize);

// The same with the export's progress.
void writeVerticesBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                        ExportProgress *progress);
void writeUVBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                  ExportProgress *progress);
void writeFacesBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                     ExportProgress *progress);
void writeMaterialGroupsBlock(QIODevice *device, const DzFacetMesh *mesh, const QString &prefix,
                              ExportProgress *progress);
