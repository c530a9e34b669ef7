// Subdivision of base meshes: Catmull-Clark counts and positions, UVs that
// stay inside their source faces, material groups handed down to new facets.
#include "scenes/subdivision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The cube [-1, 1]^3 of six quads, each face in a group of its own and with
// its own UV rectangle: face k spans u from k/6 to (k+1)/6, v from 0 to 1.
MeshData cube(bool withUVs) {
    MeshData mesh;
    mesh.vertices = {{-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1},
                     {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}};
    const int faces[6][4] = {{0, 1, 2, 3}, {1, 5, 6, 2}, {5, 4, 7, 6},
                             {4, 0, 3, 7}, {3, 2, 6, 7}, {4, 5, 1, 0}};
    mesh.hasUVMap = withUVs;
    mesh.uvLabel = QStringLiteral("UVs");
    for (int k = 0; k < 6; ++k) {
        mesh.materialGroups.append(QStringLiteral("G%1").arg(k));
        const float u0 = k / 6.0f;
        const float u1 = (k + 1) / 6.0f;
        const int uv = int(mesh.uvs.size());
        if (withUVs)
            mesh.uvs.insert(mesh.uvs.end(), {{u0, 0}, {u1, 0}, {u1, 1}, {u0, 1}});
        DzFacet facet = makeFacet({faces[k][0], faces[k][1], faces[k][2], faces[k][3]}, {},
                                  static_cast<unsigned short>(k));
        if (withUVs)
            for (int c = 0; c < 4; ++c)
                facet.m_uvIdx[c] = uv + c;
        mesh.facets.push_back(facet);
    }
    return mesh;
}

bool hasVertex(const MeshData &mesh, float x, float y, float z) {
    for (const DzVec3 &v : mesh.vertices)
        if (std::fabs(v.m_x - x) < 1e-6f && std::fabs(v.m_y - y) < 1e-6f &&
            std::fabs(v.m_z - z) < 1e-6f)
            return true;
    return false;
}

struct CountCase {
    int level;
    int facets;
    int vertices;
};

void PrintTo(const CountCase &value, std::ostream *out) {
    *out << value.level;
}

class SubdivisionCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(SubdivisionCountTest, ACubeHasTheCatmullClarkCounts) {
    const MeshData result = subdivideMesh(cube(true), GetParam().level);
    EXPECT_EQ(int(result.facets.size()), GetParam().facets);
    EXPECT_EQ(int(result.vertices.size()), GetParam().vertices);
    for (const DzFacet &facet : result.facets)
        for (int c = 0; c < 4; ++c) {
            EXPECT_GE(facet.m_vertIdx[c], 0);
            EXPECT_LT(facet.m_vertIdx[c], GetParam().vertices);
            EXPECT_GE(facet.m_uvIdx[c], 0);
            EXPECT_LT(facet.m_uvIdx[c], int(result.uvs.size()));
        }
}

INSTANTIATE_TEST_SUITE_P(Levels, SubdivisionCountTest,
                         ::testing::Values(CountCase{1, 24, 26}, CountCase{2, 96, 98},
                                           CountCase{3, 384, 386}),
                         [](const auto &info) {
                             return "Level" + std::to_string(info.param.level);
                         });

TEST(SubdivisionTest, LevelZeroGivesTheBaseMesh) {
    const MeshData base = cube(true);
    const MeshData result = subdivideMesh(base, 0);
    ASSERT_EQ(result.vertices.size(), base.vertices.size());
    ASSERT_EQ(result.facets.size(), base.facets.size());
    EXPECT_EQ(result.vertices[6].m_x, 1);
    EXPECT_EQ(result.facets[2].m_vertIdx[1], 4);
    EXPECT_EQ(result.uvs.size(), base.uvs.size());
}

// The Catmull-Clark rules on the cube: a face point is its face's centre; an
// edge point averages the edge's ends and its two face points; a corner of
// valence 3 moves to (F + 2R) / 3, with F the mean of its face points and R
// the mean of its edge midpoints.
TEST(SubdivisionTest, NewPointsFollowTheCatmullClarkRules) {
    const MeshData result = subdivideMesh(cube(false), 1);
    EXPECT_TRUE(hasVertex(result, 0, 0, 1));         // the front face's point
    EXPECT_TRUE(hasVertex(result, 0, 0.75f, 0.75f)); // the edge from (-1,1,1) to (1,1,1)
    const float corner = 5.0f / 9.0f;
    EXPECT_TRUE(hasVertex(result, corner, corner, corner)); // the corner (1,1,1)
    EXPECT_FALSE(hasVertex(result, 1, 1, 1));
}

