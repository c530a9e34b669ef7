#pragma once
// The document's format, in one place: the header's application text and
// format version, the key names and the keys of each kind of entry in the
// order they are written, the widths of the records, the trailing dummy entry
// and the material-group limit. The writer writes from it, the document
// checker reads from it, and the Blender add-on keeps a
// copy (blender/io_scene_dbz/documentformat.py) that a test compares with it.
//
// Plain constants, compiled into the module: Qt 4.8 API only.

#include <QString>

namespace documentformat {

// The header.
const char application[] = "export_highdef_to_blender";
// Written as it stands; a reader compares the number.
const char versionText[] = "0.8";
const double versionNumber = 0.8;

// The key names.
namespace key {
// top level
const char application[] = "application";
const char version[] = "version";
const char figures[] = "figures";
// an entry's head
const char name[] = "name";
const char centerPoint[] = "center_point";
const char endPoint[] = "end_point";
// the high-resolution pass
const char lod[] = "lod";
const char subdLevel[] = "subd level";
const char numHdVerts[] = "num hd verts";
const char hdVertices[] = "hd vertices";
const char hdUVSet[] = "hd uvset";
const char hdUVs[] = "hd uvs";
const char hdFaces[] = "hd faces";
const char hdMaterialGroups[] = "hd material groups";
// a strand-hair node's settings and base faces
const char node[] = "node";
const char properties[] = "properties";
const char faces[] = "faces";
// the base blocks, or the dummy line that stands where they are missing
const char materialGroups[] = "material groups";
const char numVerts[] = "num verts";
const char vertices[] = "vertices";
const char dummy[] = "dummy";
// a figure's bones
const char bones[] = "bones";
const char orientation[] = "orientation";
const char origin[] = "origin";
const char rotationOrder[] = "rotation_order";
const char wsPos[] = "ws_pos";
const char wsRot[] = "ws_rot";
const char wsScale[] = "ws_scale";
const char wsTransform[] = "ws_transform";
// Base geometry has no UV block; these two are only the high-resolution
// keys without their "hd " and are never written.
const char uvSet[] = "uvset";
const char uvs[] = "uvs";
} // namespace key

// The keys of each part of the document, in the order they are written.
const char *const topLevelKeys[] = {key::application, key::version, key::figures};
// Every entry starts with these.
const char *const entryHeadKeys[] = {key::name, key::centerPoint, key::endPoint};
// An object at high resolution: after the head, before the rest.
const char *const highResolutionKeys[] = {key::lod,        key::subdLevel,       key::numHdVerts,
                                          key::hdVertices, key::hdUVSet,         key::hdUVs,
                                          key::hdFaces,    key::hdMaterialGroups};
// A strand-hair node: its settings and its base faces, before the base blocks.
const char *const strandHairKeys[] = {key::node, key::faces};
// The base blocks; an entry whose base geometry is missing has
// missingBaseKey in their place (and no strand-hair keys).
const char *const baseKeys[] = {key::materialGroups, key::numVerts, key::vertices};
const char *const missingBaseKey = key::dummy;
// A figure: last, after its object part (if any).
const char *const figureKeys[] = {key::bones};
// A bone's members.
const char *const boneKeys[] = {key::name,    key::centerPoint,   key::endPoint, key::orientation,
                                key::origin,  key::rotationOrder, key::wsPos,    key::wsRot,
                                key::wsScale, key::wsTransform};
// A strand-hair node's "node" object.
const char *const nodeKeys[] = {key::name, key::properties};
// The trailing dummy entry, the last of "figures".
const char *const trailingDummyKeys[] = {key::name, key::numVerts};
const char trailingDummyName[] = "dummy";
const int trailingDummyCount = 0;

// The keys of one resolution's mesh blocks.
struct MeshBlockKeys {
    const char *count;
    const char *vertices;
    const char *uvSet;
    const char *uvs;
    const char *faces;
    const char *materialGroups;
};
const MeshBlockKeys highResolutionBlocks = {key::numHdVerts, key::hdVertices,
                                            key::hdUVSet,    key::hdUVs,
                                            key::hdFaces,    key::hdMaterialGroups};
const MeshBlockKeys baseResolutionBlocks = {key::numVerts, key::vertices, key::uvSet,
                                            key::uvs,      key::faces,    key::materialGroups};

// The records' widths.
const int vertexNumbers = 3; // [x, y, z]
const int uvNumbers = 2;     // [u, v]
const int pointNumbers = 3;  // center_point, end_point
// A face: [[4 vertex indices],[4 UV indices],[0,0,0,0],[0,0,0,0],group,0,0].
const int faceMembers = 7;
const int faceCorners = 4;
const int faceGroupMember = 4;
// A triangle's fourth vertex index, and a corner without a UV.
const int noIndex = -1;

// The numbers of each bone member that is a list; name and rotation_order
// are strings.
struct BoneNumbers {
    const char *key;
    int numbers;
};
const BoneNumbers boneNumbers[] = {
    {key::centerPoint, 3}, {key::endPoint, 3}, {key::orientation, 4}, {key::origin, 3},
    {key::wsPos, 3},       {key::wsRot, 4},    {key::wsScale, 12},    {key::wsTransform, 12}};
// Rows 0 to 3 of a bone's 5-by-3 matrices.
const int boneMatrixRows = 4;

// A facet keeps its material group in 16 bits, so a mesh names at most this many.
const int maximumMaterialGroups = 0x10000;
// "70000 material groups are more than a facet can refer to (65536)".
QString tooManyMaterialGroups(qint64 count);

} // namespace documentformat
