// Scene files: what every key gives the scene, the defaults of the keys left
// out, which geometry an object caches, OBJ meshes, and the refusal of a file
// that breaks the format, with a message that says where and what.
#include "dzapp.h"
#include "dzgeometry.h"
#include "dzobject.h"
#include "dzscene.h"
#include "scenes/gridscene.h"
#include "scenes/meshlimits.h"
#include "scenes/scenefile.h"
#include "scenes/subdivision.h"
#include "support/qstringprint.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>

#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

// GoogleTest builds a fresh fixture for each test, so a test starts with its own DzApp and its own
// empty temporary directory and sees nothing of the scenes other tests opened. The suites with
// parameters derive from it to share open() and refusal(). Tests pass scene text in, then inspect
// the result through dzScene and dzApp rather than through a return value.
class SceneFileTest : public ::testing::Test {
protected:
    // The name passed here is what messages begin with, so expected refusals start with
    // "scene.json: " although no such file is written. The temporary directory is the base for
    // relative mesh paths, so files made with writeFile() can be named in the JSON. A refusal
    // leaves as a SceneFileError; a test that calls open() directly therefore fails if its text is
    // refused.
    void open(const QByteArray &json) {
        openSceneText(json, QStringLiteral("scene.json"), dir.path());
    }

    // The refusal's message, or "accepted".
    QString refusal(const QByteArray &json) {
        // Catches SceneFileError alone, so an exception of another type still fails the test
        // instead of passing for a refusal. When the answer is "accepted" the scene has really
        // been opened, and a test may go on to look at its nodes.
        try {
            open(json);
        } catch (const SceneFileError &e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("accepted");
    }

    // Opening for writing alone truncates, so calling this twice with one name replaces the file,
    // which the material group limit test for OBJ files relies on. The ASSERT needs a function
    // returning void, and it leaves this helper only: the calling test goes on after a failure
    // here.
    void writeFile(const QString &name, const QByteArray &content) {
        // Creates the directories in the name first, since QFile doesn't make them:
        // "scenes/meshes/tri.obj" needs "scenes/meshes". A bare "tri.obj" has the path ".", which
        // is already there.
        QDir(dir.path()).mkpath(QFileInfo(name).path());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes may stay in QFile's buffer until the file is closed, which its destructor does
        // at the end of this function. The reader called afterwards thus finds the whole content.
        file.write(content);
    }

    // Looks the node up anew at each call, so after a second open() the same index gives the new
    // scene's node. Indices follow the order of the file's "nodes" array.
    DzNode *node(int index) const { return dzScene->getNode(index); }

    // The tests don't use this member by name but go through dzApp and dzScene; it is a member so
    // that the application lasts as long as the test. Being declared before the directory, it is
    // constructed first and destroyed last.
    DzApp app;
    // Deleted with its contents when the fixture goes, so the tests needn't remove the files they
    // write.
    QTemporaryDir dir;
};

// Gives null both when the object caches no geometry and when it caches a plain vertex mesh,
// because qobject_cast passes null through and refuses another class. Callers check for null
// before they use the mesh. The node must have an object, as its pointer is followed unchecked.
const DzFacetMesh *facetMesh(const DzNode *node) {
    return qobject_cast<const DzFacetMesh *>(node->getObject()->getCachedGeometry());
}

// Compares exactly, without a tolerance: the expected float and the one read must both be the
// nearest to the same decimal. Zero and minus zero count as equal, which the OBJ coordinate "-0"
// depends on. A failure is reported at the line in this helper, not at the caller's.
void expectVec3(const DzVec3 &v, float x, float y, float z) {
    EXPECT_EQ(v.m_x, x);
    EXPECT_EQ(v.m_y, y);
    EXPECT_EQ(v.m_z, z);
}

// The expected values are doubles, so a component such as 0.1 must arrive in double precision.
// Rounded to single precision on the way it would be about 0.100000001 and the comparison would
// fail.
void expectQuat(const DzQuat &q, double x, double y, double z, double w) {
    EXPECT_EQ(q.m_x, x);
    EXPECT_EQ(q.m_y, y);
    EXPECT_EQ(q.m_z, z);
    EXPECT_EQ(q.m_w, w);
}

// The expected rows stand in the order of the file's fifteen numbers: number i, counted from 0,
// belongs to row i / 3 and column i % 3. The reference to an array of fixed size lets callers pass
// a braced list and still has the compiler reject more than five rows.
void expectMatrix(const DzMatrix3 &matrix, const float (&expected)[5][3]) {
    float values[5][3];
    matrix.value(values);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(values[r][c], expected[r][c]) << "row " << r << " column " << c;
}

// The default for both "wsScale" and "wsTransform": three unit rows, then two rows of zeros,
// fifteen numbers in all.
const float identity[5][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0, 0}};

TEST_F(SceneFileTest, KeysLeftOutTakeTheirDefaults) {
    // Sets a value beforehand, so that the empty path expected below shows that a missing key
    // resets the setting. Without this line the test would also pass if the key's absence left the
    // old path in place.
    dzApp->setDocumentationPath(QStringLiteral("C:/Earlier"));
    open(R"({"nodes": [{"name": "Box"}]})");

    // QString compares a null and an empty string as equal, so this asks for no text and doesn't
    // tell the two apart.
    EXPECT_EQ(dzScene->getFilename(), QString());
    EXPECT_EQ(dzApp->getDocumentationPath(), QString());
    ASSERT_EQ(dzScene->getNumNodes(), 1);
    const DzNode *box = node(0);
    EXPECT_EQ(box->className(), QStringLiteral("DzNode"));
    EXPECT_EQ(box->getName(), QStringLiteral("Box"));
    // A label left out is taken from the name, not left empty.
    EXPECT_EQ(box->getLabel(), QStringLiteral("Box"));
    expectVec3(box->getCenterPoint(false), 0, 0, 0);
    expectVec3(box->getEndPoint(false), 0, 0, 0);
    expectQuat(box->getOrientation(false), 0, 0, 0, 1);
    EXPECT_EQ(box->getRotationOrder().toString(), QStringLiteral("XYZ"));
    expectVec3(box->getWSPos(), 0, 0, 0);
    expectQuat(box->getWSRot(), 0, 0, 0, 1);
    expectMatrix(box->getWSScale(), identity);
    expectMatrix(box->getWSTransform(), identity);
    // Without an "object" key the node has no object at all, whereas an empty "object" gives one
    // without content, as a later test shows.
    EXPECT_EQ(box->getObject(), nullptr);
    EXPECT_EQ(box->getNumProperties(), 0);
}

TEST_F(SceneFileTest, TheProgressIsToldOfEachNodeSubdividedAsItIsBuilt) {
    // The fragment holds the key as well as the value, so that the nodes built below share one
    // mesh and each can add its own keys after it.
    const QByteArray quad = R"("mesh": {"vertices": [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]],
                                "materialGroups": ["G"], "faces": [{"vertices": [0, 1, 2, 3]}]})";
    // Inside this test the lambda hides the fixture's node(). Its last argument is pasted directly
    // behind the mesh, so it must be empty or begin with a comma, as the "hdMesh" one does.
    auto node = [&](const char *name, int lod, int subd, const char *extra) {
        return QByteArray(R"({"name": ")") + name +
               R"(", "object": {"resolution": {"lodlevel": {"value": )" + QByteArray::number(lod) +
               R"(}, "SubDIALevel": {"value": )" + QByteArray::number(subd) + "}}, " + quad +
               extra + "}}";
    };
    // Of the five nodes two are subdivided. "Base" has lodlevel 0, "Given" has an "hdMesh" key,
    // though it is null, and "Level0" has subdivision level 0; each of these conditions alone
    // rules subdivision out. The last name contains escaped quotes, to show that the callback gets
    // the decoded name.
    const QByteArray scene = "{\"nodes\": [" + node("A", 1, 1, "") + ", " + node("Base", 0, 2, "") +
                             ", " + node("Given", 1, 1, R"(, "hdMesh": null)") + ", " +
                             node("Level0", 1, 0, "") + ", " + node("D \\\"x\\\"", 1, 2, "") + "]}";
    std::vector<std::tuple<QString, int, int>> told;
    openSceneText(scene, QStringLiteral("scene.json"), dir.path(),
                  [&](const QString &name, int subdivided, int total) {
                      told.emplace_back(name, subdivided, total);
                  });
    // The first number counts the nodes subdivided before this one, so it starts at 0 and stays
    // below the total. The total counts the nodes to subdivide, 2, and not the 5 nodes of the
    // scene.
    const std::vector<std::tuple<QString, int, int>> expected = {{QStringLiteral("A"), 0, 2},
                                                                 {QStringLiteral("D \"x\""), 1, 2}};
    EXPECT_EQ(told, expected);
    EXPECT_EQ(dzScene->getNumNodes(), 5);
}

// Needs the top-level keys, "nodes" among them, to be optional: an empty object is accepted and
// not refused for a missing key.
TEST_F(SceneFileTest, AnEmptyObjectIsAnEmptyScene) {
    open("{}");
    EXPECT_EQ(dzScene->getNumNodes(), 0);
}

// Nearly every key gets a value of its own, different from its default, so that a key that is
// dropped or stored in its neighbour's place shows up. The bone repeats the node's keys with other
// values, which would reveal a bone that took over its figure's.
TEST_F(SceneFileTest, EveryNodeKeyReachesTheScene) {
    open(R"({
  "filename": "C:/scenes/party.duf",
  "documentationPath": "C:/Docs",
  "nodes": [{
    "kind": "figure", "name": "Genesis", "label": "Genesis 8",
    "centerPoint": [1, 2, 3], "endPoint": [4, 5, 6.5],
    "orientation": [0.1, 0.2, 0.3, 0.9], "rotationOrder": "YZX",
    "wsPos": [7, 8, 9], "wsRot": [0.5, 0.5, 0.5, 0.5],
    "wsScale": [2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 1, 1, 9, 9, 9],
    "wsTransform": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15],
    "bones": [{"name": "hip", "label": "Hip", "centerPoint": [0, 1, 0], "endPoint": [0, 1.5, 0],
               "orientation": [0, 0, 1, 0], "rotationOrder": "ZXY", "wsPos": [0, 1, 0.25],
               "wsRot": [1, 0, 0, 0],
               "wsScale": [3, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0],
               "wsTransform": [0, 1, 0, 1, 0, 0, 0, 0, 1, 5, 6, 7, 0, 0, 0]}]
  }]
})");

    EXPECT_EQ(dzScene->getFilename(), QStringLiteral("C:/scenes/party.duf"));
    EXPECT_EQ(dzApp->getDocumentationPath(), QStringLiteral("C:/Docs"));
    const DzNode *figure = node(0);
    EXPECT_EQ(figure->className(), QStringLiteral("DzSkeleton"));
    EXPECT_EQ(figure->getName(), QStringLiteral("Genesis"));
    EXPECT_EQ(figure->getLabel(), QStringLiteral("Genesis 8"));
    // The coordinates, 6.5 included, have exact single-precision forms, so no rounding enters
    // these comparisons.
    expectVec3(figure->getCenterPoint(false), 1, 2, 3);
    expectVec3(figure->getEndPoint(false), 4, 5, 6.5f);
    expectQuat(figure->getOrientation(false), 0.1, 0.2, 0.3, 0.9);
    EXPECT_EQ(figure->getRotationOrder().toString(), QStringLiteral("YZX"));
    expectVec3(figure->getWSPos(), 7, 8, 9);
    expectQuat(figure->getWSRot(), 0.5, 0.5, 0.5, 0.5);
    expectMatrix(figure->getWSScale(), {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 1}, {9, 9, 9}});
    // The numbers 1 to 15 make a transposed or shifted matrix visible: 11, at index 10, must land
    // in row 3, column 1.
    expectMatrix(figure->getWSTransform(),
                 {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}});

    // The bones are reached through the skeleton, so a null one ends the test here before it is
    // followed.
    ASSERT_NE(figure->getSkeleton(), nullptr);
    QList<DzBone *> bones;
    figure->getSkeleton()->getAllBones(bones);
    ASSERT_EQ(bones.size(), 1);
    const DzBone *hip = bones[0];
    EXPECT_EQ(hip->getName(), QStringLiteral("hip"));
    EXPECT_EQ(hip->getLabel(), QStringLiteral("Hip"));
    expectVec3(hip->getCenterPoint(false), 0, 1, 0);
    expectVec3(hip->getEndPoint(false), 0, 1.5f, 0);
    expectQuat(hip->getOrientation(false), 0, 0, 1, 0);
    EXPECT_EQ(hip->getRotationOrder().toString(), QStringLiteral("ZXY"));
    expectVec3(hip->getWSPos(), 0, 1, 0.25f);
    expectQuat(hip->getWSRot(), 1, 0, 0, 0);
    expectMatrix(hip->getWSScale(), {{3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {0, 0, 0}, {0, 0, 0}});
    expectMatrix(hip->getWSTransform(), {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {5, 6, 7}, {0, 0, 0}});
}

