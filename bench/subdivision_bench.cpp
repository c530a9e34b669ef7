// quorbel-subdivision-bench: the subdivision's wall time on a square grid of
// quads with UVs (the command line's high resolution), for each thread count.
// Usage: quorbel-subdivision-bench [cells] [level] [runs]
#include "scenes/subdivision.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Vertices and UVs are stored row by row, cells + 1 to a row, under one shared numbering, so a
// facet's UV indices can copy its vertex indices.
MeshData gridMesh(int cells) {
    MeshData mesh;
    mesh.hasUVMap = true;
    mesh.uvLabel = QStringLiteral("UVs");
    mesh.materialGroups.append(QStringLiteral("Grid"));
    for (int z = 0; z <= cells; ++z)
        for (int x = 0; x <= cells; ++x) {
            mesh.vertices.push_back(DzVec3{float(x) / cells, 0, float(z) / cells});
            mesh.uvs.push_back(DzPnt2{float(x) / cells, float(z) / cells});
        }
    for (int z = 0; z < cells; ++z)
        for (int x = 0; x < cells; ++x) {
            // With cells = 2 a row holds 3 vertices, so the cell at x = 1, z = 1 has corner 4 and
            // the facet 4, 5, 8, 7, in order around the quad.
            const int corner = z * (cells + 1) + x;
            DzFacet facet =
                makeFacet({corner, corner + 1, corner + cells + 2, corner + cells + 1}, {}, 0);
            for (int c = 0; c < 4; ++c)
                facet.m_uvIdx[c] = facet.m_vertIdx[c];
            mesh.facets.push_back(facet);
        }
    return mesh;
}

// The first number is the one-minute average. Where the file can't be opened or parsed the result
// is 0.
double loadAverage() {
    double load = 0;
    if (FILE *file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = 0;
        std::fclose(file);
    }
    return load;
}

} // namespace

int main(int argc, char **argv) {
    const int cells = argc > 1 ? std::atoi(argv[1]) : 256;
    const int level = argc > 2 ? std::atoi(argv[2]) : 2;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const MeshData grid = gridMesh(cells);
    // hardware_concurrency may return 0 when the count is unknown; that becomes 1, which is
    // already in the list below.
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    std::printf("%d x %d grid, level %d, best of %d runs, load average %.1f\n", cells, cells, level,
                runs, loadAverage());
    std::vector<int> threadCounts = {1, 2, 4, 8};
    // 12 cores add a fifth measurement, 8 cores add none.
    if (cores != 1 && cores != 2 && cores != 4 && cores != 8)
        threadCounts.push_back(cores);
    for (int threads : threadCounts) {
        setSubdivisionThreads(threads);
        double best = 0;
        size_t facets = 0;
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const MeshData result = subdivideMesh(grid, level);
            // The clock is read while result is still alive, so freeing the mesh isn't timed.
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            facets = result.facets.size();
            // The first run must set best unconditionally, because no time is below its initial 0.
            if (run == 0 || seconds < best)
                best = seconds;
        }
        std::printf("%2d threads: %.3f s (%zu facets), load average %.1f\n", threads, best, facets,
                    loadAverage());
    }
    return 0;
}
