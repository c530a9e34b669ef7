// The scene walk: which node gets which entry, the order of its pieces, and
// the settings put back after every export, failed or not.
#include "writer/exportscene.h"

#include "support/bytestring.h"
#include "support/documents.h"
#include "support/eventpass.h"
#include "support/recordingdevice.h"
#include "support/testscenes.h"

#include "scenes/gridscene.h"
#include "scenes/scenefile.h"
#include "writer/piecepipeline.h"

#include "hostfaults.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace {

// The document's pieces, written out by hand, naming their keys by their
// add-on names ($ID): the comparisons put in the format's names.
const std::string header = documentHeader;
// An entry ends in a comma even when it is the last one, so the footer follows directly on that
// comma.
const std::string footer = documentFooter;

// The points are the ones placed() sets on a node; change both together. The name goes in as it
// is, so pass one that needs no escaping.
std::string head(const std::string &name) {
    return "    {\n"
           "        \"$NAME\": \"" +
           name +
           "\",\n"
           "        \"$CENTER_POINT\": [1,2,3],\n"
           "        \"$END_POINT\": [1,3,3],\n";
}

// The high-resolution pass of highResolutionQuad() at "lodlevel" 1, "SubDIALevel" 2.
const char highResolutionPass[] = "        \"$LOD\": 1,\n"
                                  "        \"$SUBD_LEVEL\": 2,\n"
                                  "        \"$NUM_HD_VERTS\": 4,\n"
                                  "        \"$HD_VERTICES\": [\n"
                                  "            [0, 0, 0],\n"
                                  "            [0.5, 0, 0],\n"
                                  "            [0.5, 0.5, 0],\n"
                                  "            [0, 0.5, 0]\n"
                                  "        ],\n"
                                  "        \"$HD_UV_SET\": \"UVs\",\n"
                                  "        \"$HD_UVS\": [\n"
                                  "            [0, 0],\n"
                                  "            [1, 0],\n"
                                  "            [1, 1],\n"
                                  "            [0, 1]\n"
                                  "        ],\n"
                                  "        \"$HD_FACES\": [\n"
                                  "            [[0,1,2,3],[0,1,2,3],[0,0,0,0],[0,0,0,0],0,0,0]\n"
                                  "        ],\n"
                                  "        \"$HD_MATERIAL_GROUPS\": [\n"
                                  "            \"Skin\"\n"
                                  "        ],\n";

// The base blocks of baseTriangle(), the vertex list left open.
const char baseBlocks[] = "        \"$MATERIAL_GROUPS\": [\n"
                          "            \"Skin\"\n"
                          "        ],\n"
                          "        \"$NUM_VERTS\": 3,\n"
                          "        \"$VERTICES\": [\n"
                          "            [0, 0, 0],\n"
                          "            [1, 0, 0],\n"
                          "            [0, 1, 0]\n";

// Stands between the head and the base blocks of a strand-hair node. The property values are those
// the strandHair case sets, in the order it adds them, and the face is the one of baseTriangle():
// a triangle has no fourth corner, which is written as -1.
const char strandHairBlocks[] = "        \"$NODE\": {\n"
                                "           \"$NAME\": \"Hair\",\n"
                                "           \"$PROPERTIES\": {\n"
                                "              \"Density\": 0.5,\n"
                                "              \"Segments\": 4\n"
                                "           }\n"
                                "        },\n"
                                "        \"$FACES\": [\n"
                                "            [[0,1,2,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0],0,0,0]\n"
                                "        ],\n";

// baseBlocks stops inside the vertex list because what follows depends on the node. For a plain
// object the list is the last value, so it closes without a comma and the entry ends.
const char plainObjectClose[] = "        ]\n"
                                "    },\n";
// For a figure the bones come next, so the list closes with a comma and an empty line.
const char figureObjectClose[] = "        ],\n"
                                 "\n";
// Takes the place of the base blocks when there is no base geometry. The high-resolution pass ends
// in a comma, and this last value lets the entry close without one dangling.
const char plainDummyTail[] = "        \"$DUMMY\": 0\n"
                              "    },\n";