// The node must be of kind "figure", since "bones" on another kind is refused. Apart from its name
// the bone gives nothing, and it gets the same defaults as a node, its label again taken from the
// name.
TEST_F(SceneFileTest, BonesLeftOutTakeTheDefaults) {
    open(R"({"nodes": [{"kind": "figure", "name": "Genesis", "bones": [{"name": "hip"}]}]})");
    QList<DzBone *> bones;
    node(0)->getSkeleton()->getAllBones(bones);
    ASSERT_EQ(bones.size(), 1);
    const DzBone *hip = bones[0];
    EXPECT_EQ(hip->getLabel(), QStringLiteral("hip"));
    expectVec3(hip->getCenterPoint(false), 0, 0, 0);
    expectVec3(hip->getEndPoint(false), 0, 0, 0);
    expectQuat(hip->getOrientation(false), 0, 0, 0, 1);
    EXPECT_EQ(hip->getRotationOrder().toString(), QStringLiteral("XYZ"));
    expectVec3(hip->getWSPos(), 0, 0, 0);
    expectQuat(hip->getWSRot(), 0, 0, 0, 1);
    expectMatrix(hip->getWSScale(), identity);
    expectMatrix(hip->getWSTransform(), identity);
}

// One row for each value of "kind": the test's name, the word in the JSON, and the class name
// expected of the node.
struct KindCase {
    const char *name;
    const char *kind;
    const char *className;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of the type it prints. Without it a failing parameter would be shown as the raw bytes of the
// struct, here mere pointers.
void PrintTo(const KindCase &value, std::ostream *out) {
    *out << value.name;
}

class SceneFileKindTest : public SceneFileTest, public ::testing::WithParamInterface<KindCase> {};

// The kind replaces %1 in the JSON text, so it must be a word that needs no escaping.
TEST_P(SceneFileKindTest, TheKindGivesTheNodeClass) {
    open(QStringLiteral(R"({"nodes": [{"kind": "%1", "name": "N"}]})")
             .arg(QLatin1String(GetParam().kind))
             .toUtf8());
    EXPECT_EQ(node(0)->className(), QLatin1String(GetParam().className));
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores. The trailing lambda puts them in place of the default numbering.
INSTANTIATE_TEST_SUITE_P(Kinds, SceneFileKindTest,
                         ::testing::Values(KindCase{"Node", "node", "DzNode"},
                                           KindCase{"Figure", "figure", "DzSkeleton"},
                                           KindCase{"StrandHair", "strandHair", "DzStrandHairNode"},
                                           KindCase{"GeometryShell", "geometryShell",
                                                    "DzGeometryShellNode"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A figure is its own skeleton: the pointer returned is the node itself, seen as a DzSkeleton.
// With "skeleton": false the node is still built, but getSkeleton() gives null.
TEST_F(SceneFileTest, AFigureHasItsSkeletonUnlessItSaysNo) {
    open(R"({"nodes": [{"kind": "figure", "name": "A"},
                       {"kind": "figure", "name": "B", "skeleton": false}]})");
    EXPECT_EQ(node(0)->getSkeleton(), qobject_cast<DzSkeleton *>(node(0)));
    EXPECT_EQ(node(1)->getSkeleton(), nullptr);
}

TEST_F(SceneFileTest, PropertiesHaveTheirTypesValuesAndFlags) {
    // "Count" gives a name and nothing else, which makes it the case for the defaults: an int of
    // value 0, labelled with its name, unlocked and visible. The other three each name a type and
    // set a value, one of them with both flags turned round.
    open(R"({"nodes": [{"kind": "strandHair", "name": "Hair", "properties": [
        {"name": "Count"},
        {"name": "Length", "label": "Hair Length", "type": "float", "value": 12.3},
        {"name": "Segments", "type": "int", "value": -3, "locked": true, "visible": false},
        {"name": "Style", "type": "string", "value": "braid"}
    ]}]})");

    const DzNode *hair = node(0);
    // Fixes the number before the properties are fetched by index; they stand in the order of the
    // file.
    ASSERT_EQ(hair->getNumProperties(), 4);
    // The cast checks the type: it gives null if the property was built as another class, and the
    // ASSERT below stops before that null is used.
    const auto *count = qobject_cast<const DzIntProperty *>(hair->getProperty(0));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->getValue(), 0);
    EXPECT_EQ(count->getLabel(), QStringLiteral("Count"));
    EXPECT_FALSE(count->isLocked());
    EXPECT_TRUE(count->isVisible());

    const auto *length = qobject_cast<const DzFloatProperty *>(hair->getProperty(1));
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->getName(), QStringLiteral("Length"));
    EXPECT_EQ(length->getLabel(), QStringLiteral("Hair Length"));
    // Not single precision's nearest value: the number as written.
    EXPECT_EQ(length->getValue(), 12.3);

    const auto *segments = qobject_cast<const DzIntProperty *>(hair->getProperty(2));
    ASSERT_NE(segments, nullptr);
    EXPECT_EQ(segments->getValue(), -3);
    EXPECT_TRUE(segments->isLocked());
    EXPECT_FALSE(segments->isVisible());

    const auto *style = qobject_cast<const DzStringProperty *>(hair->getProperty(3));
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->getValue(), QStringLiteral("braid"));
}

TEST_F(SceneFileTest, AnObjectHasItsResolutionElementAndModifiers) {
    // Only one of the two resolution properties is locked, so a flag set on both or on the wrong
    // one is noticed. The second modifier is an empty object, which shows that a modifier needs no
    // key.
    open(R"({"nodes": [{"name": "Body", "object": {
        "resolution": {"lodlevel": {"value": 1, "locked": true}, "SubDIALevel": {"value": 2}},
        "modifiers": [{"label": "Morphs", "properties": [{"name": "Interactive Update"}]},
                      {}]
    }}]})");

    const DzObject *object = node(0)->getObject();
    ASSERT_NE(object, nullptr);
    const DzElement *resolution = object->getResolutionElement();
    ASSERT_NE(resolution, nullptr);
    ASSERT_EQ(resolution->getNumProperties(), 2);
    // Looked up by name, not by index, so this test doesn't depend on the order of the two
    // properties.
    const auto *lod = qobject_cast<const DzIntProperty *>(resolution->findProperty("lodlevel"));
    const auto *subd = qobject_cast<const DzIntProperty *>(resolution->findProperty("SubDIALevel"));
    ASSERT_NE(lod, nullptr);
    ASSERT_NE(subd, nullptr);
    EXPECT_EQ(lod->getValue(), 1);
    EXPECT_TRUE(lod->isLocked());
    EXPECT_EQ(subd->getValue(), 2);
    EXPECT_FALSE(subd->isLocked());

    ASSERT_EQ(object->getNumModifiers(), 2);
    EXPECT_EQ(object->getModifier(0)->getLabel(), QStringLiteral("Morphs"));
    ASSERT_EQ(object->getModifier(0)->getNumProperties(), 1);
    EXPECT_EQ(object->getModifier(0)->getProperty(0)->getName(),
              QStringLiteral("Interactive Update"));
    // A modifier without a label keeps an empty one. Unlike a node or a property it has no "name"
    // key to take a label from.
    EXPECT_EQ(object->getModifier(1)->getLabel(), QString());
    EXPECT_EQ(object->getModifier(1)->getNumProperties(), 0);
    // High resolution at level 2 asks for subdivision, but there is no mesh to subdivide, so
    // nothing is cached and the file is still accepted.
    EXPECT_EQ(object->getCachedGeometry(), nullptr);
}

// The empty "object" is enough to make the object exist. Its resolution element is null, not an
// element without properties, so code that looks up a level has to check for it.
TEST_F(SceneFileTest, AnObjectLeftBareHasNoResolutionElementNoModifiersNoGeometry) {
    open(R"({"nodes": [{"name": "Empty", "object": {}}]})");
    const DzObject *object = node(0)->getObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->getResolutionElement(), nullptr);
    EXPECT_EQ(object->getNumModifiers(), 0);
    EXPECT_EQ(object->getCachedGeometry(), nullptr);
}

TEST_F(SceneFileTest, AnInlineMeshIsReadWithItsUVsFacesAndGroups) {
    // The first face leaves out "uvs" and "group" to show their defaults, the second gives both.
    // The UV order 2, 1, 0 differs from the vertex order, so indices copied from the wrong list
    // would be seen. There are three UVs for four vertices, as the two arrays are indexed
    // separately.
    open(R"({"nodes": [{"name": "Quad", "object": {"mesh": {
        "vertices": [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0.5]],
        "uvSet": "Base UVs",
        "uvs": [[0, 0], [1, 0], [1, 1]],
        "materialGroups": ["Skin", "Nails"],
        "faces": [{"vertices": [0, 1, 2, 3]},
                  {"vertices": [0, 1, 2], "uvs": [2, 1, 0], "group": 1}]
    }}}]})");

    // Stops the test on null, which stands here for a missing geometry as well as for one that
    // isn't a facet mesh.
    const DzFacetMesh *mesh = facetMesh(node(0));
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->getNumVertices(), 4);
    expectVec3(mesh->getVerticesPtr()[3], 0, 1, 0.5f);
    ASSERT_NE(mesh->getUVs(), nullptr);
    EXPECT_EQ(mesh->getUVs()->getLabel(), QStringLiteral("Base UVs"));
    ASSERT_EQ(mesh->getUVs()->getNumValues(), 3);
    EXPECT_EQ(mesh->getUVs()->getPnt2ArrayPtr()[1].m_u, 1.0f);
    ASSERT_EQ(mesh->getNumMaterialGroups(), 2);
    EXPECT_EQ(mesh->getMaterialGroup(1)->getName(), QStringLiteral("Nails"));
    ASSERT_EQ(mesh->getNumFacets(), 2);
    const DzFacet &quad = mesh->getFacetsPtr()[0];
    EXPECT_EQ(std::vector<int>(quad.m_vertIdx, quad.m_vertIdx + 4), std::vector<int>({0, 1, 2, 3}));
    // A face without UVs has -1 at all four corners, even though the mesh has a UV map.
    EXPECT_EQ(std::vector<int>(quad.m_uvIdx, quad.m_uvIdx + 4), std::vector<int>({-1, -1, -1, -1}));
    // A face that names no group belongs to group 0, so a mesh with faces needs at least one
    // material group.
    EXPECT_EQ(quad.m_materialGroup, 0);
    const DzFacet &triangle = mesh->getFacetsPtr()[1];
    // A triangle uses the same four slots as a quad and marks the fourth with -1; its UV indices
    // do the same below. Copying the slots into vectors compares them in one go and prints them
    // whole on a failure.
    EXPECT_EQ(std::vector<int>(triangle.m_vertIdx, triangle.m_vertIdx + 4),
              std::vector<int>({0, 1, 2, -1}));
    EXPECT_EQ(std::vector<int>(triangle.m_uvIdx, triangle.m_uvIdx + 4),
              std::vector<int>({2, 1, 0, -1}));
    EXPECT_EQ(triangle.m_materialGroup, 1);
}