TEST(SubdivisionTest, UVsStayInsideTheirSourceFacesAndGroupsAreHandedDown) {
    const MeshData result = subdivideMesh(cube(true), 2);
    ASSERT_EQ(result.facets.size(), 96u);
    EXPECT_TRUE(result.hasUVMap);
    EXPECT_EQ(result.uvLabel, QStringLiteral("UVs"));
    EXPECT_EQ(result.materialGroups, cube(true).materialGroups);
    int facetsPerGroup[6] = {0, 0, 0, 0, 0, 0};
    for (const DzFacet &facet : result.facets) {
        // Each source face is in a group of its own, so the group names it.
        const int source = facet.m_materialGroup;
        ASSERT_LT(source, 6);
        ++facetsPerGroup[source];
        for (int c = 0; c < 4; ++c) {
            const DzPnt2 &uv = result.uvs[size_t(facet.m_uvIdx[c])];
            EXPECT_GE(uv.m_u, source / 6.0f - 1e-6f);
            EXPECT_LE(uv.m_u, (source + 1) / 6.0f + 1e-6f);
            EXPECT_GE(uv.m_v, -1e-6f);
            EXPECT_LE(uv.m_v, 1 + 1e-6f);
        }
    }
    for (int count : facetsPerGroup)
        EXPECT_EQ(count, 16);
}

// A plane of 2 by 2 quads sharing one UV map, whose middle UV is off centre
// at (0.3, 0.3): each quad is in a group of its own, and its UVs span a
// rectangle from the middle UV to a corner of the unit square.
TEST(SubdivisionTest, SharedUVsStayInsideTheirSourceFaces) {
    MeshData plane;
    plane.hasUVMap = true;
    const float grid[3] = {0, 0.3f, 1};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            plane.vertices.push_back(DzVec3{float(column), float(row), 0});
            plane.uvs.push_back(DzPnt2{grid[column], grid[row]});
        }
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column) {
            const int a = row * 3 + column;
            plane.materialGroups.append(QStringLiteral("Q%1").arg(row * 2 + column));
            plane.facets.push_back(makeFacet({a, a + 1, a + 4, a + 3}, {a, a + 1, a + 4, a + 3},
                                             static_cast<unsigned short>(row * 2 + column)));
        }

    const MeshData result = subdivideMesh(plane, 2);
    ASSERT_EQ(result.facets.size(), 64u);
    for (const DzFacet &facet : result.facets) {
        const int column = facet.m_materialGroup % 2;
        const int row = facet.m_materialGroup / 2;
        for (int c = 0; c < 4; ++c) {
            const DzPnt2 &uv = result.uvs[size_t(facet.m_uvIdx[c])];
            EXPECT_GE(uv.m_u, grid[column] - 1e-6f);
            EXPECT_LE(uv.m_u, grid[column + 1] + 1e-6f);
            EXPECT_GE(uv.m_v, grid[row] - 1e-6f);
            EXPECT_LE(uv.m_v, grid[row + 1] + 1e-6f);
        }
    }
}

TEST(SubdivisionTest, UVsAreInterpolatedLinearlyAcrossAFace) {
    const MeshData result = subdivideMesh(cube(true), 1);
    // The front face (k = 0) spans u 0 to 1/6: its centre is at (1/12, 0.5).
    bool centreFound = false;
    for (const DzPnt2 &uv : result.uvs)
        if (std::fabs(uv.m_u - 1 / 12.0f) < 1e-6f && std::fabs(uv.m_v - 0.5f) < 1e-6f)
            centreFound = true;
    EXPECT_TRUE(centreFound);
}

TEST(SubdivisionTest, ATriangleBecomesThreeQuads) {
    MeshData triangle;
    triangle.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    triangle.materialGroups = QStringList{QStringLiteral("A")};
    triangle.facets = {makeFacet({0, 1, 2})};
    const MeshData result = subdivideMesh(triangle, 1);
    EXPECT_EQ(result.facets.size(), 3u);
    EXPECT_EQ(result.vertices.size(), 7u);
    EXPECT_FALSE(result.hasUVMap);
    for (const DzFacet &facet : result.facets) {
        EXPECT_GE(facet.m_vertIdx[3], 0);
        EXPECT_EQ(facet.m_uvIdx[0], -1);
    }
}

TEST(SubdivisionTest, FacetsWithoutUVsGiveNewFacetsWithoutUVs) {
    MeshData mesh = cube(true);
    for (int c = 0; c < 4; ++c)
        mesh.facets[1].m_uvIdx[c] = -1;
    const MeshData result = subdivideMesh(mesh, 1);
    for (const DzFacet &facet : result.facets) {
        const bool fromFaceWithoutUVs = facet.m_materialGroup == 1;
        for (int c = 0; c < 4; ++c) {
            if (fromFaceWithoutUVs)
                EXPECT_EQ(facet.m_uvIdx[c], -1);
            else
                EXPECT_GE(facet.m_uvIdx[c], 0);
        }
    }
}

