/*
 * Turns a base facet mesh into its high-resolution form, and judges beforehand whether that can be
 * done and would fit in memory. subdivideMesh hands the facets' indices to OpenSubdiv through
 * Topology, interpolates positions, UVs and per-face data level by level, and copies the last
 * level into a new MeshData, with runTogether spreading the work over threads. subdivisionProblem
 * takes the same path only as far as creating the refiner. subdivisionSizeProblem just counts
 * facets, against a limit that usableMemory works out by default. The thread setting and the last
 * topology error are shared by the whole process.
 */
#include "subdivision.h"

#include "json/jsonvalues.h"

#include <opensubdiv/far/error.h>
#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <QFile>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace OpenSubdiv;

namespace {

using Descriptor = Far::TopologyDescriptor;
using RefinerFactory = Far::TopologyRefinerFactory<Descriptor>;

// The last error OpenSubdiv reported; it reports through a callback only.
QString lastTopologyError;

// Copies the text at once, so nothing here depends on how long the library keeps its own buffer.
// Topology::refiner() reads the copy after the factory has returned.
void keepTopologyError(Far::ErrorType, const char *message) {
    lastTopologyError = QString::fromUtf8(message);
}

// PrimvarRefiner builds each new value by calling Clear() and then AddWithWeight() for its
// sources, so both must keep their names and signatures. With weight 0.5 for sources at x = 2 and
// x = 4, the new x is 0 + 1 + 2 = 3.
struct Point {
    float x, y, z;
    void Clear() { x = y = z = 0; }
    void AddWithWeight(const Point &source, float weight) {
        x += weight * source.x;
        y += weight * source.y;
        z += weight * source.z;
    }
};

// Interpolated as face-varying data, so corners that share a vertex can still hold different UVs
// along a seam.
struct UV {
    float u, v;
    void Clear() { u = v = 0; }
    void AddWithWeight(const UV &source, float weight) {
        u += weight * source.u;
        v += weight * source.v;
    }
};

// Per-face data handed down from parent to child faces.
struct FaceData {
    unsigned short materialGroup;
    // Decided for a base facet by its first corner's UV index and inherited by its child faces. It
    // tells the last step of subdivideMesh whether to write UV indices.
    bool hasUVs;
};

// The base mesh as OpenSubdiv's topology: the face corners and, for a mesh
// with a UV map, the UV indices as a face-varying channel. A facet without
// UVs in a mesh that has them gets one shared stand-in value, and its child
// faces get no UV indices.
class Topology {
public:
    // Flattens the facets into the index arrays OpenSubdiv reads, checking the indices on the way:
    // one out of range throws with the facet's number before the library sees the arrays.
    explicit Topology(const MeshData &base) {
        const int vertexCount = int(base.vertices.size());
        m_hasUVs = base.hasUVMap;
        m_uvs = base.uvs;
        int standInUV = -1;
        for (size_t f = 0; f < base.facets.size(); ++f) {
            const DzFacet &facet = base.facets[f];
            const int corners = facetCornerCount(facet);
            const bool facetHasUVs = m_hasUVs && facet.m_uvIdx[0] >= 0;
            if (m_hasUVs && !facetHasUVs && standInUV < 0) {
                standInUV = int(m_uvs.size());
                m_uvs.push_back(DzPnt2());
            }
            m_cornersPerFace.push_back(corners);
            for (int c = 0; c < corners; ++c) {
                const int vertex = facet.m_vertIdx[c];
                if (vertex < 0 || vertex >= vertexCount)
                    fail(f, QStringLiteral("vertex index %1 is out of range").arg(vertex));
                m_vertexIndices.push_back(vertex);
                if (!m_hasUVs)
                    continue;
                const int uv = facetHasUVs ? facet.m_uvIdx[c] : standInUV;
                if (uv < 0 || uv >= int(base.uvs.size()) + (standInUV >= 0 ? 1 : 0))
                    fail(f, QStringLiteral("UV index %1 is out of range").arg(uv));
                m_uvIndices.push_back(uv);
            }
            m_faces.push_back(FaceData{facet.m_materialGroup, facetHasUVs});
        }

        // The descriptor only points at this object's vectors and at m_uvChannel. It is filled
        // after the loops because a later push_back could move the arrays, and a copied Topology
        // would still point into the one it came from.
        m_descriptor.numVertices = vertexCount;
        m_descriptor.numFaces = int(m_cornersPerFace.size());
        m_descriptor.numVertsPerFace = m_cornersPerFace.data();
        m_descriptor.vertIndicesPerFace = m_vertexIndices.data();
        if (m_hasUVs) {
            m_uvChannel.numValues = int(m_uvs.size());
            m_uvChannel.valueIndices = m_uvIndices.data();
            m_descriptor.numFVarChannels = 1;
            m_descriptor.fvarChannels = &m_uvChannel;
        }
    }