// Without UVs the map pointer is null rather than a map with no values, so readers of a mesh must
// test it before use.
TEST_F(SceneFileTest, AMeshWithoutUVSetHasNoUVMap) {
    open(R"({"nodes": [{"name": "Tri", "object": {"mesh": {
        "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "materialGroups": ["A"],
        "faces": [{"vertices": [0, 1, 2]}]}}}]})");
    ASSERT_NE(facetMesh(node(0)), nullptr);
    EXPECT_EQ(facetMesh(node(0))->getUVs(), nullptr);
}

TEST_F(SceneFileTest, AVertexMeshIsNotAFacetMesh) {
    open(R"({"nodes": [{"name": "Cloud", "object": {"mesh": {
        "type": "vertex", "vertices": [[0, 0, 0], [1, 2, 3]]}}}]})");
    // Taken as the base class here, because the facetMesh() helper would give null for this mesh.
    // The cast below then proves that the cached geometry is no facet mesh, not merely that faces
    // are missing.
    const DzVertexMesh *mesh = node(0)->getObject()->getCachedGeometry();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(qobject_cast<const DzFacetMesh *>(mesh), nullptr);
    ASSERT_EQ(mesh->getNumVertices(), 2);
    expectVec3(mesh->getVerticesPtr()[1], 1, 2, 3);
}

// Which geometry an object caches. Its base mesh has one vertex, its "hdMesh"
// two; a quad's subdivision at level 1 has nine.
struct CachedCase {
    const char *name;
    // The JSON text of the node's "object" value, put into the scene by the test.
    const char *object;
    int vertices; // -1: no cached geometry
};

void PrintTo(const CachedCase &value, std::ostream *out) {
    *out << value.name;
}

class SceneFileCachedGeometryTest : public SceneFileTest,
                                    public ::testing::WithParamInterface<CachedCase> {};

// The vertex count tells which geometry was cached. The candidates of a case differ in it: 1 for
// the base mesh and 2 for the "hdMesh", or 4 for the quad and 9 for its subdivision.
TEST_P(SceneFileCachedGeometryTest, TheObjectCachesTheGeometryOfItsResolution) {
    open(QStringLiteral(R"({"nodes": [{"name": "N", "object": %1}]})")
             .arg(QLatin1String(GetParam().object))
             .toUtf8());
    const DzVertexMesh *mesh = node(0)->getObject()->getCachedGeometry();
    // A negative count asks for a null pointer; the return then keeps the test from going on to
    // read the vertices of a mesh that isn't there.
    if (GetParam().vertices < 0) {
        EXPECT_EQ(mesh, nullptr);
        return;
    }
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->getNumVertices(), GetParam().vertices);
}

// These are macros and not constants because the cases join them to the neighbouring string
// literals, which the compiler does only with literals.
#define ONE R"({"type": "vertex", "vertices": [[0, 0, 0]]})"
#define TWO R"({"type": "vertex", "vertices": [[0, 0, 0], [1, 1, 1]]})"
// A facet mesh, unlike the two above, since subdivision needs faces. Level 1 gives 9 vertices: the
// 4 corners, the middles of the 4 edges and the centre of the face.
#define QUAD                                                                                       \
    R"({"vertices": [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], "materialGroups": ["A"],)"       \
    R"( "faces": [{"vertices": [0, 1, 2, 3]}]})"

// An integer "lodlevel" other than 0 means high resolution, so -1 counts as 1 does; a float
// property or no resolution element at all means base resolution. At high resolution an "hdMesh"
// key decides, even when it is null, which gives no geometry. Only when the key is absent is the
// mesh subdivided, and at level 0 the mesh itself is cached.
INSTANTIATE_TEST_SUITE_P(
    Resolutions, SceneFileCachedGeometryTest,
    ::testing::Values(
        CachedCase{
            "HighResolutionGivesTheHdMesh",
            R"({"resolution": {"lodlevel": {"value": 1}, "SubDIALevel": {"value": 0}}, "mesh": )" ONE
            R"(, "hdMesh": )" TWO "}",
            2},
        CachedCase{
            "NegativeLodLevelIsHighResolution",
            R"({"resolution": {"lodlevel": {"value": -1}, "SubDIALevel": {"value": 0}}, "mesh": )" ONE
            R"(, "hdMesh": )" TWO "}",
            2},
        CachedCase{
            "LodLevelZeroGivesTheMesh",
            R"({"resolution": {"lodlevel": {"value": 0}, "SubDIALevel": {"value": 0}}, "mesh": )" ONE
            R"(, "hdMesh": )" TWO "}",
            1},
        CachedCase{
            "AFloatLodLevelGivesTheMesh",
            R"({"resolution": {"lodlevel": {"type": "float", "value": 1}, "SubDIALevel": {"value": 0}}, "mesh": )" ONE
            R"(, "hdMesh": )" TWO "}",
            1},
        CachedCase{"NoResolutionElementGivesTheMesh", R"({"mesh": )" ONE R"(, "hdMesh": )" TWO "}",
                   1},
        CachedCase{
            "ANullHdMeshIsNoGeometry",
            R"({"resolution": {"lodlevel": {"value": 1}, "SubDIALevel": {"value": 0}}, "mesh": )" ONE
            R"(, "hdMesh": null})",
            -1},
        CachedCase{
            "ANullMeshIsNoGeometry",
            R"({"resolution": {"lodlevel": {"value": 0}, "SubDIALevel": {"value": 0}}, "mesh": null, "hdMesh": )" TWO
            "}",
            -1},
        CachedCase{"NoHdMeshKeySubdividesTheMesh",
                   R"({"resolution": {"lodlevel": {"value": 1}, "SubDIALevel": {"value": 1}},)"
                   R"( "mesh": )" QUAD "}",
                   9},
        CachedCase{"NoHdMeshKeyAtSubdivisionLevelZeroGivesTheMesh",
                   R"({"resolution": {"lodlevel": {"value": 1}, "SubDIALevel": {"value": 0}},)"
                   R"( "mesh": )" QUAD "}",
                   4},
        CachedCase{"NoHdMeshKeyAndNoMeshIsNoGeometry",
                   R"({"resolution": {"lodlevel": {"value": 1}, "SubDIALevel": {"value": 1}}})",
                   -1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SceneFileTest, SubdividedGeometryFollowsAChangeAfterAnEventPass) {
    // Starts at base resolution with level 1 already set, so that changing the first property
    // alone is enough to call for a subdivision.
    open(R"({"nodes": [{"name": "Quad", "object": {
        "resolution": {"lodlevel": {"value": 0}, "SubDIALevel": {"value": 1}},
        "mesh": )" QUAD "}}]}");
    DzObject *object = node(0)->getObject();
    auto *lod =
        qobject_cast<DzIntProperty *>(object->getResolutionElement()->findProperty("lodlevel"));
    auto *subd =
        qobject_cast<DzIntProperty *>(object->getResolutionElement()->findProperty("SubDIALevel"));
    EXPECT_EQ(object->getCachedGeometry()->getNumVertices(), 4);

    lod->setValue(1);
    // The setter alone doesn't touch the cached geometry: it has 4 vertices until events are
    // processed. Code that changes a level and reads the geometry at once gets the old mesh.
    EXPECT_EQ(object->getCachedGeometry()->getNumVertices(), 4);
    QCoreApplication::processEvents();
    EXPECT_EQ(object->getCachedGeometry()->getNumVertices(), 9);

    subd->setValue(2);
    QCoreApplication::processEvents();
    // Level 2 cuts the quad into 4 by 4 faces, which have 5 by 5 = 25 vertices and number 16. The
    // mesh pointer is fetched again after each change instead of being kept from before the
    // rebuild.
    EXPECT_EQ(object->getCachedGeometry()->getNumVertices(), 25);
    EXPECT_EQ(facetMesh(node(0))->getNumFacets(), 16);
}

// The second file has no "filename", so the empty name at the end shows that the first file's was
// cleared. A count of 1, not 3, shows that nodes are replaced and not appended.
TEST_F(SceneFileTest, OpeningAFileReplacesTheScene) {
    open(R"({"filename": "a.duf", "nodes": [{"name": "A"}, {"name": "B"}]})");
    open(R"({"nodes": [{"name": "C"}]})");
    ASSERT_EQ(dzScene->getNumNodes(), 1);
    EXPECT_EQ(node(0)->getName(), QStringLiteral("C"));
    EXPECT_EQ(dzScene->getFilename(), QString());
}

TEST_F(SceneFileTest, ARefusedFileLeavesTheSceneAsItWas) {
    open(R"({"filename": "a.duf", "documentationPath": "C:/Docs", "nodes": [{"name": "A"}]})");
    // The fault is in the second node, after a new filename and a sound first node have been read.
    // If the reader changed the scene as it went, "B" or "b.duf" would be found below.
    EXPECT_NE(refusal(R"({"filename": "b.duf", "nodes": [{"name": "B"}, {"name": 7}]})"),
              QStringLiteral("accepted"));
    ASSERT_EQ(dzScene->getNumNodes(), 1);
    EXPECT_EQ(node(0)->getName(), QStringLiteral("A"));
    EXPECT_EQ(dzScene->getFilename(), QStringLiteral("a.duf"));
    // The refused file leaves out "documentationPath", which in an accepted file would reset it;
    // the old path must survive.
    EXPECT_EQ(dzApp->getDocumentationPath(), QStringLiteral("C:/Docs"));
}

TEST_F(SceneFileTest, ReadingAFileLeavesTheSceneAsItIsUntilItIsBuilt) {
    open(R"({"filename": "a.duf", "nodes": [{"name": "A"}]})");
    // Reading and building are separate steps: this one yields a description and leaves dzScene
    // alone, so a file can be parsed in full, faults included, before the current scene is given
    // up.
    const SceneDescription read =
        readSceneText(R"({"filename": "b.duf", "nodes": [{"name": "B"}, {"name": "C"}]})",
                      QStringLiteral("scene.json"), dir.path());
    ASSERT_EQ(dzScene->getNumNodes(), 1);
    EXPECT_EQ(node(0)->getName(), QStringLiteral("A"));
    EXPECT_EQ(dzScene->getFilename(), QStringLiteral("a.duf"));

    // Only this call replaces the scene, the filename as well as the nodes. It needs nothing but
    // the description.
    buildScene(read);
    ASSERT_EQ(dzScene->getNumNodes(), 2);
    EXPECT_EQ(node(0)->getName(), QStringLiteral("B"));
    EXPECT_EQ(node(1)->getName(), QStringLiteral("C"));
    EXPECT_EQ(dzScene->getFilename(), QStringLiteral("b.duf"));
}

