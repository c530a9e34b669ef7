#pragma once
// The four blocks of a facet mesh: vertices, UV set, faces, material groups.
// The keys name the resolution: documentformat::highResolutionBlocks ("hd
// vertices", ...) or baseResolutionBlocks ("vertices", ...).
// Each block reaches the device as it is composed, in pieces of
// documentPieceSize bytes and a last shorter one (a small block in one write),
// so a large mesh's block is never held whole; pieceSize sets another size.
// With a progress, each block is a step of it, a large one a step per piece
// of recordsPerPiece records, and the user's Cancel is taken after each.
// The records are copied out of the host piece by piece on the calling (the
// host's main) thread, each piece after the progress call before it, and
// composed from the copies; no worker thread touches the host.

#include "documenttext.h"
#include "format/documentformat.h"

#include <cstddef>

class DzFacetMesh;
class ExportProgress;
class QIODevice;

using documentformat::MeshBlockKeys;

// Leaves the vertex list open; the frame closes it.
void writeVerticesBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                        ExportProgress *progress = nullptr,
                        std::size_t pieceSize = documentPieceSize);
// A mesh without a UV map gets an empty label and an empty list.
void writeUVBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                  ExportProgress *progress = nullptr, std::size_t pieceSize = documentPieceSize);
// One record per facet, from its vertex indices, UV indices and material group.
void writeFacesBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                     ExportProgress *progress = nullptr, std::size_t pieceSize = documentPieceSize);
void writeMaterialGroupsBlock(QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys,
                              ExportProgress *progress = nullptr,
                              std::size_t pieceSize = documentPieceSize);
