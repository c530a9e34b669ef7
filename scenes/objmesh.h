#pragma once
// Meshes from Wavefront OBJ files, read with tinyobjloader.

#include "meshdata.h"

#include <QString>

// The facet mesh in the OBJ file: its positions ("v"), UVs ("vt", which make
// a UV map labelled with the file's base name), faces ("f", three or four
// corners each) and material groups (one per "usemtl" name, in order of first
// use; faces before any "usemtl" are in the group "default"). Throws
// std::runtime_error saying what is wrong with a file that can't be read or
// holds a face the host can't have.
MeshData readObjMesh(const QString &path);