// The message begins with the path as it was passed, not with the bare file name, and ends with
// the system's own reason.
TEST_F(SceneFileTest, AFileThatCantBeReadIsRefused) {
    const QString path = dir.filePath(QStringLiteral("missing.json"));
    try {
        openSceneFile(path);
        // Reached only if nothing was thrown. It records the failure and leaves the test, so the
        // missing exception can't go unnoticed.
        FAIL() << "accepted";
    } catch (const SceneFileError &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  path + QStringLiteral(": can't be read: No such file or directory"));
    }
}

// The mesh path is relative to the scene file's own directory: "meshes/tri.obj" is found in
// "scenes/meshes". The file lies neither in the temporary directory's root nor in the working
// directory, so resolving against those would fail.
TEST_F(SceneFileTest, AFileIsOpenedWithItsMeshesRelativeToIt) {
    writeFile(QStringLiteral("scenes/meshes/tri.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    writeFile(QStringLiteral("scenes/party.json"),
              R"({"nodes": [{"name": "Tri", "object": {"mesh": "meshes/tri.obj"}}]})");
    openSceneFile(dir.filePath(QStringLiteral("scenes/party.json")));
    ASSERT_NE(facetMesh(node(0)), nullptr);
    EXPECT_EQ(facetMesh(node(0))->getNumFacets(), 1);
}

TEST_F(SceneFileTest, AnObjMeshHasItsPositionsUVsFacesAndGroups) {
    // The first face comes before any "usemtl", the second and third have no UVs, and the last
    // gives normals only, as v//vn. "Skin" is named twice with another material between, to show
    // whether a group is found again. The third face counts backwards: with 6 vertices read, -3 -2
    // -1 mean the indices 3, 4 and 5.
    writeFile(QStringLiteral("meshes/body.obj"), R"(# two quads and a triangle
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 2 0 0
v 2 1 0.5
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vn 0 0 1
f 1/1/1 2/2/1 3/3/1 4/4/1
usemtl Skin
f 2 5 6 3
usemtl Nails
f -3 -2 -1
usemtl Skin
f 1//1 2//1 4//1
)");
    open(R"({"nodes": [{"name": "Body", "object": {"mesh": "meshes/body.obj"}}]})");

    const DzFacetMesh *mesh = facetMesh(node(0));
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->getNumVertices(), 6);
    expectVec3(mesh->getVerticesPtr()[5], 2, 1, 0.5f);
    ASSERT_NE(mesh->getUVs(), nullptr);
    // An OBJ file doesn't name its UVs, so the map is labelled with the file's name without
    // directory or extension.
    EXPECT_EQ(mesh->getUVs()->getLabel(), QStringLiteral("body"));
    ASSERT_EQ(mesh->getUVs()->getNumValues(), 4);
    EXPECT_EQ(mesh->getUVs()->getPnt2ArrayPtr()[2].m_v, 1.0f);
    // Three groups and not four: the second "usemtl Skin" goes back to the existing group.
    // "default" is there because a face came before the first material was named.
    ASSERT_EQ(mesh->getNumMaterialGroups(), 3);
    EXPECT_EQ(mesh->getMaterialGroup(0)->getName(), QStringLiteral("default"));
    EXPECT_EQ(mesh->getMaterialGroup(1)->getName(), QStringLiteral("Skin"));
    EXPECT_EQ(mesh->getMaterialGroup(2)->getName(), QStringLiteral("Nails"));

    ASSERT_EQ(mesh->getNumFacets(), 4);
    struct Expected {
        std::vector<int> vertices;
        std::vector<int> uvs;
        int group;
    };
    // File indices count from 1 and facet indices from 0, so "f 2 5 6 3" becomes 1, 4, 5, 2.
    // Corners written without a UV get -1, and the last face returns to group 1.
    const std::vector<Expected> expected = {{{0, 1, 2, 3}, {0, 1, 2, 3}, 0},
                                            {{1, 4, 5, 2}, {-1, -1, -1, -1}, 1},
                                            {{3, 4, 5, -1}, {-1, -1, -1, -1}, 2},
                                            {{0, 1, 3, -1}, {-1, -1, -1, -1}, 1}};
    for (int f = 0; f < 4; ++f) {
        const DzFacet &facet = mesh->getFacetsPtr()[f];
        EXPECT_EQ(std::vector<int>(facet.m_vertIdx, facet.m_vertIdx + 4), expected[f].vertices)
            << "face " << f;
        EXPECT_EQ(std::vector<int>(facet.m_uvIdx, facet.m_uvIdx + 4), expected[f].uvs)
            << "face " << f;
        EXPECT_EQ(facet.m_materialGroup, expected[f].group) << "face " << f;
    }
}

// Without "vt" lines an OBJ mesh has a null UV map, the same as an inline mesh without a UV set.
TEST_F(SceneFileTest, AnObjWithoutUVsHasNoUVMap) {
    writeFile(QStringLiteral("tri.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    open(R"({"nodes": [{"name": "Tri", "object": {"mesh": "tri.obj"}}]})");
    ASSERT_NE(facetMesh(node(0)), nullptr);
    EXPECT_EQ(facetMesh(node(0))->getUVs(), nullptr);
}

// The geometry the scene's building subdivides is the subdivision of the
// file's mesh, every array whole, though the host takes the arrays over
// rather than copying them.
TEST_F(SceneFileTest, ASubdividedObjectHasTheSubdivisionOfItsMesh) {
    // Three cells a side are enough for inner and border vertices to occur. The subdivision level
    // is left at the grid's default and used again below, so the expected mesh and the scene's are
    // made with the same one.
    GridScene grid;
    grid.cells = 3;
    const QByteArray text = gridSceneText(grid);
    // The expected result comes from the same text by another route: read without building, then
    // subdivided directly. What is compared is therefore what happens to the arrays while the
    // scene is built.
    const SceneDescription read = readSceneText(text, QStringLiteral("scene.json"), dir.path());
    // Either may be absent, so both are checked before the mesh is dereferenced.
    ASSERT_TRUE(read.nodes.at(0).object && read.nodes[0].object->mesh);
    const MeshData expected = subdivideMesh(*read.nodes[0].object->mesh, grid.subdLevel);

    open(text);
    const DzFacetMesh *mesh = facetMesh(node(0));
    ASSERT_NE(mesh, nullptr);
    // The sizes are asserted before the contents because memcmp takes its length from the expected
    // arrays and would read past the end of a shorter one.
    ASSERT_EQ(mesh->getNumVertices(), int(expected.vertices.size()));
    ASSERT_EQ(mesh->getNumFacets(), int(expected.facets.size()));
    ASSERT_NE(mesh->getUVs(), nullptr);
    ASSERT_EQ(mesh->getUVs()->getNumValues(), int(expected.uvs.size()));
    // Compares bytes, which is stricter than comparing numbers: zero and minus zero would differ.
    // Both sides come from the same calculation, so identical bits can be expected.
    EXPECT_EQ(std::memcmp(mesh->getVerticesPtr(), expected.vertices.data(),
                          expected.vertices.size() * sizeof(DzVec3)),
              0);
    EXPECT_EQ(std::memcmp(mesh->getFacetsPtr(), expected.facets.data(),
                          expected.facets.size() * sizeof(DzFacet)),
              0);
    EXPECT_EQ(std::memcmp(mesh->getUVs()->getPnt2ArrayPtr(), expected.uvs.data(),
                          expected.uvs.size() * sizeof(DzPnt2)),
              0);
    EXPECT_EQ(mesh->getUVs()->getLabel(), QStringLiteral("Base"));
    ASSERT_EQ(mesh->getNumMaterialGroups(), 1);
    EXPECT_EQ(mesh->getMaterialGroup(0)->getName(), QStringLiteral("Grid"));
}

TEST_F(SceneFileTest, AnObjHdMeshIsReadToo) {
    writeFile(QStringLiteral("tri.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // The base mesh is null, so the three vertices can have come from nowhere but the file named
    // by "hdMesh". An OBJ path is thus accepted under that key as it is under "mesh".
    open(R"({"nodes": [{"name": "Tri", "object": {
        "resolution": {"lodlevel": {"value": 1}, "SubDIALevel": {"value": 0}}, "mesh": null, "hdMesh": "tri.obj"}}]})");
    ASSERT_NE(facetMesh(node(0)), nullptr);
    EXPECT_EQ(facetMesh(node(0))->getNumVertices(), 3);
}

struct RefusalCase {
    const char *name;
    // A C string, so it ends at its first NUL byte. Scenes that contain one are kept in a
    // QByteArray with an explicit length, in NulSceneCase.
    const char *json;
    // The whole message in UTF-8, with the leading file name; the comparison is exact, so a change
    // of wording in the reader has to be repeated here.
    const char *message;
};

void PrintTo(const RefusalCase &value, std::ostream *out) {
    *out << value.name;
}