    // A refiner for this topology; throws when OpenSubdiv refuses it.
    std::unique_ptr<Far::TopologyRefiner> refiner() const {
        // Only boundary edges are kept sharp, so the corners of an open mesh are rounded off along
        // its outline. UVs are linear everywhere, interior included.
        Sdc::Options options;
        options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
        options.SetFVarLinearInterpolation(Sdc::Options::FVAR_LINEAR_ALL);
        // Cleared first, so that a refusal without a message isn't explained by the error of an
        // earlier mesh. The callback is installed only while the factory runs.
        lastTopologyError.clear();
        Far::SetErrorCallback(keepTopologyError);
        std::unique_ptr<Far::TopologyRefiner> refiner(RefinerFactory::Create(
            m_descriptor, RefinerFactory::Options(Sdc::SCHEME_CATMARK, options)));
        Far::SetErrorCallback(nullptr);
        if (!refiner)
            throw std::runtime_error(QStringLiteral("the mesh can't be subdivided: %1")
                                         .arg(lastTopologyError.isEmpty()
                                                  ? QStringLiteral("invalid topology")
                                                  : lastTopologyError)
                                         .toStdString());
        return refiner;
    }

    bool hasUVs() const { return m_hasUVs; }
    const std::vector<DzPnt2> &uvs() const { return m_uvs; }
    const std::vector<FaceData> &faces() const { return m_faces; }

private:
    [[noreturn]] static void fail(size_t facet, const QString &what) {
        throw std::runtime_error(QStringLiteral("the mesh can't be subdivided: facet %1: %2")
                                     .arg(facet)
                                     .arg(what)
                                     .toStdString());
    }