TEST(SubdivisionTest, AVertexMeshComesBackAsItIs) {
    MeshData cloud;
    cloud.type = MeshType::Vertex;
    cloud.vertices = {{1, 2, 3}};
    const MeshData result = subdivideMesh(cloud, 2);
    EXPECT_EQ(result.type, MeshType::Vertex);
    ASSERT_EQ(result.vertices.size(), 1u);
    EXPECT_EQ(result.vertices[0].m_z, 3);
}

TEST(SubdivisionTest, AnIndexOutOfRangeIsAProblemNotACrash) {
    MeshData mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.facets = {makeFacet({0, 1, 5})};
    EXPECT_EQ(
        subdivisionProblem(mesh),
        QStringLiteral("the mesh can't be subdivided: facet 0: vertex index 5 is out of range"));
    EXPECT_THROW(subdivideMesh(mesh, 1), std::runtime_error);
    EXPECT_EQ(subdivisionProblem(cube(true)), QString());
}

// A strip of cells x rows quads, or of two triangles a cell, with one UV a
// vertex, and in the second half of each row UVs of their own (a UV seam
// down the middle). Groups alternate by cell, so odd counts give ranges of
// odd lengths.
MeshData strip(int cells, int rows, bool triangles) {
    MeshData mesh;
    mesh.hasUVMap = true;
    mesh.uvLabel = QStringLiteral("UVs");
    mesh.materialGroups = QStringList{QStringLiteral("A"), QStringLiteral("B")};
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= cells; ++c) {
            // Uneven heights, so that no two new points are equal by accident.
            mesh.vertices.push_back(DzVec3{c * 0.3f, (c * 7 + r * 3) % 5 * 0.1f, r * 0.7f});
            mesh.uvs.push_back(DzPnt2{c / float(cells), r / float(rows)});
        }
    const int seamUVs = int(mesh.uvs.size());
    for (const DzPnt2 &uv : std::vector<DzPnt2>(mesh.uvs))
        mesh.uvs.push_back(DzPnt2{uv.m_u * 0.5f + 0.5f, uv.m_v});
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cells; ++c) {
            const int a = r * (cells + 1) + c;
            const int corners[4] = {a, a + 1, a + cells + 2, a + cells + 1};
            const int uvBase = 2 * c >= cells ? seamUVs : 0;
            const auto group = static_cast<unsigned short>(c % 2);
            std::vector<DzFacet> facets;
            if (triangles) {
                facets.push_back(makeFacet(
                    {corners[0], corners[1], corners[2]},
                    {uvBase + corners[0], uvBase + corners[1], uvBase + corners[2]}, group));
                facets.push_back(makeFacet(
                    {corners[0], corners[2], corners[3]},
                    {uvBase + corners[0], uvBase + corners[2], uvBase + corners[3]}, group));
            } else {
                facets.push_back(makeFacet({corners[0], corners[1], corners[2], corners[3]},
                                           {uvBase + corners[0], uvBase + corners[1],
                                            uvBase + corners[2], uvBase + corners[3]},
                                           group));
            }
            mesh.facets.insert(mesh.facets.end(), facets.begin(), facets.end());
        }
    return mesh;
}

// The bits of every float and every index of the result, in order.
std::vector<unsigned char> resultBytes(const MeshData &mesh) {
    std::vector<unsigned char> bytes;
    const auto append = [&bytes](const void *data, size_t size) {
        const auto *begin = static_cast<const unsigned char *>(data);
        bytes.insert(bytes.end(), begin, begin + size);
    };
    for (const DzVec3 &v : mesh.vertices) {
        append(&v.m_x, sizeof v.m_x);
        append(&v.m_y, sizeof v.m_y);
        append(&v.m_z, sizeof v.m_z);
    }
    for (const DzPnt2 &uv : mesh.uvs) {
        append(&uv.m_u, sizeof uv.m_u);
        append(&uv.m_v, sizeof uv.m_v);
    }
    for (const DzFacet &facet : mesh.facets) {
        append(facet.m_vertIdx, sizeof facet.m_vertIdx);
        append(facet.m_uvIdx, sizeof facet.m_uvIdx);
        append(&facet.m_materialGroup, sizeof facet.m_materialGroup);
    }
    return bytes;
}

// Keeps the thread setting of the other tests.
class SubdivisionThreadsSetting {
public:
    SubdivisionThreadsSetting() : m_kept(subdivisionThreads()) {}
    ~SubdivisionThreadsSetting() { setSubdivisionThreads(m_kept); }

private:
    int m_kept;
};