// The figure's form keeps the comma, since the bones still follow.
const char figureDummyTail[] = "        \"$DUMMY\": 0,\n"
                               "\n";
// The hip that figure() builds. Name, points, rotation order and world position are set there; the
// orientation, world rotation, scale and transform are not, so these lines hold what a bone has
// from the start.
const char bones[] = "        \"$BONES\": \n"
                     "        [\n"
                     "            {\n"
                     "                \"$NAME\": \"hip\",\n"
                     "                \"$CENTER_POINT\": [0,1,0],\n"
                     "                \"$END_POINT\": [0,1.5,0],\n"
                     "                \"$ORIENTATION\": [0,0,0,1],\n"
                     "                \"$ORIGIN\": [0,1,0],\n"
                     "                \"$ROTATION_ORDER\": \"YZX\",\n"
                     "                \"$WS_POS\": [0,1,0],\n"
                     "                \"$WS_ROT\": [0,0,0,1],\n"
                     "                \"$WS_SCALE\": [1,0,0,0,1,0,0,0,1,0,0,0],\n"
                     "                \"$WS_TRANSFORM\": [1,0,0,0,1,0,0,0,1,0,0,0]\n"
                     "            }\n"
                     "        ]\n";
// Closes a figure's entry after its bones, whether or not an object was written before them.
const char figureClose[] = "    },\n";

// Gives the node the two points that head() expects and adds it to the scene. It returns the
// node's own type, so that callers can go on with calls such as addBone() or addProperty().
template <typename Node> Node *placed(Node *node) {
    node->setCenterPoint({1, 2, 3});
    node->setEndPoint({1, 3, 3});
    return addToScene(node);
}

// A skeleton with a single bone, already in the scene but without an object; cases that want
// geometry call setObject() on the result. The bone's values are repeated in the expected text of
// bones, so a change here needs one there.
DzSkeleton *figure(const QString &name) {
    auto *figure = placed(new DzSkeleton(name));
    auto *hip = new DzBone(QStringLiteral("hip"));
    hip->setCenterPoint({0, 1, 0});
    hip->setEndPoint({0, 1.5f, 0});
    hip->setRotationOrder(DzRotationOrder(QStringLiteral("YZX")));
    hip->setWSPos({0, 1, 0});
    figure->addBone(hip);
    return figure;
}

// The high-resolution mesh is present although "lodlevel" is 0, so a pass written by mistake would
// show up in the document.
DzObject *atBaseResolution() {
    return meshObject(resolutionElement(0, false, 0, false), baseTriangle(), highResolutionQuad());
}
// The levels 1 and 2 are the ones highResolutionPass names.
DzObject *atHighResolution() {
    return meshObject(resolutionElement(1, false, 2, false), baseTriangle(), highResolutionQuad());
}
// The high-resolution pass can be written, but the switch to base resolution then finds no mesh.
DzObject *withoutBaseGeometry() {
    return meshObject(resolutionElement(1, false, 2, false), std::nullopt, highResolutionQuad());
}
// Both meshes are there, but without the element there is no level to read or switch.
DzObject *withoutResolutionElement() {
    return meshObject(nullptr, baseTriangle(), highResolutionQuad());
}

// gtest creates the rows before any fixture exists, and nodes need the fixture's DzApp. The scene
// is therefore held as a function that the test calls, not as ready nodes.
struct NodeCase {
    const char *name;
    std::function<void()> build;
    // Written with $ID names, which the test replaces before it compares; empty when the node is
    // passed over.
    std::string entry; // what the node gets between the header and the footer
};

// Keeps the function and the long expected text out of gtest's messages.
void PrintTo(const NodeCase &c, std::ostream *os) {
    *os << c.name;
}

// Holds the app in which the row's build function puts its nodes.
class WhatEachNodeGets : public ::testing::TestWithParam<NodeCase> {
protected:
    DzApp app;
};

