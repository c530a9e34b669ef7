#pragma once
// A figure for the benchmark, built through the stand-in host: a skeleton, and
// a mesh set to high resolution whose high-resolution geometry has about the
// asked number of vertices (the base geometry about a quarter of that), with
// one UV pair per vertex and the facets spread over several material groups.

struct BenchFigureSize {
    int highResolutionVertices = 0;
    int highResolutionFacets = 0;
    int baseVertices = 0;
    int bones = 0;
};

// Adds the figure to the open scene.
BenchFigureSize addBenchFigure(int highResolutionVertices);
