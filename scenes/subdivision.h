#pragma once
// High-resolution geometry as the host computes it: Catmull-Clark subdivision
// of the base mesh, done by OpenSubdiv.

#include "meshdata.h"

#include <QString>

// The base mesh subdivided level times; level 0 (or less) gives the base mesh.
// UVs are interpolated linearly per face corner, so every new UV lies inside
// the UVs of its source face, and every new facet is in its parent's material
// group. Geometry that is not a facet mesh, or has no facets, comes back as it
// is. Throws std::runtime_error for a topology that can't be subdivided.
MeshData subdivideMesh(const MeshData &base, int level);

// Why the mesh can't be subdivided, or an empty text when it can.
QString subdivisionProblem(const MeshData &base);

// The most facets the host subdivides a mesh into: each level makes four of
// every facet, so a small mesh at a high level would exhaust the memory.
const long long maximumSubdividedFacets = 1LL << 22;
// Why the mesh is not subdivided level times (too many facets), or an empty text.
QString subdivisionSizeProblem(const MeshData &base, int level);
