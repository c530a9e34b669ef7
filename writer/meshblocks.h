#pragma once
// The four blocks of a facet mesh: vertices, UV set, faces, material groups.
// The prefix goes into every key: "hd " for high resolution, empty for base.
// Each block reaches the device in one write.

#include <QString>

class DzFacetMesh;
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