class SceneFileRefusalTest : public SceneFileTest,
                             public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SceneFileRefusalTest, TheFileIsRefusedSayingWhereAndWhat) {
    writeFile(QStringLiteral("pentagon.obj"),
              "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 2 0\nf 1 2 3 4 5\n");
    writeFile(QStringLiteral("far.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n");
    writeFile(QStringLiteral("mixed.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2 3\n");
    EXPECT_EQ(refusal(GetParam().json), QString::fromUtf8(GetParam().message));
}

// Opens the scene, node, object and mesh, to be closed by MESH_END; a case supplies just the
// mesh's keys between them.
#define MESH_START R"({"nodes": [{"name": "N", "object": {"mesh": {)"
// Ends with a comma, so another key has to follow. The groups are left out for the test that
// writes its own list of them.
#define TRIANGLE_WITHOUT_GROUPS R"("vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], )"
#define TRIANGLE TRIANGLE_WITHOUT_GROUPS R"("materialGroups": ["A"], )"
#define MESH_END "}}}]}"

// Syntax faults are placed by line and column, faults of the format by a path whose indices count
// from 0. Columns count characters, not bytes: in the case with two accented letters the stray x
// is the 19th character but the 21st byte. A face without a "group" is refused in a mesh without
// groups, since its default of 0 is out of range there too.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SceneFileRefusalTest,
    ::testing::Values(
        RefusalCase{"NotJson", "{\"nodes\": [}", "scene.json: line 1, column 12: Invalid value."},
        RefusalCase{"MissingCommaOnALaterLine", "{\n  \"nodes\": []\n  \"filename\": \"a\"\n}",
                    "scene.json: line 3, column 3: Missing a comma or '}' after an object member."},
        RefusalCase{
            "ColumnsCountCharacters", "{\"filename\": \"\xc3\xa9\xc3\xa9\" x}",
            "scene.json: line 1, column 19: Missing a comma or '}' after an object member."},
        RefusalCase{"TextAfterTheDocument", "{} {}",
                    "scene.json: line 1, column 4: The document root must not be followed by "
                    "other values."},
        RefusalCase{"ControlCharacterInAString", "{\"filename\": \"a\tb\"}",
                    "scene.json: line 1, column 16: a control character (U+0009) in a string: "
                    "it is written as an escape, \\u0009"},
        RefusalCase{"NotUtf8", "{\"filename\": \"\xff\"}",
                    "scene.json: line 1, column 15: Invalid encoding in string."},
        RefusalCase{"TopLevelNotAnObject", "[]",
                    "scene.json: the top level: expected an object, found an array"},
        RefusalCase{"UnknownTopLevelKey", R"({"scene": 1})",
                    "scene.json: the top level: unknown key \"scene\""},
        RefusalCase{"KeyGivenTwice", R"({"filename": "a", "filename": "b"})",
                    "scene.json: the top level: the key \"filename\" is given twice"},
        RefusalCase{"NodesNotAnArray", R"({"nodes": {}})",
                    "scene.json: nodes: expected an array, found an object"},
        RefusalCase{"NodeNotAnObject", R"({"nodes": [{"name": "A"}, 3]})",
                    "scene.json: nodes[1]: expected an object, found a number"},
        RefusalCase{"UnknownNodeKey", R"({"nodes": [{"name": "A", "colour": "red"}]})",
                    "scene.json: nodes[0]: unknown key \"colour\""},
        RefusalCase{"BonesOnANode", R"({"nodes": [{"name": "A", "bones": []}]})",
                    "scene.json: nodes[0]: \"bones\" is for figures only"},
        RefusalCase{"UnknownKind", R"({"nodes": [{"kind": "robot", "name": "A"}]})",
                    "scene.json: nodes[0].kind: unknown kind \"robot\"; the kinds are \"node\", "
                    "\"figure\", \"strandHair\" and \"geometryShell\""},
        RefusalCase{"NameMissing", R"({"nodes": [{"label": "A"}]})",
                    "scene.json: nodes[0]: the key \"name\" is missing"},
        RefusalCase{"NameNotAString", R"({"nodes": [{"name": 7}]})",
                    "scene.json: nodes[0].name: expected a string, found a number"},
        RefusalCase{"PointTooShort", R"({"nodes": [{"name": "A", "centerPoint": [1, 2]}]})",
                    "scene.json: nodes[0].centerPoint: expected 3 numbers, found 2"},
        RefusalCase{"QuaternionTooLong", R"({"nodes": [{"name": "A", "wsRot": [0, 0, 0, 1, 0]}]})",
                    "scene.json: nodes[0].wsRot: expected 4 numbers, found 5"},
        RefusalCase{
            "MatrixOfTwelve",
            R"({"nodes": [{"name": "A", "wsScale": [1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0]}]})",
            "scene.json: nodes[0].wsScale: expected 15 numbers, found 12"},
        RefusalCase{"PointComponentNotANumber",
                    R"({"nodes": [{"name": "A", "endPoint": [1, "2", 3]}]})",
                    "scene.json: nodes[0].endPoint[1]: expected a number, found a string"},
        RefusalCase{"SkeletonNotABoolean",
                    R"({"nodes": [{"kind": "figure", "name": "A", "skeleton": 0}]})",
                    "scene.json: nodes[0].skeleton: expected true or false, found a number"},
        RefusalCase{
            "UnknownBoneKey",
            R"({"nodes": [{"kind": "figure", "name": "A", "bones": [{"name": "b", "object": {}}]}]})",
            "scene.json: nodes[0].bones[0]: unknown key \"object\""},
        RefusalCase{"UnknownPropertyType",
                    R"({"nodes": [{"name": "A", "properties": [{"name": "p", "type": "bool"}]}]})",
                    "scene.json: nodes[0].properties[0].type: unknown type \"bool\"; the types "
                    "are \"int\", \"float\" and \"string\""},
        RefusalCase{"IntPropertyWithAFraction",
                    R"({"nodes": [{"name": "A", "properties": [{"name": "p", "value": 1.5}]}]})",
                    "scene.json: nodes[0].properties[0].value: expected a 32-bit integer, found "
                    "1.5"},
        RefusalCase{
            "FloatPropertyWithAString",
            R"({"nodes": [{"name": "A", "properties": [{"name": "p", "type": "float", "value": "1"}]}]})",
            "scene.json: nodes[0].properties[0].value: expected a number, found a string"},
        RefusalCase{
            "StringPropertyWithANumber",
            R"({"nodes": [{"name": "A", "properties": [{"name": "p", "type": "string", "value": 1}]}]})",
            "scene.json: nodes[0].properties[0].value: expected a string, found a number"},
        RefusalCase{"PropertyWithoutName",
                    R"({"nodes": [{"name": "A", "properties": [{"value": 1}]}]})",
                    "scene.json: nodes[0].properties[0]: the key \"name\" is missing"},
        RefusalCase{
            "NameUnderResolution",
            R"({"nodes": [{"name": "A", "object": {"resolution": {"lodlevel": {"name": "x"}, "SubDIALevel": {"value": 0}}}}]})",
            "scene.json: nodes[0].object.resolution.lodlevel: unknown key \"name\""},
        RefusalCase{"UnknownResolutionProperty",
                    R"({"nodes": [{"name": "A", "object": {"resolution": {"lod": {}}}}]})",
                    "scene.json: nodes[0].object.resolution: unknown key \"lod\""},
        RefusalCase{"UnknownObjectKey", R"({"nodes": [{"name": "A", "object": {"meshes": []}}]})",
                    "scene.json: nodes[0].object: unknown key \"meshes\""},
        RefusalCase{"UnknownModifierKey",
                    R"({"nodes": [{"name": "A", "object": {"modifiers": [{"name": "m"}]}}]})",
                    "scene.json: nodes[0].object.modifiers[0]: unknown key \"name\""},
        RefusalCase{"MeshNotAMesh", R"({"nodes": [{"name": "A", "object": {"mesh": 3}}]})",
                    "scene.json: nodes[0].object.mesh: expected a mesh, an OBJ file's path or "
                    "null, found a number"},
        RefusalCase{"UnknownMeshType", MESH_START R"("type": "curve")" MESH_END,
                    "scene.json: nodes[0].object.mesh.type: unknown mesh type \"curve\"; the "
                    "types are \"facet\" and \"vertex\""},
        RefusalCase{"FacesInAVertexMesh",
                    MESH_START R"("type": "vertex", "vertices": [], "faces": [])" MESH_END,
                    "scene.json: nodes[0].object.mesh: unknown key \"faces\""},
        RefusalCase{"VertexOfTwoNumbers", MESH_START R"("vertices": [[0, 0, 0], [1, 0]])" MESH_END,
                    "scene.json: nodes[0].object.mesh.vertices[1]: expected 3 numbers, found 2"},
        RefusalCase{"UVOfThreeNumbers", MESH_START R"("uvSet": "UV", "uvs": [[0, 0, 0]])" MESH_END,
                    "scene.json: nodes[0].object.mesh.uvs[0]: expected 2 numbers, found 3"},
        RefusalCase{"UVsWithoutUVSet", MESH_START R"("uvs": [[0, 0]])" MESH_END,
                    "scene.json: nodes[0].object.mesh: \"uvs\" needs a \"uvSet\" that names the "
                    "UV map"},
        RefusalCase{"GroupNameNotAString", MESH_START R"("materialGroups": ["A", null])" MESH_END,
                    "scene.json: nodes[0].object.mesh.materialGroups[1]: expected a string, "
                    "found null"},
        RefusalCase{"FaceIndexOutOfRange",
                    MESH_START TRIANGLE
                    R"("faces": [{"vertices": [0, 1, 2]}, {"vertices": [0, 1, 3]}])" MESH_END,
                    "scene.json: nodes[0].object.mesh.faces[1].vertices[2]: index 3 is out of "
                    "range; the mesh has 3 vertices"},
        RefusalCase{"NegativeFaceIndex",
                    MESH_START TRIANGLE R"("faces": [{"vertices": [0, -1, 2]}])" MESH_END,
                    "scene.json: nodes[0].object.mesh.faces[0].vertices[1]: index -1 is out of "
                    "range; the mesh has 3 vertices"},
        RefusalCase{"FaceIndexNotAnInteger",
                    MESH_START TRIANGLE R"("faces": [{"vertices": [0, 1, "2"]}])" MESH_END,
                    "scene.json: nodes[0].object.mesh.faces[0].vertices[2]: expected an integer, "
                    "found a string"},
        RefusalCase{"FaceOfFiveVertices",
                    MESH_START TRIANGLE R"("faces": [{"vertices": [0, 1, 2, 0, 1]}])" MESH_END,
                    "scene.json: nodes[0].object.mesh.faces[0].vertices: expected 3 or 4 "
                    "indices, found 5"},
        RefusalCase{"FaceWithoutVertices",
                    MESH_START TRIANGLE R"("faces": [{"group": 0}])" MESH_END,
                    "scene.json: nodes[0].object.mesh.faces[0]: the key \"vertices\" is missing"},
        RefusalCase{"UnknownFaceKey",
                    MESH_START TRIANGLE
                    R"("faces": [{"vertices": [0, 1, 2], "normal": 0}])" MESH_END,
                    "scene.json: nodes[0].object.mesh.faces[0]: unknown key \"normal\""},
        RefusalCase{"FaceUVsWithoutUVMap",
                    MESH_START TRIANGLE
                    R"("faces": [{"vertices": [0, 1, 2], "uvs": [0, 0, 0]}])" MESH_END,
                    "scene.json: nodes[0].object.mesh.faces[0].uvs: the mesh has no UV map"},
        RefusalCase{
            "FaceUVsOfTheWrongCount",
            MESH_START TRIANGLE
            R"("uvSet": "UV", "uvs": [[0, 0]], "faces": [{"vertices": [0, 1, 2], "uvs": [0, 0]}])" MESH_END,
            "scene.json: nodes[0].object.mesh.faces[0].uvs: expected 3 indices, as many "
            "as the face's vertices, found 2"},
        RefusalCase{
            "FaceUVIndexOutOfRange",
            MESH_START TRIANGLE
            R"("uvSet": "UV", "uvs": [[0, 0]], "faces": [{"vertices": [0, 1, 2], "uvs": [0, 1, 0]}])" MESH_END,
            "scene.json: nodes[0].object.mesh.faces[0].uvs[1]: index 1 is out of range; "
            "the mesh has 1 UVs"},
        RefusalCase{"GroupOutOfRange",
                    MESH_START TRIANGLE
                    R"("faces": [{"vertices": [0, 1, 2], "group": 1}])" MESH_END,
                    "scene.json: nodes[0].object.mesh.faces[0].group: group 1 is out of range; "
                    "the mesh has 1 material groups"},
        RefusalCase{
            "FaceWithoutAnyGroup",
            MESH_START
            R"("vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [{"vertices": [0, 1, 2]}])" MESH_END,
            "scene.json: nodes[0].object.mesh.faces[0].group: group 0 is out of range; "
            "the mesh has 0 material groups"},
        RefusalCase{"HdMeshFaultNamesHdMesh",
                    R"({"nodes": [{"name": "A", "object": {"hdMesh": {"vertices": [[0, 0]]}}}]})",
                    "scene.json: nodes[0].object.hdMesh.vertices[0]: expected 3 numbers, found 2"},
        RefusalCase{"ObjPathEmpty", R"({"nodes": [{"name": "A", "object": {"mesh": ""}}]})",
                    "scene.json: nodes[0].object.mesh: the OBJ file's path is empty"},
        RefusalCase{"ObjFileMissing",
                    R"({"nodes": [{"name": "A", "object": {"mesh": "nowhere.obj"}}]})",
                    "scene.json: nodes[0].object.mesh: nowhere.obj: can't be read: No such file "
                    "or directory"},
        RefusalCase{"ObjFaceOfFiveCorners",
                    R"({"nodes": [{"name": "A", "object": {"mesh": "pentagon.obj"}}]})",
                    "scene.json: nodes[0].object.mesh: pentagon.obj: line 6: face 1 has 5 "
                    "corners; a facet has 3 or 4"},
        RefusalCase{"ObjIndexOutOfRange",
                    R"({"nodes": [{"name": "A", "object": {"mesh": "far.obj"}}]})",
                    "scene.json: nodes[0].object.mesh: far.obj: line 4: face 1: vertex 4 is out "
                    "of range; the file has 3 vertices"},
        RefusalCase{"ObjUVsAtSomeCornersOnly",
                    R"({"nodes": [{"name": "A", "object": {"mesh": "mixed.obj"}}]})",
                    "scene.json: nodes[0].object.mesh: mixed.obj: line 5: face 1 has UVs at some "
                    "corners only"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// Refusals that the old reader turned into crashes or into wrong values.
INSTANTIATE_TEST_SUITE_P(
    RangesAndNesting, SceneFileRefusalTest,
    ::testing::Values(
        RefusalCase{"IntPropertyWrittenWithAPoint",
                    R"({"nodes": [{"name": "A", "properties": [{"name": "p", "value": 1.0}]}]})",
                    "scene.json: nodes[0].properties[0].value: expected a 32-bit integer, found "
                    "1.0"},
        RefusalCase{
            "IntPropertyBeyond32Bits",
            R"({"nodes": [{"name": "A", "properties": [{"name": "p", "value": 5000000000}]}]})",
            "scene.json: nodes[0].properties[0].value: expected a 32-bit integer, found "
            "5000000000"},
        RefusalCase{"PointBeyondSinglePrecision",
                    R"({"nodes": [{"name": "A", "centerPoint": [1e300, 0, 0]}]})",
                    "scene.json: nodes[0].centerPoint[0]: 1e+300 is beyond the range of a "
                    "single-precision number"},
        RefusalCase{"VertexBeyondSinglePrecision",
                    MESH_START R"("vertices": [[0, 0, 0], [0, -1e39, 0]])" MESH_END,
                    "scene.json: nodes[0].object.mesh.vertices[1][1]: -1e+39 is beyond the "
                    "range of a single-precision number"},
        RefusalCase{"UVBeyondSinglePrecision",
                    MESH_START R"("uvSet": "UV", "uvs": [[0, 3.5e38]])" MESH_END,
                    "scene.json: nodes[0].object.mesh.uvs[0][1]: 3.5e+38 is beyond the range "
                    "of a single-precision number"},
        RefusalCase{
            "MatrixBeyondSinglePrecision",
            R"({"nodes": [{"name": "A", "wsTransform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1e40]}]})",
            "scene.json: nodes[0].wsTransform[14]: 1e+40 is beyond the range of a "
            "single-precision number"},
        RefusalCase{
            "FloatPropertyBeyondSinglePrecision",
            R"({"nodes": [{"name": "A", "properties": [{"name": "p", "type": "float", "value": 1e39}]}]})",
            "scene.json: nodes[0].properties[0].value: 1e+39 is beyond the range of a "
            "single-precision number"},
        RefusalCase{
            "LodLevelWithoutSubdivisionLevel",
            R"({"nodes": [{"name": "A", "object": {"resolution": {"lodlevel": {"value": 1}},)"
            R"( "hdMesh": null}}]})",
            "scene.json: nodes[0].object.resolution: \"lodlevel\" without "
            "\"SubDIALevel\"; give both or neither"},
        RefusalCase{
            "SubdivisionLevelWithoutLodLevel",
            R"({"nodes": [{"name": "A", "object": {"resolution": {"SubDIALevel": {"value": 1}}}}]})",
            "scene.json: nodes[0].object.resolution: \"SubDIALevel\" without "
            "\"lodlevel\"; give both or neither"},
        RefusalCase{"NestingTooDeep",
                    "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]",
                    "scene.json: line 1, column 65: nesting is too deep: more than 64 levels of "
                    "arrays and objects"}),
    [](const auto &info) { return std::string(info.param.name); });