struct ThreadsCase {
    const char *name;
    MeshData (*mesh)();
    int level;
    int threads;
};

void PrintTo(const ThreadsCase &value, std::ostream *out) {
    *out << value.name << " level " << value.level << ", " << value.threads << " threads";
}

class SubdivisionThreadsTest : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(SubdivisionThreadsTest, TheResultIsBitForBitTheOneThreadResult) {
    const SubdivisionThreadsSetting kept;
    const MeshData base = GetParam().mesh();
    setSubdivisionThreads(1);
    const MeshData oneThread = subdivideMesh(base, GetParam().level);
    setSubdivisionThreads(GetParam().threads);
    const MeshData threaded = subdivideMesh(base, GetParam().level);
    ASSERT_EQ(threaded.vertices.size(), oneThread.vertices.size());
    ASSERT_EQ(threaded.uvs.size(), oneThread.uvs.size());
    ASSERT_EQ(threaded.facets.size(), oneThread.facets.size());
    EXPECT_TRUE(resultBytes(threaded) == resultBytes(oneThread));
}

MeshData quadStrip() {
    return strip(7, 3, false);
}
MeshData triangleStrip() {
    return strip(5, 3, true);
}
MeshData cubeWithSeams() {
    return cube(true);
}
MeshData cubeWithoutUVs() {
    return cube(false);
}

std::vector<ThreadsCase> threadsCases() {
    const std::pair<const char *, MeshData (*)()> meshes[] = {{"quads", quadStrip},
                                                              {"triangles", triangleStrip},
                                                              {"cube with UV seams", cubeWithSeams},
                                                              {"cube without UVs", cubeWithoutUVs}};
    std::vector<ThreadsCase> cases;
    for (const auto &mesh : meshes)
        for (int level = 1; level <= 3; ++level)
            for (int threads : {2, 3, 7})
                cases.push_back(ThreadsCase{mesh.first, mesh.second, level, threads});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(MeshesLevelsAndThreads, SubdivisionThreadsTest,
                         ::testing::ValuesIn(threadsCases()));

TEST(SubdivisionTest, OneThreadGivesTheCatmullClarkCounts) {
    const SubdivisionThreadsSetting kept;
    setSubdivisionThreads(1);
    const MeshData result = subdivideMesh(strip(7, 3, false), 1);
    // 21 quads become 84, on 8 x 4 + 21 + (7 x 4 + 8 x 3) = 105 points.
    EXPECT_EQ(result.facets.size(), 84u);
    EXPECT_EQ(result.vertices.size(), 105u);
}

struct LimitCase {
    const char *name;
    std::vector<long long> limits;
    long long smallest;
};

void PrintTo(const LimitCase &value, std::ostream *out) {
    *out << value.name;
}

class MemoryLimitTest : public ::testing::TestWithParam<LimitCase> {};

// The machine's memory, the address-space limit and the cgroup's: the
// smallest that is known counts, 0 being unknown (no limit).
TEST_P(MemoryLimitTest, TheSmallestKnownLimitCounts) {
    const std::vector<long long> &l = GetParam().limits;
    EXPECT_EQ(smallestMemoryLimit({l[0], l[1], l[2]}), GetParam().smallest);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, MemoryLimitTest,
    ::testing::Values(LimitCase{"MachineOnly", {24LL << 30, 0, 0}, 24LL << 30},
                      LimitCase{"AddressSpaceSmaller", {24LL << 30, 1LL << 30, 0}, 1LL << 30},
                      LimitCase{"CgroupSmaller", {24LL << 30, 8LL << 30, 2LL << 30}, 2LL << 30},
                      LimitCase{
                          "LimitsAboveTheMachine", {4LL << 30, 8LL << 30, 16LL << 30}, 4LL << 30},
                      LimitCase{"MachineUnknown", {0, 0, 3LL << 30}, 3LL << 30},
                      LimitCase{"NoneKnown", {0, 0, 0}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MemoryLimitTest, ACgroupFileGivesItsLimitOrNone) {
    EXPECT_EQ(cgroupLimitFromText("max\n"), 0);
    EXPECT_EQ(cgroupLimitFromText("2147483648\n"), 2147483648LL);
    EXPECT_EQ(cgroupLimitFromText("536870912"), 536870912LL);
    EXPECT_EQ(cgroupLimitFromText(""), 0);
    EXPECT_EQ(cgroupLimitFromText("0\n"), 0);
    // The first version's "no limit" is a huge number: above the machine, it
    // loses to the machine's memory.
    EXPECT_EQ(smallestMemoryLimit({24LL << 30, cgroupLimitFromText("9223372036854771712\n")}),
              24LL << 30);
}

} // namespace
