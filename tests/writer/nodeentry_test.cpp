// What the export makes of each kind of node: the one decision the walk, the
// command line's left-out line and its size estimate share.
#include "writer/nodeentry.h"

#include "support/testscenes.h"

#include "dznode.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// None leaves the node without any object, whereas WithoutResolution gives it an object that has a
// mesh but a null resolution element. The two lead to different entries, so they cannot be merged.
enum class ObjectKind { None, WithResolution, WithoutResolution };

// makeNode has to return a new node on each call, because the test deletes the one it gets.
struct NodeCase {
    const char *name;
    std::function<DzNode *()> makeNode;
    ObjectKind object;
    NodeEntry expected;
};

void PrintTo(const NodeCase &c, std::ostream *out) {
    *out << c.name;
}

// Makes an element with both level properties at 0. For WithoutResolution the test passes a null
// pointer in its place.
DzElement *resolution() {
    auto *element = new DzElement(QStringLiteral("Resolution"));
    element->addProperty(new DzIntProperty(QStringLiteral("lodlevel"), 0));
    element->addProperty(new DzIntProperty(QStringLiteral("SubDIALevel"), 0));
    return element;
}

class NodeEntryTest : public ::testing::TestWithParam<NodeCase> {};

// Checks decideNode and nodeEntry on the same node, so the two cannot drift apart. The decision
// must also hand back the node's object even when the entry leaves it out, and null when there is
// none.
TEST_P(NodeEntryTest, IsDecidedFromTheNodesKindAndItsObject) {
    const NodeCase &c = GetParam();
    DzNode *node = c.makeNode();
    DzObject *object = nullptr;
    if (c.object != ObjectKind::None) {
        object = meshObject(c.object == ObjectKind::WithResolution ? resolution() : nullptr,
                            baseTriangle(), std::nullopt);
        node->setObject(object);
    }
    // The checks below are EXPECT and not ASSERT, so a mismatch still reaches the delete at the
    // end.
    const NodeDecision decision = decideNode(node);
    EXPECT_EQ(decision.entry, c.expected);
    EXPECT_EQ(decision.object, object);
    EXPECT_EQ(nodeEntry(node), c.expected);
    delete node;
}

DzNode *plainNode() {
    return new DzNode(QStringLiteral("Chair"));
}
DzNode *skeleton() {
    return new DzSkeleton(QStringLiteral("Genesis"));
}
DzNode *strandHair() {
    return new DzStrandHairNode(QStringLiteral("Ponytail"));
}
DzNode *geometryShell() {
    return new DzGeometryShellNode(QStringLiteral("Shell"));
}

// A missing object is decided by kind: a skeleton is still a figure, other nodes tested give
// Nothing. A missing resolution element then outranks strand hair and shell, but a skeleton stays
// a figure and loses only its mesh.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NodeEntryTest,
    ::testing::Values(
        NodeCase{"NodeWithoutObject", plainNode, ObjectKind::None, NodeEntry::Nothing},
        NodeCase{"Object", plainNode, ObjectKind::WithResolution, NodeEntry::Object},
        NodeCase{"ObjectWithoutResolution", plainNode, ObjectKind::WithoutResolution,
                 NodeEntry::LeftOutWithoutResolution},
        NodeCase{"StrandHair", strandHair, ObjectKind::WithResolution, NodeEntry::StrandHair},
        NodeCase{"StrandHairWithoutResolution", strandHair, ObjectKind::WithoutResolution,
                 NodeEntry::LeftOutWithoutResolution},
        NodeCase{"StrandHairWithoutObject", strandHair, ObjectKind::None, NodeEntry::Nothing},
        NodeCase{"GeometryShell", geometryShell, ObjectKind::WithResolution,
                 NodeEntry::LeftOutGeometryShell},
        // Without a resolution element the shell is left out for that first.
        NodeCase{"GeometryShellWithoutResolution", geometryShell, ObjectKind::WithoutResolution,
                 NodeEntry::LeftOutWithoutResolution},
        NodeCase{"Figure", skeleton, ObjectKind::WithResolution, NodeEntry::Figure},
        NodeCase{"FigureWithoutObject", skeleton, ObjectKind::None, NodeEntry::FigureWithoutObject},
        NodeCase{"FigureWithoutResolution", skeleton, ObjectKind::WithoutResolution,
                 NodeEntry::FigureMeshLeftOut}),
    [](const auto &info) { return std::string(info.param.name); });

// This plain TEST can share the fixture's name because the parameterised suite is registered as
// Kinds/NodeEntryTest.
TEST(NodeEntryTest, OnlyEntriesWithAnObjectPartHaveGeometry) {
    for (const NodeEntry entry : {NodeEntry::Object, NodeEntry::StrandHair, NodeEntry::Figure})
        EXPECT_TRUE(entryHasGeometry(entry));
    for (const NodeEntry entry :
         {NodeEntry::Nothing, NodeEntry::FigureWithoutObject, NodeEntry::FigureMeshLeftOut,
          NodeEntry::LeftOutGeometryShell, NodeEntry::LeftOutWithoutResolution})
        EXPECT_FALSE(entryHasGeometry(entry));
    // Being a figure and having geometry are separate questions: of these three entries only
    // Figure answers yes to both. Each pair of loops covers all eight entries used in the table,
    // so a new entry belongs in one loop of each pair.
    for (const NodeEntry entry :
         {NodeEntry::Figure, NodeEntry::FigureWithoutObject, NodeEntry::FigureMeshLeftOut})
        EXPECT_TRUE(entryIsFigure(entry));
    for (const NodeEntry entry :
         {NodeEntry::Nothing, NodeEntry::Object, NodeEntry::StrandHair,
          NodeEntry::LeftOutGeometryShell, NodeEntry::LeftOutWithoutResolution})
        EXPECT_FALSE(entryIsFigure(entry));
}

} // namespace
