#pragma once
// The text of a scene file with one square grid of quads at high resolution:
// the scenes of growing size that the tests and the benchmarks export.

#include <QByteArray>

struct GridScene {
    int cells = 16;    // cells x cells quads, (cells + 1)^2 vertices
    int subdLevel = 2; // "SubDIALevel"; "lodlevel" is 1
    // The node's name as JSON string text: already escaped.
    QByteArray jsonName = "Grid";
    bool withUVs = true; // one UV pair per vertex, each face's corners indexed
};

// Vertices on the unit square at y 0, UVs equal to their x and z, one
// material group "Grid".
QByteArray gridSceneText(const GridScene &grid);
