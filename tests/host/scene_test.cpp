// The stand-in host behaves as the plug-in relies on: locked properties refuse
// values, geometry follows a resolution change only after an event pass, and
// the recorder sees every write and pass in order.
#include "dzapp.h"
#include "dzgeometry.h"
#include "dzobject.h"
#include "dzscene.h"

#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

// The first vertex's x serves as a mark: the tests give each mesh its own value and read it back
// with firstX() to tell which geometry the host returned.
MeshData triangle(float x) {
    MeshData mesh;
    mesh.vertices = {{x, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    mesh.facets = {makeFacet({0, 1, 2})};
    return mesh;
}

// gtest builds a new fixture for each test, so each starts with its own DzApp and nothing carries
// over in the recorder.
class HostTest : public ::testing::Test {
protected:
    // An object at high resolution ("lodlevel" 1) with base and high geometry.
    DzObject *addObject(DzIntProperty *&lod, DzIntProperty *&subd) {
        auto *node = new DzNode(QStringLiteral("Body"));
        auto *object = new DzObject(QStringLiteral("BodyShape"));
        auto *resolution = new DzElement(QStringLiteral("Resolution"));
        lod = new DzIntProperty(QStringLiteral("lodlevel"), 1);
        subd = new DzIntProperty(QStringLiteral("SubDIALevel"), 2);
        resolution->addProperty(lod);
        resolution->addProperty(subd);
        object->setResolutionElement(resolution);
        // The base mesh is marked 0 and the high-resolution one 7.
        object->setGeometry(triangle(0), triangle(7));
        node->setObject(object);
        dzScene->addNode(node);
        // Drops the steps recorded during setup, so a test can compare the whole list with only
        // what it did itself.
        app.recorder().clear();
        return object;
    }

    DzApp app;
};

float firstX(const DzVertexMesh *mesh) {
    return mesh->getVerticesPtr()[0].m_x;
}

TEST_F(HostTest, ALockedPropertyRefusesAValue) {
    DzIntProperty *lod;
    DzIntProperty *subd;
    addObject(lod, subd);
    lod->lock(true);
    lod->setValue(0);
    EXPECT_EQ(lod->getValue(), 1);
    lod->lock(false);
    lod->setValue(0);
    EXPECT_EQ(lod->getValue(), 0);
    // The refused write is recorded too, between the two lock changes, and reading a value leaves
    // no step.
    EXPECT_EQ(app.recorder().steps(), QStringList({
                                          "lock Resolution/lodlevel = on",
                                          "value Resolution/lodlevel = 0, refused",
                                          "lock Resolution/lodlevel = off",
                                          "value Resolution/lodlevel = 0",
                                      }));
}

TEST_F(HostTest, GeometryFollowsAResolutionChangeOnlyAfterEventProcessing) {
    DzIntProperty *lod;
    DzIntProperty *subd;
    DzObject *object = addObject(lod, subd);
    // A QPointer becomes null when its object is destroyed, which is how the test can see that the
    // old mesh is gone without touching it.
    QPointer<DzVertexMesh> high = object->getCachedGeometry();
    // ASSERT ends the test here, because firstX() would otherwise go through a null pointer.
    ASSERT_TRUE(high);
    EXPECT_EQ(firstX(high), 7.f);

    lod->setValue(0);
    subd->setValue(0);
    EXPECT_EQ(object->getCachedGeometry(), high.data())
        << "the old geometry stays until events run";
    QCoreApplication::processEvents();
    EXPECT_TRUE(high.isNull()) << "the rebuild destroys the old geometry";
    ASSERT_TRUE(object->getCachedGeometry());
    EXPECT_EQ(firstX(object->getCachedGeometry()), 0.f);
    // Two property changes before one event pass lead to a single rebuild.
    EXPECT_EQ(app.recorder().steps(), QStringList({
                                          "value Resolution/lodlevel = 0",
                                          "value Resolution/SubDIALevel = 0",
                                          "events",
                                          "rebuild BodyShape",
                                      }));
}

// The rebuild belongs to the event pass, not to the posted events: Qt 4's X11
// dispatcher sends those before the pass is announced, Qt 5's after. Sent on
// their own here, as Qt 4 does first, they rebuild nothing; the pass then
// records itself before its rebuild.
TEST_F(HostTest, ARebuildIsRecordedAfterItsEventPassWhateverTheDispatcherSendsFirst) {
    DzIntProperty *lod;
    DzIntProperty *subd;
    DzObject *object = addObject(lod, subd);
    QPointer<DzVertexMesh> high = object->getCachedGeometry();
    lod->setValue(0);
    // Sends what the change has posted without running an event pass. The geometry stays, the
    // rebuild stays pending, and the expected steps show no entry for this call.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(object->getCachedGeometry(), high.data()) << "no rebuild outside an event pass";
    EXPECT_TRUE(object->isRebuildPending());
    QCoreApplication::processEvents();
    EXPECT_FALSE(object->isRebuildPending());
    EXPECT_EQ(app.recorder().steps(), QStringList({
                                          "value Resolution/lodlevel = 0",
                                          "events",
                                          "rebuild BodyShape",
                                      }));
}

// Subdivision happens when the geometry is asked for, at the resolution the
// event pass saw: a restore that nobody reads after costs no subdivision,
// and a later change without an event pass doesn't show.
TEST_F(HostTest, SubdividedGeometryIsComputedOnlyWhenItIsRead) {
    DzIntProperty *lod;
    DzIntProperty *subd;
    DzObject *object = addObject(lod, subd);
    QList<int> levels;
    // Stands in for real subdivision: it notes the level it was asked for and writes that level
    // into the first vertex's x, so the geometry itself shows which level made it.
    object->setGeometryBySubdivision(triangle(3), [&levels](const MeshData &base, int level) {
        levels.append(level);
        MeshData high = base;
        high.vertices[0].m_x = float(level);
        return high;
    });
    EXPECT_EQ(levels, QList<int>({2})) << "a scene as loaded has its geometry at once";
    QPointer<DzVertexMesh> loaded = object->getCachedGeometry();

    lod->setValue(0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(loaded.isNull()) << "the event pass destroys the old geometry";
    // The 3 comes from triangle(3) untouched. The callback isn't run for base resolution, as the
    // unchanged list of levels below confirms.
    EXPECT_EQ(firstX(object->getCachedGeometry()), 3.f) << "base resolution";

    lod->setValue(1);
    subd->setValue(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(levels, QList<int>({2})) << "nothing read the high resolution yet";
    // Set after the event pass and before the first read, so the read must still use level 1.
    subd->setValue(3);
    ASSERT_TRUE(object->getCachedGeometry());
    EXPECT_EQ(firstX(object->getCachedGeometry()), 1.f)
        << "the level of the event pass, not the one set after it";
    // The high resolution was read twice since the last pass but computed once: the second read
    // gets the geometry already made.
    EXPECT_EQ(levels, QList<int>({2, 1}));
}

// A node that adds its name to a list when it is destroyed.
class NotingNode : public DzNode {
public:
    // Keeps a reference to the list and the bare name pointer, so both must outlive the node.
    NotingNode(const char *name, QStringList &destroyed)
        : DzNode(QLatin1String(name)), m_name(name), m_destroyed(destroyed) {}
    ~NotingNode() override { m_destroyed << QLatin1String(m_name); }

private:
    const char *m_name;
    QStringList &m_destroyed;
};

TEST_F(HostTest, ClearingTheSceneDestroysEveryNodeInOrder) {
    QStringList destroyed;
    for (const char *name : {"a", "b", "c"})
        dzScene->addNode(new NotingNode(name, destroyed));
    // Cleared while the list is still in scope, since each node's destructor writes to it.
    dzScene->clear();
    EXPECT_EQ(dzScene->getNumNodes(), 0);
    EXPECT_EQ(destroyed, QStringList({"a", "b", "c"}));
}

// Covers two cases in turn: an object without high-resolution geometry while "lodlevel" is 1, then
// a base mesh that isn't a facet mesh once it is 0.
TEST_F(HostTest, MissingGeometryAndVertexOnlyGeometry) {
    DzIntProperty *lod;
    DzIntProperty *subd;
    DzObject *object = addObject(lod, subd);
    MeshData points = triangle(0);
    points.type = MeshType::Vertex;
    object->setGeometry(points, std::nullopt);
    EXPECT_EQ(object->getCachedGeometry(), nullptr) << "no high-resolution geometry";
    lod->setValue(0);
    QCoreApplication::processEvents();
    ASSERT_TRUE(object->getCachedGeometry());
    // The geometry exists, as the line above asserts, but isn't a DzFacetMesh, so code that casts
    // it must expect null.
    EXPECT_EQ(qobject_cast<DzFacetMesh *>(object->getCachedGeometry()), nullptr);
}

TEST_F(HostTest, ADeletedNodeLeavesTheSceneAndIsNoticed) {
    auto *first = new DzNode(QStringLiteral("first"));
    auto *second = new DzNode(QStringLiteral("second"));
    dzScene->addNode(first);
    dzScene->addNode(second);
    QPointer<DzNode> watched = first;
    // Removing a node also destroys it, so first must not be used after this.
    dzScene->removeNode(first);
    EXPECT_TRUE(watched.isNull());
    ASSERT_EQ(dzScene->getNumNodes(), 1);
    EXPECT_EQ(dzScene->getNode(0), second);
    // The other direction: deleting a node directly takes it out of the scene as well, leaving no
    // dangling entry.
    delete second;
    EXPECT_EQ(dzScene->getNumNodes(), 0);
}

TEST_F(HostTest, AFigureIsItsOwnSkeletonAndListsItsBones) {
    auto *figure = new DzSkeleton(QStringLiteral("Genesis"));
    figure->addBone(new DzBone(QStringLiteral("hip")));
    figure->addBone(new DzBone(QStringLiteral("abdomen")));
    QList<DzBone *> bones;
    // Goes through getSkeleton() on purpose: the figure must answer with itself for its own bones
    // to be listed, here in the order they were added.
    figure->getSkeleton()->getAllBones(bones);
    ASSERT_EQ(bones.size(), 2);
    EXPECT_EQ(bones[1]->getName(), QStringLiteral("abdomen"));
    EXPECT_EQ(bones[1]->getSkeleton(), figure);
    EXPECT_EQ(figure->className(), QStringLiteral("DzSkeleton"));
    EXPECT_EQ(DzStrandHairNode().className(), QStringLiteral("DzStrandHairNode"));
    // The figure was never added to the scene, so the test has to delete it itself.
    delete figure;
}

} // namespace