    bool m_hasUVs = false;
    std::vector<DzPnt2> m_uvs;
    std::vector<int> m_cornersPerFace;
    std::vector<int> m_vertexIndices;
    std::vector<int> m_uvIndices;
    std::vector<FaceData> m_faces;
    Descriptor::FVarChannel m_uvChannel;
    Descriptor m_descriptor;
};

// Geometry that fails this test counts as nothing to do, not as an error: subdivideMesh returns it
// unchanged, and both problem checks return an empty text.
bool isSubdividable(const MeshData &base) {
    return base.type == MeshType::Facet && !base.facets.empty();
}

// Atomic because it can be set while another thread reads it. 0 stands for one thread a core.
std::atomic<int> subdivisionThreadSetting{0};

int usedSubdivisionThreads() {
    const int set = subdivisionThreads();
    if (set > 0)
        return set;
    // hardware_concurrency() may return 0 when the number of cores isn't known, so at least one
    // thread is assumed.
    return std::max(1, int(std::thread::hardware_concurrency()));
}

// A run of indices [begin, end).
struct IndexRange {
    int begin, end;
};

// [0, count) in at most `parts` runs of nearly equal length, in order.
std::vector<IndexRange> splitIndices(int count, int parts) {
    std::vector<IndexRange> ranges;
    // Never more runs than indices, so no run is empty: 3 indices in 8 parts give 3 runs of one.
    // For 10 indices in 4 parts the runs are [0, 2), [2, 5), [5, 7) and [7, 10). Each run ends
    // where the next begins, and the product is taken in long long so that it can't overflow an
    // int. A count of 0 gives no runs.
    parts = std::max(1, std::min(parts, count));
    for (int p = 0; p < parts && count > 0; ++p)
        ranges.push_back(
            IndexRange{int((long long)count * p / parts), int((long long)count * (p + 1) / parts)});
    return ranges;
}

// Runs the tasks on up to `threads` threads, the calling one among them, and
// returns when all are done. The first failure is thrown again here.
void runTogether(const std::vector<std::function<void()>> &tasks, int threads) {
    // The threads draw task numbers from this shared counter, so each task runs once, on whichever
    // thread is free.
    std::atomic<size_t> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto work = [&] {
        for (size_t t = next++; t < tasks.size(); t = next++) {
            try {
                tasks[t]();
            } catch (...) {
                // Several tasks can fail at once; the lock lets one failure be kept. The other
                // tasks still run, so a failure doesn't end the work early.
                const std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    // The calling thread works too, so 3 tasks on 8 threads need 2 helpers. No tasks is handled
    // apart, because 0 - 1 would wrap round to a huge size_t.
    const size_t helperCount =
        tasks.empty() ? 0 : std::min(tasks.size(), size_t(std::max(1, threads))) - 1;
    try {
        for (size_t h = 0; h < helperCount; ++h)
            helpers.emplace_back(work);
    } catch (const std::system_error &) {
        // Fewer threads than asked for: the ones there are do the rest.
    }
    work();
    // The helpers use this function's local variables by reference, so they must be joined before
    // it returns or throws. After the joins, failure can be read without the lock.
    for (std::thread &helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

// Works in two parallel stages: the first interpolates positions, UVs and face data through all
// levels, the second copies the last level into the result. The second stage reads what the first
// has written, so the two can't be merged into one runTogether call.
MeshData subdivideMesh(const MeshData &base, int level) {
    if (level <= 0 || !isSubdividable(base))
        return base;

    const Topology topology(base);
    std::unique_ptr<Far::TopologyRefiner> refiner = topology.refiner();
    refiner->RefineUniform(Far::TopologyRefiner::UniformOptions(level));
    const Far::PrimvarRefiner primvars(*refiner);
    const int threads = usedSubdivisionThreads();

    // Each level's values follow the previous level's in one buffer. The
    // positions, the UVs and the faces' data don't depend on each other, so
    // they are interpolated at the same time; every value is the same
    // weighted sum as on one thread.
    std::vector<Point> points;
    const Point *lastPoints = nullptr;
    const auto interpolatePoints = [&] {
        // Holds all levels, the base included. A cube has 8, 26 and 98 vertices at levels 0, 1 and
        // 2, so the buffer has 132 points, with level 1 starting at 8 and level 2 at 34. Sizing it
        // once keeps the source and child pointers valid.
        points.resize(refiner->GetNumVerticesTotal());
        for (size_t i = 0; i < base.vertices.size(); ++i)
            points[i] = Point{base.vertices[i].m_x, base.vertices[i].m_y, base.vertices[i].m_z};
        Point *sourcePoints = points.data();
        for (int l = 1; l <= level; ++l) {
            Point *childPoints = sourcePoints + refiner->GetLevel(l - 1).GetNumVertices();
            primvars.Interpolate(l, sourcePoints, childPoints);
            sourcePoints = childPoints;
        }
        lastPoints = sourcePoints;
    };

    std::vector<UV> uvs;
    const UV *lastUVs = nullptr;
    const auto interpolateUVs = [&] {
        // Without a UV map the refiner has no channel 0 to ask about. lastUVs then stays null,
        // which is harmless because the result's UV list is empty and no fill reads it.
        if (!topology.hasUVs())
            return;
        uvs.resize(refiner->GetNumFVarValuesTotal(0));
        for (size_t i = 0; i < topology.uvs().size(); ++i)
            uvs[i] = UV{topology.uvs()[i].m_u, topology.uvs()[i].m_v};
        UV *sourceUVs = uvs.data();
        for (int l = 1; l <= level; ++l) {
            UV *childUVs = sourceUVs + refiner->GetLevel(l - 1).GetNumFVarValues(0);
            primvars.InterpolateFaceVarying(l, sourceUVs, childUVs, 0);
            sourceUVs = childUVs;
        }
        lastUVs = sourceUVs;
    };

    std::vector<FaceData> faces;
    const auto interpolateFaces = [&] {
        faces = topology.faces();
        for (int l = 1; l <= level; ++l) {
            // Each child face takes its parent's data unchanged. Unlike the points, only the
            // newest level is kept, and its indices match the refiner's face indices at that
            // level.
            std::vector<FaceData> childFaces(refiner->GetLevel(l).GetNumFaces());
            primvars.InterpolateFaceUniform(l, faces, childFaces);
            faces = std::move(childFaces);
        }
    };
    runTogether({interpolatePoints, interpolateUVs, interpolateFaces}, threads);

    const Far::TopologyLevel &last = refiner->GetLevel(level);
    MeshData result;
    result.type = MeshType::Facet;
    result.hasUVMap = base.hasUVMap;
    result.uvLabel = base.uvLabel;
    result.materialGroups = base.materialGroups;
    // The result's arrays are filled over ranges of their indices, each
    // element from its own source only.
    result.vertices.resize(last.GetNumVertices());
    result.uvs.resize(topology.hasUVs() ? last.GetNumFVarValues(0) : 0);
    // All three arrays get their final size before any task starts, since the tasks write into
    // them by index and a resize would move them.
    result.facets.resize(last.GetNumFaces());
    std::vector<std::function<void()>> fills;
    for (const IndexRange &range : splitIndices(int(result.vertices.size()), threads))
        fills.push_back([&result, lastPoints, range] {
            for (int i = range.begin; i < range.end; ++i)
                result.vertices[i] = DzVec3{lastPoints[i].x, lastPoints[i].y, lastPoints[i].z};
        });
    for (const IndexRange &range : splitIndices(int(result.uvs.size()), threads))
        fills.push_back([&result, lastUVs, range] {
            for (int i = range.begin; i < range.end; ++i)
                result.uvs[i] = DzPnt2{lastUVs[i].u, lastUVs[i].v};
        });
    for (const IndexRange &range : splitIndices(int(result.facets.size()), threads))
        fills.push_back([&result, &faces, &last, range] {
            for (int f = range.begin; f < range.end; ++f) {
                DzFacet &facet = result.facets[f];
                facet.m_materialGroup = faces[f].materialGroup;
                const Far::ConstIndexArray corners = last.GetFaceVertices(f);
                // Catmull-Clark faces are quads from level 1 on; the bound of 4 keeps the writes
                // to the four corner slots of a facet.
                for (int c = 0; c < corners.size() && c < 4; ++c)
                    facet.m_vertIdx[c] = corners[c];
                if (faces[f].hasUVs) {
                    const Far::ConstIndexArray cornerUVs = last.GetFaceFVarValues(f, 0);
                    for (int c = 0; c < cornerUVs.size() && c < 4; ++c)
                        facet.m_uvIdx[c] = cornerUVs[c];
                }
            }
        });
    runTogether(fills, threads);
    return result;
}

int subdivisionThreads() {
    return subdivisionThreadSetting;
}

void setSubdivisionThreads(int threads) {
    // A negative count is stored as 0, which means one thread a core.
    subdivisionThreadSetting = std::max(0, threads);
}

QString subdivisionProblem(const MeshData &base) {
    if (!isSubdividable(base))
        return QString();
    try {
        // Building the refiner runs the index checks and OpenSubdiv's own topology checks without
        // refining, so the cost doesn't depend on a level.
        Topology(base).refiner();
    } catch (const std::runtime_error &e) {
        return QString::fromStdString(e.what());
    }
    return QString();
}

long long physicalMemory() {
#ifdef _WIN32
    MEMORYSTATUSEX status;
    // GlobalMemoryStatusEx requires the structure's size to be set before the call.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? (long long)status.ullTotalPhys : 0;
#else
    return (long long)sysconf(_SC_PHYS_PAGES) * (long long)sysconf(_SC_PAGESIZE);
#endif
}

long long smallestMemoryLimit(std::initializer_list<long long> limits) {
    long long smallest = 0;
    // Limits of 0 or less are skipped as unknown: from 16 GB, 0 and 4 GB the result is 4 GB.
    for (const long long limit : limits)
        if (limit > 0 && (smallest == 0 || limit < smallest))
            smallest = limit;
    return smallest;
}

long long cgroupLimitFromText(const QByteArray &text) {
    bool isNumber = false;
    // "max" isn't a number and gives 0, as does an empty text or a number too large for long long.
    // trimmed() takes off the line end.
    const long long limit = text.trimmed().toLongLong(&isNumber);
    return isNumber && limit > 0 ? limit : 0;
}

namespace {

#ifndef _WIN32
long long addressSpaceLimit() {
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return (long long)limit.rlim_cur;
}

QByteArray fileText(const QString &path) {
    QFile file(path);
    // A file that can't be opened reads as empty, which cgroupLimitFromText turns into no limit.
    return file.open(QIODevice::ReadOnly) ? file.read(4096) : QByteArray();
}

// The memory limit of the process's cgroup: the second version's
// memory.max, or the first's memory.limit_in_bytes, under the group named in
// /proc/self/cgroup; 0 for none.
long long cgroupMemoryLimit() {
    const QList<QByteArray> lines = fileText(QStringLiteral("/proc/self/cgroup")).split('\n');
    for (const QByteArray &line : lines) {
        // hierarchy-ID:controllers:path
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3)
            continue;
        // The path is cut from the line itself because it may contain colons: for "4:memory:/a:b"
        // it starts at 1 + 6 + 2 = 9 and gives "/a:b", where parts[2] would be only "/a".
        const QString group = QString::fromUtf8(line.mid(parts[0].size() + parts[1].size() + 2));
        // An empty controller list marks the second cgroup version, as in "0::/group". A line that
        // yields no limit doesn't end the search, so on a system with both versions the other's
        // line is still tried.
        if (parts[1].isEmpty()) {
            if (const long long limit = cgroupLimitFromText(fileText(
                    QStringLiteral("/sys/fs/cgroup") + group + QStringLiteral("/memory.max"))))
                return limit;
        } else if (parts[1].split(',').contains("memory")) {
            if (const long long limit =
                    cgroupLimitFromText(fileText(QStringLiteral("/sys/fs/cgroup/memory") + group +
                                                 QStringLiteral("/memory.limit_in_bytes"))))
                return limit;
        }
    }
    return 0;
}
#endif

} // namespace

long long usableMemory() {
#ifdef _WIN32
    return physicalMemory();
#else
    return smallestMemoryLimit({physicalMemory(), addressSpaceLimit(), cgroupMemoryLimit()});
#endif
}

QString subdivisionSizeProblem(const MeshData &base, int level, long long memoryBytes) {
    if (level <= 0 || !isSubdividable(base))
        return QString();
    // The first level makes a quad of every corner, each later one four of every quad.
    const long long mostFacets = memoryBytes / subdividedBytesPerFacet;
    long long facets = 0;
    for (const DzFacet &facet : base.facets)
        facets += facetCornerCount(facet);
    // Stops once the limit is passed, so the count can't overflow at a high level. A cube has 24
    // corners: level 1 gives 24 facets and level 3 gives 24 * 4 * 4 = 384. With 64 MiB, or 131072
    // facets, level 7 fits with 98304 and level 8 doesn't with 393216.
    for (int l = 1; l < level && facets <= mostFacets; ++l)
        facets *= 4;
    if (facets <= mostFacets)
        return QString();
    return QStringLiteral("subdividing its %1 %2 gives more facets than the memory holds")
        .arg(json::counted(qint64(base.facets.size()), "facet", "facets"))
        .arg(level == 1 ? QStringLiteral("once") : QStringLiteral("%1 times").arg(level));
}
