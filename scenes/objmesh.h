#pragma once
// Meshes from Wavefront OBJ files, read strictly: every line is a statement
// the reader knows, and every number and index is whole and in range.

#include "meshdata.h"

#include <QString>

// The facet mesh in the OBJ file: its positions ("v"), UVs ("vt", which make
// a UV map labelled with the file's base name), faces ("f", three or four
// corners each) and material groups (one per "usemtl" name, in order of first
// use; faces before any "usemtl" are in the group "default"). Normals,
// lines, points, objects, groups, smoothing groups and material libraries
// are passed over. Throws std::runtime_error saying what is wrong, with the
// line, for a file that can't be read, holds no vertices, or holds a line
// that is not a sound statement or a face the host can't have.
MeshData readObjMesh(const QString &path);