// Compares the document as a whole, so a missing comma or an extra line fails as surely as a wrong
// value. The settings are read after the scene is built and again after the export, because the
// export switches them on the way.
TEST_P(WhatEachNodeGets, WholeDocumentAndSettingsPutBack) {
    GetParam().build();
    const QStringList before = sceneSettings();
    RecordingDevice device;
    exportScene(&device);
    // Only the entry goes through withKeyNames(); header and footer are compared as they are.
    EXPECT_EQ(byteString(device.bytes()), header + withKeyNames(GetParam().entry) + footer);
    EXPECT_EQ(sceneSettings(), before);
}

// The rows show the rule for entries. A figure gets its head and bones even without an object or a
// resolution element. A plain node needs an object with a resolution element and otherwise leaves
// no trace in the document. A missing base mesh drops only the base blocks, leaving the
// high-resolution pass and the dummy value.
INSTANTIATE_TEST_SUITE_P(
    Table, WhatEachNodeGets,
    ::testing::Values(
        NodeCase{"figureAtBaseResolution",
                 [] { figure(QStringLiteral("Genesis"))->setObject(atBaseResolution()); },
                 head("Genesis") + baseBlocks + figureObjectClose + bones + figureClose},
        NodeCase{"figureAtHighResolution",
                 [] { figure(QStringLiteral("Genesis"))->setObject(atHighResolution()); },
                 head("Genesis") + highResolutionPass + baseBlocks + figureObjectClose + bones +
                     figureClose},
        NodeCase{"figureWithoutBaseGeometry",
                 [] { figure(QStringLiteral("Genesis"))->setObject(withoutBaseGeometry()); },
                 head("Genesis") + highResolutionPass + figureDummyTail + bones + figureClose},
        NodeCase{"figureWithoutObject", [] { figure(QStringLiteral("Genesis")); },
                 head("Genesis") + bones + figureClose},
        NodeCase{"figureWithoutResolutionElement",
                 [] { figure(QStringLiteral("Genesis"))->setObject(withoutResolutionElement()); },
                 head("Genesis") + bones + figureClose},
        NodeCase{"objectAtBaseResolution",
                 [] { placed(new DzNode(QStringLiteral("Chair")))->setObject(atBaseResolution()); },
                 head("Chair") + baseBlocks + plainObjectClose},
        NodeCase{"objectAtHighResolution",
                 [] { placed(new DzNode(QStringLiteral("Chair")))->setObject(atHighResolution()); },
                 head("Chair") + highResolutionPass + baseBlocks + plainObjectClose},
        NodeCase{
            "objectWithoutBaseGeometry",
            [] { placed(new DzNode(QStringLiteral("Chair")))->setObject(withoutBaseGeometry()); },
            head("Chair") + highResolutionPass + plainDummyTail},
        NodeCase{
            "objectWithoutResolutionElement",
            [] {
                // The same object on a figure still gives a head and bones; a plain node has no
                // bones, so nothing is written.
                placed(new DzNode(QStringLiteral("Chair")))->setObject(withoutResolutionElement());
            },
            ""},
        NodeCase{"geometryShell",
                 [] {
                     // The shell gets an object that would give a Chair a full entry, so its type
                     // alone is what keeps it out.
                     placed(new DzGeometryShellNode(QStringLiteral("Shell")))
                         ->setObject(atHighResolution());
                 },
                 ""},
        NodeCase{"nodeWithoutObject", [] { placed(new DzNode(QStringLiteral("Light"))); }, ""},
        NodeCase{"strandHair",
                 [] {
                     // The properties are written in the order they are added here. The object is
                     // at base resolution, so the hair's faces are those of the base triangle.
                     auto *hair = placed(new DzStrandHairNode(QStringLiteral("Hair")));
                     hair->addProperty(new DzFloatProperty(QStringLiteral("Density"), 0.5));
                     hair->addProperty(new DzIntProperty(QStringLiteral("Segments"), 4));
                     hair->setObject(atBaseResolution());
                 },
                 head("Hair") + strandHairBlocks + baseBlocks + plainObjectClose},
        NodeCase{"figureAndObjectInSceneOrder",
                 [] {
                     // The plain node is added before the figure, so entries sorted by kind
                     // instead of by scene position would fail. This figure has no object, which
                     // leaves its head and bones.
                     placed(new DzNode(QStringLiteral("Chair")))->setObject(atBaseResolution());
                     figure(QStringLiteral("Genesis"));
                 },
                 head("Chair") + baseBlocks + plainObjectClose + head("Genesis") + bones +
                     figureClose}),
    [](const ::testing::TestParamInfo<NodeCase> &info) { return info.param.name; });

