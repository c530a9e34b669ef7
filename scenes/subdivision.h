#pragma once
// High-resolution geometry as the host computes it: Catmull-Clark subdivision
// of the base mesh, done by OpenSubdiv.

#include "meshdata.h"

#include <QByteArray>
#include <QString>

#include <initializer_list>

// The base mesh subdivided level times; level 0 (or less) gives the base mesh.
// UVs are interpolated linearly per face corner, so every new UV lies inside
// the UVs of its source face, and every new facet is in its parent's material
// group. Geometry that is not a facet mesh, or has no facets, comes back as it
// is. Throws std::runtime_error for a topology that can't be subdivided.
MeshData subdivideMesh(const MeshData &base, int level);

// How many threads subdivideMesh uses; 0 (the default) means one a core.
// The result is the same for every count.
int subdivisionThreads();
void setSubdivisionThreads(int threads);

// Why the mesh can't be subdivided, or an empty text when it can.
QString subdivisionProblem(const MeshData &base);

// What a subdivided facet costs at the most while the host computes and
// keeps it: the refiner's tables, the result and the geometry built from it
// (measured: a 256 x 256 quad grid at level 3, 4,194,304 facets, peaks at
// about 350 bytes a facet in all).
const long long subdividedBytesPerFacet = 512;
// The memory of this machine, in bytes.
long long physicalMemory();
// The smallest of the limits that are known (above 0); 0 when none is.
long long smallestMemoryLimit(std::initializer_list<long long> limits);
// A cgroup's memory limit as its file gives it ("max", or a number of bytes
// with a line end); 0 for no limit or a text that isn't one.
long long cgroupLimitFromText(const QByteArray &text);
// The memory this process may use, in bytes: the machine's, less where the
// process is held to its address space (RLIMIT_AS) or its cgroup holds it
// to less (memory.max, or memory.limit_in_bytes of the first cgroup version).
long long usableMemory();
// Why the mesh is not subdivided level times, or an empty text: the facets
// it would make need more than the memory there is. Memory is the limit.
QString subdivisionSizeProblem(const MeshData &base, int level,
                               long long memoryBytes = usableMemory());