// The whole file, bytes as they are, NULs included.
class SceneFileBytesTest : public SceneFileTest {
protected:
    // A QByteArray knows its length, so zero bytes, which UTF-16 and UTF-32 text is full of, don't
    // cut the input short on its way to the reader.
    QString refusalOf(const QByteArray &bytes) { return refusal(bytes); }
};

TEST_F(SceneFileBytesTest, AUtf16OrUtf32FileIsRefusedAsNotUtf8) {
    // A valid scene of ASCII characters, so the encoding is the one thing that can be refused.
    const QString text = QStringLiteral("{\"nodes\": []}");
    struct Case {
        const char *codec;
        const char *name;
        bool withMark;
    };
    // Each encoding comes with and without a byte-order mark, so the reader can't rely on the
    // mark. The marks can also mislead: that of UTF-32LE, FF FE 00 00, begins with the two bytes
    // of UTF-16LE's, and the message must still name the right one.
    const Case cases[] = {{"UTF-16LE", "UTF-16LE", false}, {"UTF-16BE", "UTF-16BE", false},
                          {"UTF-32LE", "UTF-32LE", false}, {"UTF-32BE", "UTF-32BE", false},
                          {"UTF-16LE", "UTF-16LE", true},  {"UTF-16BE", "UTF-16BE", true},
                          {"UTF-32LE", "UTF-32LE", true},  {"UTF-32BE", "UTF-32BE", true}};
    for (const Case &c : cases) {
        QTextCodec *codec = QTextCodec::codecForName(c.codec);
        ASSERT_NE(codec, nullptr) << c.codec;
        // The mark is added as an ordinary character, U+FEFF, and the codec then writes it in its
        // own width and byte order.
        const QByteArray bytes =
            codec->fromUnicode((c.withMark ? QStringLiteral("\ufeff") : QString()) + text);
        // Qt's UTF-16 and UTF-32 codecs write a byte-order mark of their own
        // only when asked by name without an order; these name one.
        EXPECT_EQ(
            refusalOf(bytes),
            QStringLiteral("scene.json: the file is %1, not UTF-8").arg(QLatin1String(c.name)))
            << c.codec << (c.withMark ? " with a byte-order mark" : "");
    }
}

// Deep nesting anywhere: at the top, and inside a key's value, far deeper
// than the stack of a recursive parser allows.
TEST_F(SceneFileBytesTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    // The first 64 brackets are within the limit; the 65th, in column 65, is the one reported. The
    // other 99,935 must not matter.
    const QByteArray deep(100000, '[');
    EXPECT_EQ(refusalOf(deep), QStringLiteral("scene.json: line 1, column 65: nesting is too deep: "
                                              "more than 64 levels of arrays and objects"));
    // The text before the brackets is 34 characters long and opens three levels: the document, the
    // "nodes" array and the node. So 61 brackets still fit, in columns 35 to 95, and the next, in
    // column 96, is level 65.
    const QByteArray inKey = QByteArray(R"({"nodes": [{"name": "A", "label": )") + deep;
    EXPECT_EQ(refusalOf(inKey), QStringLiteral("scene.json: line 1, column 96: nesting is too "
                                               "deep: more than 64 levels of arrays and objects"));
}

TEST_F(SceneFileBytesTest, NestingUpToTheLimitIsParsedAndReadAsTheFormatSays) {
    // 64 levels are within the limit: the format then refuses the value.
    const QByteArray nested = QByteArray(R"({"nodes": [{"name": "A", "label": )") +
                              QByteArray(61, '[') + QByteArray(61, ']') + "}]}";
    // Three levels from the surrounding text and 61 arrays make exactly 64. That this complaint
    // concerns the value's type, with a path and no column, shows that the parser let the nesting
    // through.
    EXPECT_EQ(refusalOf(nested),
              QStringLiteral("scene.json: nodes[0].label: expected a string, found an array"));
}

TEST_F(SceneFileTest, AMeshNamesAtMost65536MaterialGroups) {
    QByteArray groups;
    // Makes one group too many, "g0" to "g65536". Each entry but the first brings its own leading
    // comma, so the last one can be cut off cleanly further down.
    for (int i = 0; i < 65537; ++i)
        groups += (i ? ", \"g" : "\"g") + QByteArray::number(i) + '"';
    // This mesh has no vertices or faces: the number of groups is refused by itself, whether or
    // not a face refers to them.
    EXPECT_EQ(refusal(MESH_START R"("materialGroups": [)" + groups + "]" MESH_END),
              QStringLiteral("scene.json: nodes[0].object.mesh.materialGroups: 65537 material "
                             "groups are more than a facet can refer to (65536)"));

    // 65,536 groups are what a facet can refer to; the last face uses the last.
    groups.truncate(groups.lastIndexOf(','));
    // 65535 is the highest index a facet can hold. Reading it back below also shows that it
    // doesn't wrap round or turn negative on the way.
    open(MESH_START TRIANGLE_WITHOUT_GROUPS R"("materialGroups": [)" + groups +
         R"(], "faces": [{"vertices": [0, 1, 2], "group": 65535}])" MESH_END);
    const DzFacetMesh *mesh = facetMesh(node(0));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->getNumMaterialGroups(), 65536);
    EXPECT_EQ(mesh->getFacetsPtr()[0].m_materialGroup, 65535);
}

// Limits are checked only where the host subdivides: at high resolution and a
// level above 0.
TEST_F(SceneFileTest, SubdivisionIsCheckedOnlyWhereItIsDone) {
    // A fan whose centre has more edges than OpenSubdiv takes.
    const int rim = 66001;
    // The centre is vertex 0, so the rim's vertices have the indices 1 to 66001.
    QByteArray vertices = "[0, 0, 0]";
    QByteArray faces;
    for (int i = 0; i < rim; ++i) {
        const double angle = 2 * M_PI * i / rim;
        vertices += ", [" + QByteArray::number(std::cos(angle)) + ", " +
                    QByteArray::number(std::sin(angle)) + ", 0]";
        // Each triangle joins the centre to two neighbours on the rim. The remainder closes the
        // ring: for the last one, i = 66000, the corners are 66001 and (66001 % 66001) + 1 = 1.
        // The centre thus has 66001 edges, one to each rim vertex.
        faces += QByteArray(i ? ", " : "") + "{\"vertices\": [0, " + QByteArray::number(i + 1) +
                 ", " + QByteArray::number((i + 1) % rim + 1) + "]}";
    }
    const QByteArray mesh = R"("mesh": {"vertices": [)" + vertices +
                            R"(], "materialGroups": ["A"], "faces": [)" + faces + "]}";
    // Takes both levels as arguments and captures the mesh text by reference, as copying several
    // megabytes for each scene would serve nothing.
    const auto scene = [&mesh](int lod, int subd) {
        return QByteArray(R"({"nodes": [{"name": "Fan", "object": {"resolution": {"lodlevel": )"
                          R"({"value": )") +
               QByteArray::number(lod) + R"(}, "SubDIALevel": {"value": )" +
               QByteArray::number(subd) + "}}, " + mesh + "}}]}";
    };
    // Level 0 subdivides nothing. The fan is read once: a scene this size
    // takes about a minute in the sanitizer build. (At level 1 OpenSubdiv
    // refuses it; base resolution at any level is a hostile scene's case.)
    EXPECT_EQ(refusal(scene(1, 0)), QStringLiteral("accepted"));
    ASSERT_EQ(dzScene->getNumNodes(), 1);
    ASSERT_NE(facetMesh(node(0)), nullptr);
    // The number of facets is that of the file, so the mesh was passed on as it is and not
    // subdivided.
    EXPECT_EQ(facetMesh(node(0))->getNumFacets(), rim);
}

struct ObjCase {
    const char *name;
    // Written to "bad.obj" up to the first NUL byte, since it is converted from a C string. NULs
    // in OBJ files are covered by NulSceneTest, which builds its files from byte arrays.
    const char *obj;
    const char *message; // after "scene.json: nodes[0].object.mesh: bad.obj: "
};