// The device is a member, not a local, so that a test can look at what was written before a
// failure.
class ExportScene : public ::testing::Test {
protected:
    // Runs the export and gives the failure's message, or "" for success.
    std::string exportFailure() {
        // These are the two kinds of failure the tests expect. An exception of another type is not
        // caught here and reaches gtest, which reports it as a failed test.
        try {
            exportScene(&device);
        } catch (const std::runtime_error &e) {
            return e.what();
        } catch (const std::bad_alloc &) {
            // The text of what() for std::bad_alloc differs between standard libraries, so a fixed
            // word stands for it.
            return "bad_alloc";
        }
        return "";
    }

    DzApp app;
    RecordingDevice device;
};

TEST_F(ExportScene, SwitchesToBaseResolutionAndBackAroundTheBaseGeometry) {
    auto *chair = placed(new DzNode(QStringLiteral("Chair")));
    chair->setObject(atHighResolution());
    // The recorder names a rebuild by the object's label, as in "rebuild ChairShape" below.
    chair->getObject()->setLabel(QStringLiteral("ChairShape"));
    // Drops what building the scene has recorded, so the list starts with the export's first step.
    app.recorder().clear();
    exportScene(&device);
    // The values are 1 and 2 at the start, with both locks off. Locks are released before values
    // are set, because a locked property would hold its value. A changed value takes effect only
    // in the event pass after it, so each "rebuild" follows an "events"; the first pass has none,
    // since only locks were touched. The final restore writes the values again although they are
    // already back, as it has to work from whatever state an export ends in.
    EXPECT_EQ(app.recorder().steps(),
              QStringList({
                  // the snapshot
                  "lock Resolution/lodlevel = off",
                  "lock Resolution/SubDIALevel = off",
                  "events",
                  // the switch, the rebuild at base resolution during its yield
                  "lock Resolution/SubDIALevel = off",
                  "value Resolution/SubDIALevel = 0",
                  "lock Resolution/lodlevel = off",
                  "value Resolution/lodlevel = 0",
                  "events",
                  "rebuild ChairShape",
                  // the node's own values back
                  "value Resolution/lodlevel = 1",
                  "value Resolution/SubDIALevel = 2",
                  "events",
                  "rebuild ChairShape",
                  // the final restore
                  "value Resolution/lodlevel = 1",
                  "lock Resolution/lodlevel = off",
                  "value Resolution/SubDIALevel = 2",
                  "lock Resolution/SubDIALevel = off",
                  "events",
                  "rebuild ChairShape",
              }));
}

TEST_F(ExportScene, AFigureYieldsBeforeItsHead) {
    // Without an object there are no levels to save, switch or restore, so the event passes are
    // all that is left to record.
    figure(QStringLiteral("Genesis"));
    app.recorder().clear();
    exportScene(&device);
    EXPECT_EQ(app.recorder().steps(), QStringList({"events", "events", "events"}))
        << "snapshot, figure, restore";
}

// A node whose every query of its centre point fails to allocate.
class FailingNode : public DzNode {
public:
    using DzNode::DzNode;
    // Thrown from inside a call to the host while the node's head is being made, so the export has
    // to restore the settings for an exception it did not raise itself.
    DzVec3 getCenterPoint(bool) const override { throw std::bad_alloc(); }
};

// The build function adds the node that fails; the message is compared whole with what
// exportFailure() returns.
struct FailureCase {
    const char *name;
    std::function<void()> build;
    const char *failure;
};

void PrintTo(const FailureCase &c, std::ostream *os) {
    *os << c.name;
}

