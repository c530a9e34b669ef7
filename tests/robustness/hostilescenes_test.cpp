// Hostile scene files, among them what the fuzzer of the scene-file reader
// found: each is refused with a message that names the file and says what is
// wrong, or it opens, and then its export gives a sound document.
#include "plugin/exportcommand.h"

#include "documentchecker.h"
#include "scenes/scenefile.h"
#include "scenes/subdivision.h"
#include "support/testscenes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct HostileCase {
    const char *name;
    const char *scene;
    const char *refusal; // the whole message, or null: the scene opens
};

void PrintTo(const HostileCase &c, std::ostream *os) {
    *os << c.name;
}

class HostileScene : public ::testing::TestWithParam<HostileCase> {
protected:
    DzApp app;
};

TEST_P(HostileScene, IsRefusedWithAClearMessageOrOpensAndExportsSoundly) {
    const HostileCase &c = GetParam();
    try {
        openSceneText(QByteArray(c.scene), QStringLiteral("hostile.json"),
                      QStringLiteral(QUORBEL_EXAMPLES_DIR));
    } catch (const SceneFileError &e) {
        ASSERT_NE(c.refusal, nullptr) << "refused: " << e.what();
        EXPECT_EQ(std::string(e.what()), c.refusal);
        EXPECT_EQ(dzScene->getNumNodes(), 0) << "a refused scene leaves the scene as it was";
        return;
    }
    ASSERT_EQ(c.refusal, nullptr) << "opened";
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("hostile.dbz"));
    const QStringList before = sceneSettings();
    exportToFile(target);
    const DocumentCheck check = checkDocumentFile(target);
    EXPECT_TRUE(check.isSound()) << check.fault.toStdString();
    EXPECT_EQ(sceneSettings(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileScene,
    ::testing::Values(
        // Found by the fuzzer: subdivision at level 4 gives coordinates near
        // 1e-5, where the number text read past its table of powers of ten.
        HostileCase{"smallCoordinatesAfterSubdivision",
                    R"({"nodes":[{"name":"","object":{"resolution":{"lodlevel":{"value":1},)"
                    R"("SubDIALevel":{"value":4}},"mesh":{"vertices":[[2,8,1],[2,8,5],)"
                    R"([0,4,0.1],[2,1,0.1],[2,0,-1],[2,0,1],[0,1,-0.1],[2,4,-0.1]],)"
                    R"("materialGroups":[""],"faces":[{"vertices":[2,6,7]},)"
                    R"({"vertices":[3,2,6,7]}]}}}]})",
                    nullptr},
        // A subdivision level that would exhaust the memory.
        HostileCase{"subdivisionTooDeep",
                    R"({"nodes":[{"name":"Crate","object":{"resolution":{"lodlevel":)"
                    R"({"value":1},"SubDIALevel":{"value":14}},"mesh":"meshes/crate.obj"}}]})",
                    "hostile.json: nodes[0].object.mesh: subdividing its 6 facets 14 times gives "
                    "more facets than the memory holds"},
        // At base resolution nothing is subdivided, so no level is too deep.
        HostileCase{"subdivisionTooDeepAtBaseResolution",
                    R"({"nodes":[{"name":"Quad","object":{"resolution":{"lodlevel":{"value":0},)"
                    R"("SubDIALevel":{"value":2147483647}},"mesh":{"vertices":[[0,0,0],)"
                    R"([1,0,0],[1,1,0],[0,1,0]],"materialGroups":["a"],)"
                    R"("faces":[{"vertices":[0,1,2,3]}]}}}]})",
                    nullptr},
        HostileCase{"nothingButANumber", "1e400",
                    "hostile.json: line 1, column 1: Number too big to be stored in double."},
        // The error is placed at the escape that starts the pair.
        HostileCase{"aLoneSurrogate", R"({"nodes":[{"name":"\ud800"}]})",
                    "hostile.json: line 1, column 20: The surrogate pair in string is invalid."}),
    [](const ::testing::TestParamInfo<HostileCase> &info) { return info.param.name; });

// Quads subdivide into four quads per corner at the first level and four of
// each after: a quad at level 11 gives 4^11 facets, which fit a memory of
// exactly their cost and no less.
TEST(SubdivisionSize, TheLimitCountsTheFacetsTheLevelsMakeAgainstTheMemory) {
    MeshData quad;
    quad.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    quad.materialGroups = QStringList(QStringLiteral("a"));
    quad.facets = {makeFacet({0, 1, 2, 3})};
    const long long memory = (1LL << 22) * subdividedBytesPerFacet;
    EXPECT_EQ(subdivisionSizeProblem(quad, 0, memory), QString());
    EXPECT_EQ(subdivisionSizeProblem(quad, 11, memory), QString());
    EXPECT_EQ(subdivisionSizeProblem(quad, 11, memory - 1),
              QStringLiteral("subdividing its 1 facet 11 times gives more facets than the "
                             "memory holds"));
    EXPECT_EQ(subdivisionSizeProblem(quad, 12, memory),
              QStringLiteral("subdividing its 1 facet 12 times gives more facets than the "
                             "memory holds"));
    MeshData triangle = quad;
    triangle.facets = {makeFacet({0, 1, 2})};
    EXPECT_EQ(subdivisionSizeProblem(triangle, 11, memory), QString()) << "three quads at level 1";
    // 16,777,216 facets, four times the old fixed limit of the host, fit in 8 GiB.
    EXPECT_EQ(subdivisionSizeProblem(quad, 12, 8LL << 30), QString());
}

// Names that begin with a byte-order mark keep it, from the scene file into
// the document and through the checker.
TEST(ByteOrderMark, ANameThatBeginsWithOneKeepsIt) {
    DzApp app;
    openSceneText(QByteArray(R"({"nodes":[{"name":"\ufeffHair","kind":"strandHair",)"
                             R"("properties":[{"name":"A","type":"float","value":1},)"
                             R"({"name":"\ufeffA","type":"float","value":2}],)"
                             R"("object":{"resolution":{"lodlevel":{"value":0},)"
                             R"("SubDIALevel":{"value":0}},"mesh":{}}}]})"),
                  QStringLiteral("bom.json"), QString());
    ASSERT_EQ(dzScene->getNumNodes(), 1);
    EXPECT_EQ(dzScene->getNode(0)->getName(), QString(QChar(0xfeff)) + QStringLiteral("Hair"));
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("bom.dbz"));
    exportToFile(target);
    const DocumentCheck check = checkDocumentFile(target);
    ASSERT_TRUE(check.isSound()) << check.fault.toStdString()
                                 << "\n\"A\" and \"\\ufeffA\" are two names";
    ASSERT_EQ(check.entries.size(), 1);
    EXPECT_EQ(check.entries.first().name, QString(QChar(0xfeff)) + QStringLiteral("Hair"));
    EXPECT_EQ(check.entries.first().properties, 2);
}

} // namespace