void PrintTo(const ObjCase &value, std::ostream *out) {
    *out << value.name;
}

class ObjRefusalTest : public SceneFileTest, public ::testing::WithParamInterface<ObjCase> {};

// The scene is the same in each case and sound in itself, so the refusal must come from the OBJ
// file. The common prefix shows that the message gives the key that names the file, then the file,
// then the place in it.
TEST_P(ObjRefusalTest, TheObjFileIsRefusedWithItsLineAndWhatIsWrong) {
    writeFile(QStringLiteral("bad.obj"), QByteArray(GetParam().obj));
    EXPECT_EQ(refusal(R"({"nodes": [{"name": "A", "object": {"mesh": "bad.obj"}}]})"),
              QStringLiteral("scene.json: nodes[0].object.mesh: bad.obj: ") +
                  QString::fromUtf8(GetParam().message));
}

#define OBJ_TRIANGLE "v 0 0 0\nv 1 0 0\nv 0 1 0\n"

INSTANTIATE_TEST_SUITE_P(
    Obj, ObjRefusalTest,
    ::testing::Values(
        ObjCase{"Letters", "v 0 0 0\nv a b c\n", "line 2: expected a number, found \"a\""},
        ObjCase{"DecimalComma", "v 1,5 1 0\n", "line 1: expected a number, found \"1,5\""},
        ObjCase{"TwoNumbers", "# a comment\nv 5 5\n",
                "line 2: \"v\" takes 3 numbers (or 4 with a weight, 6 with a colour), found 2"},
        ObjCase{"FiveNumbers", "v 1 2 3 4 5\n",
                "line 1: \"v\" takes 3 numbers (or 4 with a weight, 6 with a colour), found 5"},
        ObjCase{"NotANumber", "v nan 0 0\n", "line 1: expected a number, found \"nan\""},
        ObjCase{"Infinity", "v inf 0 0\n", "line 1: expected a number, found \"inf\""},
        ObjCase{"BeyondDouble", "v 1e400 0 0\n",
                "line 1: 1e400 is beyond the range of a single-precision number"},
        ObjCase{"BeyondSingle", "v 0 0 3.5e38\n",
                "line 1: 3.5e+38 is beyond the range of a single-precision number"},
        ObjCase{"UVWithoutNumbers", OBJ_TRIANGLE "vt\n",
                "line 4: \"vt\" takes 1 to 3 numbers, found 0"},
        ObjCase{"NormalOfTwo", OBJ_TRIANGLE "vn 0 1\n", "line 4: \"vn\" takes 3 numbers, found 2"},
        ObjCase{"Empty", "", "the file has no vertices"},
        ObjCase{"OnlyComments", "# nothing\n\n", "the file has no vertices"},
        ObjCase{"Text", "Dear reader,\nthis is a letter.\n", "line 1: unknown statement \"Dear\""},
        ObjCase{"Binary", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR",
                "line 1, column 1: binary data, not OBJ text"},
        ObjCase{"ControlCharacters", OBJ_TRIANGLE "f 1 2 3\x1a\n",
                "line 4, column 8: binary data, not OBJ text"},
        ObjCase{"IndexBeyond32Bits", OBJ_TRIANGLE "f 1 2 99999999999\n",
                "line 4: face 1: vertex 99999999999 is out of range; the file has 3 vertices"},
        ObjCase{"IndexBeyond64Bits", OBJ_TRIANGLE "f 1 2 99999999999999999999999\n",
                "line 4: face 1: vertex 99999999999999999999999 is out of range; the file "
                "has 3 vertices"},
        ObjCase{"UVIndexOutOfRange", OBJ_TRIANGLE "vt 0 0\nf 1/1 2/1 3/2\n",
                "line 5: face 1: UV 2 is out of range; the file has 1 UV"},
        ObjCase{"IndexZero", OBJ_TRIANGLE "f 0 1 2\n",
                "line 4: face 1: vertex 0 is out of range; OBJ indices count from 1"},
        ObjCase{"CountingBackTooFar", OBJ_TRIANGLE "f -1 -2 -4\n",
                "line 4: face 1: vertex -4 counts back past the first vertex; 3 were read so "
                "far"},
        ObjCase{"IndexNotANumber", OBJ_TRIANGLE "f 1 2 x\n",
                "line 4: face 1: expected a vertex index, found \"x\""},
        ObjCase{"CornerWithoutVertex", OBJ_TRIANGLE "f 1 2 /3\n",
                "line 4: face 1 has a corner without a vertex"},
        ObjCase{"CornerOfFourParts", OBJ_TRIANGLE "f 1 2 3/1/1/1\n",
                "line 4: face 1: expected a corner as v, v/vt, v//vn or v/vt/vn, found "
                "\"3/1/1/1\""},
        ObjCase{"NormalIndexNotANumber", OBJ_TRIANGLE "f 1//a 2//1 3//1\n",
                "line 4: face 1: expected a normal index, found \"a\""},
        ObjCase{"FaceOfTwoCorners", OBJ_TRIANGLE "f 1 2\n",
                "line 4: face 1 has 2 corners; a facet has 3 or 4"},
        ObjCase{"MaterialWithoutName", OBJ_TRIANGLE "usemtl   \n",
                "line 4: \"usemtl\" without a material name"},
        ObjCase{"LineEndingsOfEveryKind", "v 0 0 0\r\nv 1 0 0\rv 0 1 0\nf 1 2 4\n",
                "line 4: face 1: vertex 4 is out of range; the file has 3 vertices"},
        // A forward index is checked at the end, and placed at its face.
        ObjCase{"ForwardVertexWithLinesAfter", OBJ_TRIANGLE "f 1 2 9\nv 0 0 1\nvt 0 0\n# end\n",
                "line 4: face 1: vertex 9 is out of range; the file has 4 vertices"},
        ObjCase{"ForwardUVWithLinesAfter",
                OBJ_TRIANGLE "vt 0 0\nf 1/1 2/1 3/1\nf 1/1 2/1 3/5\nvt 1 1\nf 1/2 2/2 3/2\n",
                "line 6: face 2: UV 5 is out of range; the file has 2 UVs"},
        ObjCase{"ForwardNormalWithLinesAfter", OBJ_TRIANGLE "f 1//2 2//2 3//2\nvn 0 0 1\n",
                "line 4: face 1: normal 2 is out of range; the file has 1 normal"},
        ObjCase{"NormalIndexOutOfRange", OBJ_TRIANGLE "f 1//99 2//99 3//99\n",
                "line 4: face 1: normal 99 is out of range; the file has 0 normals"},
        ObjCase{"NormalIndexZero", OBJ_TRIANGLE "vn 0 0 1\nf 1//1 2//0 3//1\n",
                "line 5: face 1: normal 0 is out of range; OBJ indices count from 1"},
        ObjCase{"NormalCountingBackTooFar", OBJ_TRIANGLE "vn 0 0 1\nf 1//-2 2//1 3//1\n",
                "line 5: face 1: normal -2 counts back past the first normal; 1 was read so far"},
        // Bytes that are not UTF-8 would become another name (U+FFFD).
        ObjCase{"LatinOneMaterialName", OBJ_TRIANGLE "usemtl caf\xe9\nf 1 2 3\n",
                "line 4: the line is not UTF-8 text"},
        ObjCase{"LatinOneComment", "# caf\xe9\n" OBJ_TRIANGLE,
                "line 1: the line is not UTF-8 text"},
        ObjCase{"Utf8CutShort", OBJ_TRIANGLE "usemtl caf\xc3\n",
                "line 4: the line is not UTF-8 text"},
        ObjCase{"Utf8Overlong", OBJ_TRIANGLE "usemtl \xe0\x80\xafx\n",
                "line 4: the line is not UTF-8 text"},
        ObjCase{"Utf8Surrogate", OBJ_TRIANGLE "usemtl \xed\xa0\x80\n",
                "line 4: the line is not UTF-8 text"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SceneFileTest, AnObjFileReadsWhatIsSoundAndPassesOverWhatTheHostDoesntHold) {
    // Starts with a UTF-8 byte-order mark, which must not become part of the first word. The file
    // mixes number forms such as "+1.5", "-2." and ".25" with tabs, comments after values, and
    // statements a mesh has no place for, among them lines, points, smoothing groups and object
    // names.
    writeFile(QStringLiteral("sound.obj"), "\xEF\xBB\xBFmtllib crate.mtl\n"
                                           "o Crate\n"
                                           "g side\n"
                                           "s 1\n"
                                           "v +1.5 -2. .25 # weight follows\n"
                                           "v 1e-2 2E+1 -0 1\n"
                                           "v\t0\t1\t0 0.5 0.5 0.5\n"
                                           "vt 0.5\n"
                                           "vt 1 0 0\n"
                                           "vn 0 0 1\n"
                                           "vp 0.5\n"
                                           "l 1 2\n"
                                           "p 3\n"
                                           "usemtl  Red Paint \n"
                                           "f 1/1/1 2/2/1 3/1/-1 # a triangle\n"
                                           "f 3 -2 -3\n"
                                           "v 1e-50 0 0\n");
    open(R"({"nodes": [{"name": "A", "object": {"mesh": "sound.obj"}}]})");
    const DzFacetMesh *mesh = facetMesh(node(0));
    ASSERT_NE(mesh, nullptr);
    // The last vertex stands after the faces and still counts.
    ASSERT_EQ(mesh->getNumVertices(), 4);
    expectVec3(mesh->getVerticesPtr()[0], 1.5f, -2.0f, 0.25f);
    // The fourth number, a weight, is dropped and doesn't scale the others. The "-0" equals 0 in
    // this comparison.
    expectVec3(mesh->getVerticesPtr()[1], 0.01f, 20.0f, 0.0f);
    // Six numbers are a position and a colour, of which the position is kept; tabs separate as
    // well as spaces do.
    expectVec3(mesh->getVerticesPtr()[2], 0.0f, 1.0f, 0.0f);
    // 1e-50 is too small for single precision and becomes 0. A number too large is refused, one
    // too small is not.
    expectVec3(mesh->getVerticesPtr()[3], 0.0f, 0.0f, 0.0f);
    ASSERT_NE(mesh->getUVs(), nullptr);
    ASSERT_EQ(mesh->getUVs()->getNumValues(), 2);
    EXPECT_EQ(mesh->getUVs()->getPnt2ArrayPtr()[0].m_u, 0.5f);
    // A "vt" with a single number gets 0 as its second coordinate; the third number of the other
    // one is dropped.
    EXPECT_EQ(mesh->getUVs()->getPnt2ArrayPtr()[0].m_v, 0.0f);
    // There is no "default" group, because no face comes before the "usemtl". The name loses the
    // spaces around it but keeps the one inside.
    ASSERT_EQ(mesh->getNumMaterialGroups(), 1);
    EXPECT_EQ(mesh->getMaterialGroup(0)->getName(), QStringLiteral("Red Paint"));
    ASSERT_EQ(mesh->getNumFacets(), 2);
    const DzFacet &second = mesh->getFacetsPtr()[1];
    // When "f 3 -2 -3" is read there are three vertices, so -2 is the second and -3 the first:
    // indices 1 and 0. The vertex that follows later must not shift them.
    EXPECT_EQ(std::vector<int>(second.m_vertIdx, second.m_vertIdx + 4),
              std::vector<int>({2, 1, 0, -1}));
}

TEST_F(SceneFileTest, AnObjFileInUtf8KeepsItsNamesAndMayPointForward) {
    // The face uses UV 1 and the normals 1 and 2 before the lines that define them. A reader that
    // checked the ranges at once would refuse the file.
    writeFile(QStringLiteral("utf8.obj"), "# caf\xc3\xa9 \xf0\x9f\x8e\xa8\n"
                                          "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                          "usemtl Caf\xc3\xa9 \xe2\x82\xac\n"
                                          "f 1/1/2 2/1/2 3/1/1\n"
                                          "vt 0 0\nvn 0 0 1\nvn 0 1 0\n");
    open(R"({"nodes": [{"name": "A", "object": {"mesh": "utf8.obj"}}]})");
    const DzFacetMesh *mesh = facetMesh(node(0));
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->getNumMaterialGroups(), 1);
    // The name is written as UTF-8 bytes in the file and must come back as two single characters,
    // one of two bytes and one of three, not as one character for each byte.
    EXPECT_EQ(mesh->getMaterialGroup(0)->getName(), QStringLiteral("Caf\u00e9 \u20ac"));
}

struct TooLargeCase {
    const char *name;
    bool isObj; // else the scene file itself
    // Sixty-four bits, as the sizes used here go beyond what a 32-bit int can hold.
    qint64 size;
    // What follows the file's name; the test puts the matching prefix in front, which differs for
    // a scene file and for an OBJ file.
    const char *message;
};

void PrintTo(const TooLargeCase &value, std::ostream *out) {
    *out << value.name;
}

class TooLargeFileTest : public SceneFileTest,
                         public ::testing::WithParamInterface<TooLargeCase> {};

// A file is read whole into one buffer, which holds less than 2 GiB: a
// larger one is refused by its size, before any of it is read. The files are
// sparse, so they take no room on the disk.
TEST_P(TooLargeFileTest, AFileTooLargeToReadIsRefusedWithItsSize) {
    QFile big(dir.filePath(QStringLiteral("big")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // Growing an empty file this way sets its size without writing data, which keeps the test
    // quick even at 5 GB.
    ASSERT_TRUE(big.resize(GetParam().size));
    big.close();
    const QString message = QString::fromUtf8(GetParam().message);
    // An OBJ file is reached through a scene that names it, so its message carries the scene's
    // path as well. A scene file is opened directly and named by its full path.
    if (GetParam().isObj) {
        EXPECT_EQ(refusal(R"({"nodes": [{"name": "A", "object": {"mesh": "big"}}]})"),
                  QStringLiteral("scene.json: nodes[0].object.mesh: big: ") + message);
        return;
    }
    try {
        openSceneFile(big.fileName());
        ADD_FAILURE() << "accepted";
    } catch (const SceneFileError &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), big.fileName() + QStringLiteral(": ") + message);
    }
}

// The limit, 2146435072, is 2 GiB less 1 MiB, and two cases exceed it by a single byte. The larger
// sizes would go wrong in 32 bits: 3000000000 turns negative in a signed int, and 5000000000 cut
// to 32 bits is 705032704, which looks small enough to read.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TooLargeFileTest,
    ::testing::Values(TooLargeCase{"SceneJustOver", false, 2146435073,
                                   "the file is too large: 2146435073 bytes; at most 2146435072 "
                                   "bytes are read"},
                      TooLargeCase{"SceneOf3GB", false, 3000000000,
                                   "the file is too large: 3000000000 bytes; at most 2146435072 "
                                   "bytes are read"},
                      TooLargeCase{"ObjJustOver", true, 2146435073,
                                   "the file is too large: 2146435073 bytes; at most 2146435072 "
                                   "bytes are read"},
                      TooLargeCase{"ObjOf5GB", true, 5000000000,
                                   "the file is too large: 5000000000 bytes; at most 2146435072 "
                                   "bytes are read"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SceneFileTest, AnObjFileNamesAtMost65536MaterialGroups) {
    // A "usemtl" makes its group whether faces follow or not.
    QByteArray obj = OBJ_TRIANGLE;
    // Names the groups "m0" to "m65535". No face comes before them, so no "default" group takes up
    // one of the 65536 places.
    for (int i = 0; i < 65536; ++i)
        obj += "usemtl m" + QByteArray::number(i) + '\n';
    writeFile(QStringLiteral("many.obj"), obj + "f 1 2 3\n");
    open(R"({"nodes": [{"name": "A", "object": {"mesh": "many.obj"}}]})");
    ASSERT_NE(facetMesh(node(0)), nullptr);
    EXPECT_EQ(facetMesh(node(0))->getNumMaterialGroups(), 65536);
    // The face follows the last "usemtl" and so gets the highest index.
    EXPECT_EQ(facetMesh(node(0))->getFacetsPtr()[0].m_materialGroup, 65535);

    writeFile(QStringLiteral("many.obj"), obj + "usemtl one too many\nf 1 2 3\n");
    EXPECT_EQ(refusal(R"({"nodes": [{"name": "A", "object": {"mesh": "many.obj"}}]})"),
              QStringLiteral("scene.json: nodes[0].object.mesh: many.obj: line 65540: 65537 "
                             "material groups are more than a facet can refer to (65536)"));
}

struct NulSceneCase {
    const char *name;
    // A byte array and not a C string, because the text has to reach the reader with the NUL and
    // what follows it.
    QByteArray json;
    const char *message;
};

void PrintTo(const NulSceneCase &value, std::ostream *out) {
    *out << value.name;
}

class NulSceneTest : public SceneFileTest, public ::testing::WithParamInterface<NulSceneCase> {};

// The parser takes a NUL byte for the end of the text: the whole file is read
// all the same, and a NUL anywhere is a fault with its line and column, also
// after a sound scene, in a scene file and in an OBJ file it names.
TEST_P(NulSceneTest, ANulByteIsAFaultWhereItStands) {
    const QByteArray triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    writeFile(QStringLiteral("nul.obj"), triangle + "f 1 2 3" + QByteArray(1, '\0') + "\n");
    writeFile(QStringLiteral("after.obj"), triangle + "f 1 2 3\n" + QByteArray(1, '\0'));
    EXPECT_EQ(refusal(GetParam().json), QString::fromUtf8(GetParam().message));
}

// The lengths are needed because the literals contain a NUL, and they must match the text: in the
// first case 13 bytes of scene, the NUL and 15 more bytes make 29, with the NUL in column 14.
// Within a string a NUL is reported as a control character that needs an escape, elsewhere as
// something JSON text can't hold.
INSTANTIATE_TEST_SUITE_P(
    Nul, NulSceneTest,
    ::testing::Values(
        NulSceneCase{"AfterTheScene", QByteArray("{\"nodes\": []}\0{\"nodes\": [{}]}", 29),
                     "scene.json: line 1, column 14: a NUL byte, which JSON text can't hold"},
        NulSceneCase{"AfterTheSceneOnItsOwnLine", QByteArray("{\"nodes\": []}\n\0", 15),
                     "scene.json: line 2, column 1: a NUL byte, which JSON text can't hold"},
        NulSceneCase{"InAnArray", QByteArray("{\"nodes\": [\0]}", 14),
                     "scene.json: line 1, column 12: a NUL byte, which JSON text can't hold"},
        NulSceneCase{"InAName", QByteArray("{\"nodes\": [{\"name\": \"a\0b\"}]}", 28),
                     "scene.json: line 1, column 23: a control character (U+0000) in a string: "
                     "it is written as an escape, \\u0000"},
        NulSceneCase{"InAnObjFile", R"({"nodes": [{"name": "A", "object": {"mesh": "nul.obj"}}]})",
                     "scene.json: nodes[0].object.mesh: nul.obj: line 4, column 8: binary data, "
                     "not OBJ text"},
        NulSceneCase{"AfterAnObjFile",
                     R"({"nodes": [{"name": "A", "object": {"mesh": "after.obj"}}]})",
                     "scene.json: nodes[0].object.mesh: after.obj: line 5, column 1: binary "
                     "data, not OBJ text"}),
    [](const auto &info) { return std::string(info.param.name); });

// A device or a pipe says no size: the limit holds for what is read, and the
// reading stops one byte past it.
TEST(ReadWholeFileTest, APipeIsReadUpToTheLimitAndNoFurther) {
    // The writer meets a closed pipe as a failed write, not a signal.
    const auto earlier = std::signal(SIGPIPE, SIG_IGN);
    // Nothing at all, exactly the limit, one byte more, and far more than the limit. The last is
    // also more than a pipe usually buffers, so the writer is likely to be still at work when the
    // reading stops.
    for (const int written : {0, 1000, 1001, 100000}) {
        SCOPED_TRACE(written);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const QByteArray text(written, ' ');
        // Writing needs a thread of its own: a write that fills the pipe waits for a reader, and
        // here the reader comes later in the same function. The thread closes its end when it is
        // done, without which the reader would never see the end of the data.
        std::thread writer([&] {
            qint64 done = 0;
            while (done < text.size()) {
                // A write to a pipe may take just part of what it is given, so the loop goes on
                // from what was put. When the reader has closed its end the result is -1 and the
                // loop ends.
                const ssize_t put =
                    ::write(ends[1], text.constData() + done, size_t(text.size() - done));
                if (put <= 0)
                    break;
                done += put;
            }
            ::close(ends[1]);
        });
        QFile reading;
        // AutoCloseHandle makes reading.close() close the pipe's end too; by default QFile leaves
        // a descriptor it was given open, and the writer would then never notice that the reading
        // has stopped.
        ASSERT_TRUE(reading.open(ends[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        QString problem;
        const QByteArray read = readWholeFile(reading, &problem, 1000);
        // Must come before the join: a writer waiting on a full pipe is released only when this
        // end closes, and joining first could wait for ever.
        reading.close(); // the writer's pipe breaks, if it is still writing
        writer.join();
        // The limit itself is still allowed: 1000 bytes are returned whole and 1001 are refused.
        if (written <= 1000) {
            EXPECT_EQ(problem, QString());
            EXPECT_EQ(read, text);
        } else {
            EXPECT_EQ(problem, QStringLiteral("the file is too large: more than 1000 bytes; at "
                                              "most 1000 bytes are read"));
            // A refusal returns nothing, not the first 1000 bytes, so a caller can't take a cut
            // text for the whole.
            EXPECT_EQ(read, QByteArray());
        }
    }
    // The handling of a signal belongs to the whole process, so the earlier one is put back for
    // the tests that run after this.
    std::signal(SIGPIPE, earlier);
}

// A device that never ends, as a scene file and as an OBJ file: refused at
// once for its first NUL byte, not read to the limit.
TEST_F(SceneFileTest, DevZeroIsRefusedAtItsFirstByte) {
    // Keeps this value if nothing is thrown, so an accepted file shows up as a plain mismatch in
    // the comparison below.
    std::string refused = "accepted";
    try {
        // Reads without building, which is enough here: the refusal has to come while the bytes
        // are read.
        readSceneFile(QStringLiteral("/dev/zero"));
    } catch (const SceneFileError &e) {
        refused = e.what();
    }
    EXPECT_EQ(refused, "/dev/zero: line 1, column 1: a NUL byte, which JSON text can't hold");
    // An absolute path in "mesh" is used as it stands and not looked for under the scene's
    // directory. The same byte is reported differently here, since the OBJ reader calls it binary
    // data where the JSON reader speaks of a NUL.
    EXPECT_EQ(refusal(R"({"nodes": [{"name": "A", "object": {"mesh": "/dev/zero"}}]})"),
              QStringLiteral("scene.json: nodes[0].object.mesh: /dev/zero: line 1, column 1: "
                             "binary data, not OBJ text"));
}

} // namespace