// ExportScene is already a gtest fixture, so only the parameter interface is added. TestWithParam
// would bring in a second ::testing::Test base.
class ExportFailure : public ExportScene, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ExportFailure, IsPassedOnWithEverySettingPutBack) {
    // A locked, high-resolution object before the failing one shows the restore.
    auto *first = placed(new DzNode(QStringLiteral("First")));
    // "lodlevel" is locked and "SubDIALevel" is not, so a restore that treated both alike could
    // not give back this state.
    first->setObject(
        meshObject(resolutionElement(1, true, 2, false), baseTriangle(), highResolutionQuad()));
    // The failing node is added second, so the first object has been switched and exported by the
    // time the failure comes.
    GetParam().build();
    const QStringList before = sceneSettings();
    EXPECT_EQ(exportFailure(), GetParam().failure);
    EXPECT_EQ(sceneSettings(), before);
}

// Takes the mesh by value and changes its type only. Vertices and faces stay, so the export fails
// because of the type and not for want of data.
MeshData vertexOnly(MeshData mesh) {
    mesh.type = MeshType::Vertex;
    return mesh;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExportFailure,
    ::testing::Values(
        FailureCase{"noCachedGeometry",
                    [] {
                        // "lodlevel" 1 asks for the high-resolution mesh, and the object has none.
                        placed(new DzNode(QStringLiteral("Chair")))
                            ->setObject(meshObject(resolutionElement(1, false, 2, false),
                                                   baseTriangle(), std::nullopt));
                    },
                    "couldn't get cahced geometry"},
        FailureCase{"vertexMeshAtOwnResolution",
                    [] {
                        // The mesh is found but is no facet mesh, so the failure comes at the
                        // object's own resolution, before any switch for this node.
                        placed(new DzNode(QStringLiteral("Chair")))
                            ->setObject(meshObject(resolutionElement(1, false, 2, false),
                                                   baseTriangle(),
                                                   vertexOnly(highResolutionQuad())));
                    },
                    "couldn't get facetmesh"},
        FailureCase{"vertexMeshAtBaseResolution",
                    [] {
                        // Here the high-resolution pass succeeds and the base mesh is the wrong
                        // one. The failure comes while the object is switched to base resolution,
                        // so its own levels 1 and 2 have to be put back as well.
                        placed(new DzNode(QStringLiteral("Chair")))
                            ->setObject(meshObject(resolutionElement(1, false, 2, false),
                                                   vertexOnly(baseTriangle()),
                                                   highResolutionQuad()));
                    },
                    "couldn't get facetmesh"},
        FailureCase{"unsupportedProperty",
                    [] {
                        // The object is a usable one, so the string property is the only reason to
                        // fail; float and integer properties are written in the strandHair case.
                        auto *hair = placed(new DzStrandHairNode(QStringLiteral("Hair")));
                        hair->addProperty(new DzStringProperty(QStringLiteral("Style")));
                        hair->setObject(atHighResolution());
                    },
                    "unsupported property type"},
        FailureCase{
            "hostFailsToAllocate",
            [] { placed(new FailingNode(QStringLiteral("Chair")))->setObject(atHighResolution()); },
            "bad_alloc"}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

// A node that arrives after the snapshot has no saved settings, so the export could not put them
// back if it went on and switched it.
TEST_F(ExportScene, ANodeAddedDuringTheExportEndsIt) {
    auto *chair = placed(new DzNode(QStringLiteral("Chair")));
    chair->setObject(
        meshObject(resolutionElement(1, true, 2, true), baseTriangle(), highResolutionQuad()));
    const QStringList before = sceneSettings();
    // Runs in the snapshot's event pass, after the snapshot has walked the scene.
    runInEventPass(
        1, [] { placed(new DzNode(QStringLiteral("Late")))->setObject(atHighResolution()); });
    EXPECT_EQ(exportFailure(), "The scene changed during the export.");
    // Confirms that the late node did arrive; without it the comparisons below would say nothing
    // about it.
    ASSERT_EQ(dzScene->getNumNodes(), 2);
    // The settings are listed in scene order, so the first lines belong to the chair and the rest
    // to the late node.
    EXPECT_EQ(sceneSettings().mid(0, before.size()), before);
    EXPECT_EQ(sceneSettings().mid(before.size()),
              QStringList({"1:Late/resolution/lodlevel = 1", "1:Late/resolution/SubDIALevel = 2"}))
        << "a node the snapshot has not seen is left as it is";
}

// The second of two nodes is deleted in one of the export's event passes: the
// snapshot's, after it has walked the scene (a host's posted deletion can come
// there: Qt 4's X11 dispatcher sends posted events twice in one pass), or the
// one of the first object's switch to base resolution.
struct DeletedNodeCase {
    const char *name;
    // Counted as the recorder shows them for a single object: the first "events" belongs to the
    // snapshot, the second to the switch to base resolution.
    int eventPass; // from 1
};

void PrintTo(const DeletedNodeCase &c, std::ostream *os) {
    *os << c.name;
}

// Adds the parameter to ExportScene, so the test has exportFailure() and the app at hand.
class NodeDeleted : public ExportScene, public ::testing::WithParamInterface<DeletedNodeCase> {};

// The deleted node's settings were saved while it still existed. Neither the walk nor the restore
// may use them afterwards, while the first node still has to get its own back.
TEST_P(NodeDeleted, EndsTheExportWithoutTouchingIt) {
    auto *first = placed(new DzNode(QStringLiteral("First")));
    first->setObject(
        meshObject(resolutionElement(1, true, 2, true), baseTriangle(), highResolutionQuad()));
    placed(new DzNode(QStringLiteral("Second")))->setObject(atHighResolution());
    const QStringList before = sceneSettings();
    // getNode(1) is looked up when the event pass runs, not when the function is handed over, so
    // it takes the second node as the scene then stands.
    runInEventPass(GetParam().eventPass, [] { delete dzScene->getNode(1); });
    EXPECT_EQ(exportFailure(), "The scene changed during the export.");
    ASSERT_EQ(dzScene->getNumNodes(), 1);
    // There are two lines per node, so of the four taken before the export the first two are those
    // of the node that is left.
    EXPECT_EQ(sceneSettings(), before.mid(0, 2));
}

// In pass 1 no object has been switched yet. In pass 2 the first object has been set to base
// resolution, so the restore has real work to do after the deletion.
INSTANTIATE_TEST_SUITE_P(Table, NodeDeleted,
                         ::testing::Values(DeletedNodeCase{"inTheSnapshotsEventPass", 1},
                                           DeletedNodeCase{"inTheSwitchsEventPass", 2}),
                         [](const ::testing::TestParamInfo<DeletedNodeCase> &info) {
                             return info.param.name;
                         });

// The object of node 0 is replaced from a timer during one of the export's
// event passes: the first is the snapshot's, the second the switch to base
// resolution's. The switch and the restore work on the properties saved from
// the object of the snapshot, so the new object's geometry would be written
// as the base.
struct ReplacedObjectCase {
    const char *name;
    // The pass handed to replaceObjectOfNode0InEventPass().
    int eventPass; // from 1
};

void PrintTo(const ReplacedObjectCase &c, std::ostream *os) {
    *os << c.name;
}

// Shares exportFailure() and the device with the other failure tests; the device is needed to show
// what was not written.
class ObjectReplaced : public ExportScene,
                       public ::testing::WithParamInterface<ReplacedObjectCase> {};

// Schedules the replacement and returns; the object changes only when the export reaches that
// event pass. Both meshes of the new object are usable, so an export that failed to notice the
// change would run on and write them.
void replaceObjectOfNode0InEventPass(int pass) {
    runInEventPass(pass, [] {
        dzScene->getNode(0)->setObject(meshObject(resolutionElement(1, false, 2, false),
                                                  highResolutionQuad(), highResolutionQuad()));
    });
}

// The node stays the same and only its object changes, so comparing the list of nodes is not
// enough to notice it.
TEST_P(ObjectReplaced, EndsTheExportAndLeavesTheNewObjectAsItIs) {
    // The old object's levels are 0 and 1, both locked, and differ from the new object's 1 and 2,
    // so the settings read afterwards tell which object they come from.
    placed(new DzNode(QStringLiteral("Chair")))
        ->setObject(meshObject(resolutionElement(0, true, 1, true), baseTriangle(), std::nullopt));
    replaceObjectOfNode0InEventPass(GetParam().eventPass);
    EXPECT_EQ(exportFailure(), "The scene changed during the export.");
    // These are the values the new object was made with. A switch applied to it would show 0, and
    // a restore from the old object would show 0 and 1.
    EXPECT_EQ(sceneSettings(), QStringList({"0:Chair/resolution/lodlevel = 1",
                                            "0:Chair/resolution/SubDIALevel = 2"}))
        << "the new object is not switched";
    // The vertex count comes before the base vertices, so its absence shows that no base geometry
    // was written. The quotes make the search match the whole key and not a part of a longer one.
    EXPECT_FALSE(device.bytes().contains('"' + QByteArray(documentformat::key::numVerts) + '"'));
}

// After pass 1 the object differs before its entry is begun; after pass 2 it changes in the middle
// of the switch, just before the base geometry would be read.
INSTANTIATE_TEST_SUITE_P(Table, ObjectReplaced,
                         ::testing::Values(ReplacedObjectCase{"inTheSnapshotsEventPass", 1},
                                           ReplacedObjectCase{"inTheSwitchsEventPass", 2}),
                         [](const ::testing::TestParamInfo<ReplacedObjectCase> &info) {
                             return info.param.name;
                         });

// What was written before a failure is not taken back, so a caller must not take the device's
// content for a whole document.
TEST_F(ExportScene, AFailureLeavesTheFailingEntrysHeadOnTheDevice) {
    placed(new DzNode(QStringLiteral("Chair")))
        ->setObject(
            meshObject(resolutionElement(1, false, 2, false), baseTriangle(), std::nullopt));
    EXPECT_EQ(exportFailure(), "couldn't get cahced geometry");
    // The bytes end after the head: no closing of the entry and no footer.
    EXPECT_EQ(byteString(device.bytes()), header + withKeyNames(head("Chair")));
}

// A grid whose high-resolution blocks are several composed pieces each: the
// document is the same for every number of composing threads, and the host is
// called on the main thread only.
TEST_F(ExportScene, TheDocumentIsTheSameForEveryNumberOfComposingThreads) {
    // 48 cells of 4 by 4 high-resolution faces give 192 faces and 193 vertices a side: 192 x 192 =
    // 36,864 and 193 x 193 = 37,249. Both are more than two pieces of 16384 records, so the order
    // in which pieces finish can matter.
    GridScene grid;
    grid.cells = 48; // 37,249 HD vertices and UV pairs, 36,864 HD faces
    openSceneText(gridSceneText(grid), QStringLiteral("grid.json"), QString());
    // The counter is not part of the fixture and may already hold calls from earlier tests, so the
    // test compares it with this start value instead of with 0.
    const int offThreadBefore = hostFaults().callsOffMainThread();
    // With 0 threads the pieces are composed in line; this document is the reference for the
    // others.
    setComposingThreads(0);
    exportScene(&device);
    const QByteArray inLine = device.bytes();
    // Stops the test if the scene gave too little, as equal but small or empty documents would
    // prove nothing about the threads.
    ASSERT_GT(inLine.size(), 3 * 1024 * 1024);
    // From a single thread up to more threads than a block here has pieces.
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        setComposingThreads(threads);
        // A new device for each run, so the bytes of one export do not add to those of another.
        // Exporting the same scene again works because each export puts the settings back.
        RecordingDevice ahead;
        exportScene(&ahead);
        // A plain comparison of truth, so that a difference does not make gtest print two
        // documents of several megabytes.
        EXPECT_TRUE(ahead.bytes() == inLine);
    }
    // The number of threads is kept outside the fixture and would otherwise stay at 8 for the
    // tests that run after this one.
    setComposingThreads(-1);
    EXPECT_EQ(hostFaults().callsOffMainThread(), offThreadBefore);
}

} // namespace
