// The snapshot of every node's settings and their restore: the exact order of
// writes and event passes, settings that share a label, a scene that changed
// in between, and a snapshot that failed halfway.
#include "resolution/settings.h"
#include "resolution/snapshot.h"

#include "resolutionscene.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <new>

namespace {

// Checks what a snapshot writes while it saves, and what a restore writes back, by comparing
// recorded steps and the scene's settings before and after. The snapshot works through the scene
// node by node, clearing locks and setting "Interactive Update" to 1, and ends with an event pass;
// the restore first puts back the modifier properties of the saved nodes, then their resolution
// properties, then makes one event pass. The saved settings carry the state between the two calls,
// so the later tests disturb that link: they change the scene in between, or make a host call
// throw so that the settings are only partly filled.
class SnapshotTest : public ResolutionTest {
protected:
    // "lodlevel" 1 locked, "SubDIALevel" 2 unlocked, "Interactive Update" 0 locked.
    DzNode *addBody() {
        return addObjectNode(QStringLiteral("Body"),
                             resolution(QStringLiteral("Res"), 1, true, 2, false),
                             {interactiveModifier(QStringLiteral("Smooth"), 0, true)});
    }
};

// The restore of the node from addBody(). Modifier settings come before resolution settings, each
// value comes before its lock, and a lock is written even when it was off, as for "SubDIALevel".
// The single event pass comes last and brings the rebuild.
const QStringList bodyRestore = {
    "value Smooth/update = 0",
    "lock Smooth/update = on",
    "value Res/lodlevel = 1",
    "lock Res/lodlevel = on",
    "value Res/SubDIALevel = 2",
    "lock Res/SubDIALevel = off",
    "events",
    "rebuild BodyShape",
};

TEST_F(SnapshotTest, SavesUnlocksAndRestoresEachValueBeforeItsLock) {
    DzNode *body = addBody();
    // Includes the locks, so comparing against it at the end proves that they came back as well as
    // the values.
    const QStringList before = sceneSettings();
    SavedSettings settings;

    // "SubDIALevel" gets its lock cleared although it was never locked. "Interactive Update" must
    // be unlocked before it is set to 1, as the host would refuse the write otherwise. No
    // resolution value is written, and no rebuild follows.
    snapshotSettings(settings);
    EXPECT_EQ(takeSteps(), QStringList({
                               "lock Res/lodlevel = off",
                               "lock Res/SubDIALevel = off",
                               "lock Smooth/update = off",
                               "value Smooth/update = 1",
                               "events",
                           }));
    EXPECT_EQ(sceneSettings(), QStringList({
                                   "0:Body/resolution/lodlevel = 1",
                                   "0:Body/resolution/SubDIALevel = 2",
                                   "0:Body/modifier0/update = 1",
                               }));
    // The record keeps the state from before the unlocking: "lodlevel" is now unlocked in the
    // scene but still saved as locked.
    const NodeSettings *setting = settings.find(body);
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(setting->lodLevel, 1);
    EXPECT_TRUE(setting->lodLevelLocked);
    EXPECT_EQ(setting->subdLevel, 2);
    EXPECT_FALSE(setting->subdLevelLocked);

    restoreSettings(settings);
    EXPECT_EQ(takeSteps(), bodyRestore);
    EXPECT_EQ(sceneSettings(), before);
}

TEST_F(SnapshotTest, RestoringTwiceWritesTheSameAgain) {
    addBody();
    const QStringList before = sceneSettings();
    SavedSettings settings;
    snapshotSettings(settings);
    restoreSettings(settings);
    // Drops the steps of the snapshot and the first restore, leaving only the second restore to
    // compare.
    takeSteps();

    // The locks are back on, so the host refuses the values it already has.
    restoreSettings(settings);
    EXPECT_EQ(takeSteps(), QStringList({
                               "value Smooth/update = 0, refused",
                               "lock Smooth/update = on",
                               "value Res/lodlevel = 1, refused",
                               "lock Res/lodlevel = on",
                               "value Res/SubDIALevel = 2",
                               "lock Res/SubDIALevel = off",
                               "events",
                               "rebuild BodyShape",
                           }));
    // The refused writes do no harm, because the first restore already put the same values in
    // place. "SubDIALevel" was unlocked, so its write went through and caused the rebuild.
    EXPECT_EQ(sceneSettings(), before);
}

TEST_F(SnapshotTest, AnEmptySceneGetsOneEventPassEach) {
    // The scene does hold a node, but one without an object, which the snapshot passes over. Both
    // calls still make their event pass.
    addToScene(new DzNode(QStringLiteral("Null")));
    SavedSettings settings;
    snapshotSettings(settings);
    EXPECT_EQ(takeSteps(), QStringList({"events"}));
    EXPECT_EQ(settings.find(dzScene->getNode(0)), nullptr) << "a node without object has no record";
    EXPECT_TRUE(settings.records().empty());
    restoreSettings(settings);
    EXPECT_EQ(takeSteps(), QStringList({"events"}));
}

TEST_F(SnapshotTest, ASecondSnapshotStartsFromAnEmptyMap) {
    addBody();
    SavedSettings settings;
    snapshotSettings(settings);
    // Now the locks are clear and "Interactive Update" is 1: that is what the
    // second snapshot sees, and all it may put back.
    snapshotSettings(settings);
    // Still one record for the one node, so the second snapshot replaced the first result instead
    // of adding to it.
    ASSERT_EQ(settings.records().size(), 1u);
    takeSteps();
    restoreSettings(settings);
    // The original 0 and the two locks that were on are gone for good: "Interactive Update" goes
    // back to 1 and all locks to off. A caller who needs the original state must restore before
    // taking another snapshot into the same settings.
    EXPECT_EQ(takeSteps(), QStringList({
                               "value Smooth/update = 1",
                               "lock Smooth/update = off",
                               "value Res/lodlevel = 1",
                               "lock Res/lodlevel = off",
                               "value Res/SubDIALevel = 2",
                               "lock Res/SubDIALevel = off",
                               "events",
                               "rebuild BodyShape",
                           }));
}

TEST_F(SnapshotTest, OnlyIntegerPropertiesLabelledExactlyInteractiveUpdateAreTouched) {
    // Has the right label but the wrong type, so it must be skipped.
    auto *floatUpdate = new DzFloatProperty(QStringLiteral("float"), 0, true);
    floatUpdate->setLabel(QStringLiteral("Interactive Update"));
    // Of the four properties only "byLabel" qualifies. "lower" differs in the case of its label,
    // and the second one carries the text as its name while its label says something else. All of
    // them are locked, so touching a wrong one would add a step.
    addObjectNode(QStringLiteral("Body"), nullptr,
                  {withProperties(new DzModifier(QStringLiteral("Smooth")),
                                  {intProperty(QStringLiteral("lower"), 0, true,
                                               QStringLiteral("interactive update")),
                                   intProperty(QStringLiteral("Interactive Update"), 0, true,
                                               QStringLiteral("Live Update")),
                                   floatUpdate,
                                   intProperty(QStringLiteral("byLabel"), 0, true,
                                               QStringLiteral("Interactive Update"))})});
    const QStringList before = sceneSettings();
    takeSteps();
    SavedSettings settings;
    snapshotSettings(settings);
    EXPECT_EQ(takeSteps(), QStringList({
                               "lock Smooth/byLabel = off",
                               "value Smooth/byLabel = 1",
                               "events",
                           }));
    restoreSettings(settings);
    // No rebuild follows the event pass here, as only a modifier property was written and the
    // object has no resolution element.
    EXPECT_EQ(takeSteps(), QStringList({
                               "value Smooth/byLabel = 0",
                               "lock Smooth/byLabel = on",
                               "events",
                           }));
    EXPECT_EQ(sceneSettings(), before);
}

TEST_F(SnapshotTest, NodesModifiersAndPropertiesThatShareALabelEachGetTheirOwnSettingsBack) {
    // Labels repeat on three levels: two nodes "Body", two modifiers "Smooth" on the first node,
    // and two "Interactive Update" properties on the second of those modifiers. Settings stored by
    // label would overwrite each other. Only the element labels and property names differ, so that
    // the recorded steps can be told apart.
    DzNode *first = addObjectNode(
        QStringLiteral("Body"), resolution(QStringLiteral("FirstRes"), 1, true, 2, false),
        {interactiveModifier(QStringLiteral("Smooth"), 0, true),
         withProperties(
             new DzModifier(QStringLiteral("Smooth")),
             {intProperty(QStringLiteral("a"), 1, false, QStringLiteral("Interactive Update")),
              intProperty(QStringLiteral("b"), 0, true, QStringLiteral("Interactive Update"))})});
    DzNode *second = addObjectNode(QStringLiteral("Body"),
                                   resolution(QStringLiteral("SecondRes"), 0, false, 3, true),
                                   {interactiveModifier(QStringLiteral("Morph"), 1, false)});
    const QStringList before = sceneSettings();
    SavedSettings settings;
    snapshotSettings(settings);
    ASSERT_NE(settings.find(first), nullptr);
    ASSERT_NE(settings.find(second), nullptr);
    // The two records differ although the labels match, so the lookup goes by the node itself.
    EXPECT_EQ(settings.find(first)->lodLevel, 1);
    EXPECT_EQ(settings.find(second)->lodLevel, 0);
    EXPECT_EQ(settings.find(second)->subdLevel, 3);
    takeSteps();

    restoreSettings(settings);
    // The restore runs over the modifiers of both nodes before it writes the first resolution
    // value. The two rebuild lines look alike because both objects are labelled "BodyShape"; there
    // is one for each object.
    EXPECT_EQ(takeSteps(), QStringList({
                               "value Smooth/update = 0",
                               "lock Smooth/update = on",
                               "value Smooth/a = 1",
                               "lock Smooth/a = off",
                               "value Smooth/b = 0",
                               "lock Smooth/b = on",
                               "value Morph/update = 1",
                               "lock Morph/update = off",
                               "value FirstRes/lodlevel = 1",
                               "lock FirstRes/lodlevel = on",
                               "value FirstRes/SubDIALevel = 2",
                               "lock FirstRes/SubDIALevel = off",
                               "value SecondRes/lodlevel = 0",
                               "lock SecondRes/lodlevel = off",
                               "value SecondRes/SubDIALevel = 3",
                               "lock SecondRes/SubDIALevel = on",
                               "events",
                               "rebuild BodyShape",
                               "rebuild BodyShape",
                           }));
    EXPECT_EQ(sceneSettings(), before);
}

// A node that always lives at the same address, as a new node may live where
// a deleted one was.
class ReusedAddressNode : public DzNode {
public:
    using DzNode::DzNode;
    // Hands out the one static slot, so only one such node can exist at a time. A second
    // allocation while the first node lives throws, as does a derived class that needs more room
    // than DzNode.
    static void *operator new(std::size_t size) {
        if (size > sizeof(slot) || occupied)
            throw std::bad_alloc();
        occupied = true;
        return slot;
    }
    // Returns no memory and only marks the slot as free, so the next new yields the same address.
    // A delete through a DzNode pointer gets here only by way of a virtual destructor.
    static void operator delete(void *) { occupied = false; }

private:
    // Sized for DzNode, which is enough as long as ReusedAddressNode adds no data members of its
    // own. The alignment suits any type without extended alignment.
    alignas(std::max_align_t) static inline unsigned char slot[sizeof(DzNode)];
    // Shared by all tests in the process: a node left alive by one test would make the next
    // allocation throw.
    static inline bool occupied = false;
};

// Nodes A and B, saved; the change comes between the snapshot and the restore.
struct SceneChangeCase {
    const char *name;
    // Receives node A, which it may delete; B can be reached through the scene.
    std::function<void(DzNode *a)> change;
    // The node looked up after the change, by label, and whether it has a record.
    const char *lookUp;
    // False for a node that came after the snapshot, even if it lives where a saved node used to
    // be.
    bool found;
    // The complete list of steps expected from the restore, including the event pass and the
    // rebuilds.
    QStringList restore;
};

// Takes up the single slot, so the previous such node must be deleted before the next call. The
// label also prefixes the element and modifier labels: "C" gives "CRes" and "CSmooth", which keeps
// its steps distinct from those of A.
DzNode *addNodeA(const QString &label = QStringLiteral("A")) {
    return addObjectNode(new ReusedAddressNode(label),
                         resolution(label + QStringLiteral("Res"), 1, true, 2, false),
                         {interactiveModifier(label + QStringLiteral("Smooth"), 0, true)});
}

// Returns the first match in scene order, or null if no node has the label.
DzNode *nodeLabelled(const char *label) {
    for (int i = 0; i < dzScene->getNumNodes(); ++i)
        if (dzScene->getNode(i)->getLabel() == QLatin1String(label))
            return dzScene->getNode(i);
    return nullptr;
}

// The first two entries belong to the modifier and the other four to the resolution element. The
// cases split the list there, as [0] and [1] against mid(2), because the modifier steps of B come
// between the two groups.
const QStringList restoreA = {
    "value ASmooth/update = 0", "lock ASmooth/update = on",   "value ARes/lodlevel = 1",
    "lock ARes/lodlevel = on",  "value ARes/SubDIALevel = 2", "lock ARes/SubDIALevel = off",
};
// B is set up the other way round from A: its update is 1 and unlocked, "lodlevel" is 0 and
// unlocked, "SubDIALevel" is 3 and locked. Settings mixed up between the nodes would therefore
// show.
const QStringList restoreBModifier = {"value BSmooth/update = 1", "lock BSmooth/update = off"};
const QStringList restoreBObject = {
    "value BRes/lodlevel = 0",
    "lock BRes/lodlevel = off",
    "value BRes/SubDIALevel = 3",
    "lock BRes/SubDIALevel = on",
};

// Joins the parts in the given order, which matters because the steps are compared as an exact
// sequence.
QStringList concat(std::initializer_list<QStringList> parts) {
    QStringList all;
    for (const QStringList &part : parts)
        all += part;
    return all;
}

void PrintTo(const SceneChangeCase &c, std::ostream *os) {
    *os << c.name;
}

class SceneChangeTest : public ResolutionTest,
                        public ::testing::WithParamInterface<SceneChangeCase> {};

TEST_P(SceneChangeTest, TheRestoreWritesBackWhatWasSavedForTheNodesStillThere) {
    const SceneChangeCase &c = GetParam();
    DzNode *a = addNodeA();
    addObjectNode(QStringLiteral("B"), resolution(QStringLiteral("BRes"), 0, false, 3, true),
                  {interactiveModifier(QStringLiteral("BSmooth"), 1, false)});
    SavedSettings settings;
    snapshotSettings(settings);
    // From here on the pointer to A may dangle, so the test finds its node again by label instead
    // of using it.
    c.change(a);
    const DzNode *looked = nodeLabelled(c.lookUp);
    ASSERT_NE(looked, nullptr);
    // Checked before the restore, on the node that is in the scene now.
    EXPECT_EQ(settings.find(looked) != nullptr, c.found);
    // Removes the steps of the snapshot and of any the change itself caused.
    takeSteps();

    // A deleted node must be left out without touching its memory, while the remaining nodes still
    // get all their settings back.
    EXPECT_NO_THROW(restoreSettings(settings));
    EXPECT_EQ(takeSteps(), c.restore);
}

// Adding a node leaves the steps for A and B as they are, and so does a new label, since records
// do not depend on it. Deleting A, or giving it another object, removes the steps for A and its
// rebuild but none for B.
INSTANTIATE_TEST_SUITE_P(
    Scenes, SceneChangeTest,
    ::testing::Values(
        SceneChangeCase{"NodeAdded",
                        [](DzNode *) {
                            // C starts locked and with update at 0. Nothing was saved for it, so
                            // no step for C may appear in the restore.
                            addObjectNode(
                                QStringLiteral("C"),
                                resolution(QStringLiteral("CRes"), 1, true, 2, true),
                                {interactiveModifier(QStringLiteral("CSmooth"), 0, true)});
                        },
                        "C", false,
                        concat({QStringList{restoreA[0], restoreA[1]},
                                restoreBModifier,
                                restoreA.mid(2),
                                restoreBObject,
                                {"events", "rebuild AShape", "rebuild BShape"}})},
        SceneChangeCase{"NodeDeleted", [](DzNode *a) { dzScene->removeNode(a); }, "B", true,
                        concat({restoreBModifier, restoreBObject, {"events", "rebuild BShape"}})},
        SceneChangeCase{"NodeRelabelled", [](DzNode *a) { a->setLabel(QStringLiteral("Renamed")); },
                        "Renamed", true,
                        concat({QStringList{restoreA[0], restoreA[1]},
                                restoreBModifier,
                                restoreA.mid(2),
                                restoreBObject,
                                {"events", "rebuild AShape", "rebuild BShape"}})},
        SceneChangeCase{
            "NewNodeWhereADeletedOneWas",
            [](DzNode *a) {
                // Kept as a plain address, since the node is gone after removeNode() and only the
                // number is compared.
                const void *address = a;
                dzScene->removeNode(a);
                // Proves that the new node really took the old place; without that the case would
                // test no more than a deletion. The record saved for A must not be applied to C
                // despite the equal address. A failure here leaves only the lambda, not the test.
                ASSERT_EQ(static_cast<const void *>(addNodeA(QStringLiteral("C"))), address);
            },
            "C", false, concat({restoreBModifier, restoreBObject, {"events", "rebuild BShape"}})},
        SceneChangeCase{
            "ObjectReplaced",
            [](DzNode *a) {
                // The node keeps its record, so the lookup still succeeds, but the saved settings
                // belong to the former object. The new one must receive none of them, which is why
                // no "NewRes" or "NewSmooth" step is expected.
                auto *object = new DzObject(QStringLiteral("NewShape"));
                object->setResolutionElement(
                    resolution(QStringLiteral("NewRes"), 1, true, 2, true));
                object->addModifier(interactiveModifier(QStringLiteral("NewSmooth"), 0, true));
                a->setObject(object);
            },
            "A", true, concat({restoreBModifier, restoreBObject, {"events", "rebuild BShape"}})}),
    [](const ::testing::TestParamInfo<SceneChangeCase> &info) {
        return std::string(info.param.name);
    });

// An integer property whose reads or writes fail, as a host call can with
// std::bad_alloc.
class FailingIntProperty : public DzIntProperty {
public:
    using DzIntProperty::DzIntProperty;
    // Selects the one call that throws. It starts at None so that scenes can be built and read
    // normally, and a test turns it on just for the snapshot.
    enum Failure { None, LockRead, ValueRead, LockWrite, ValueWrite } failure = None;
    bool isLocked() const override {
        // Each override throws before it reaches the base class, so a failed call changes nothing
        // and records no step.
        if (failure == LockRead)
            throw std::bad_alloc();
        return DzIntProperty::isLocked();
    }
    int getValue() const override {
        if (failure == ValueRead)
            throw std::bad_alloc();
        return DzIntProperty::getValue();
    }
    void lock(bool locked) override {
        if (failure == LockWrite)
            throw std::bad_alloc();
        DzIntProperty::lock(locked);
    }
    void setValue(int value) override {
        if (failure == ValueWrite)
            throw std::bad_alloc();
        DzIntProperty::setValue(value);
    }
};

struct FailedSnapshotCase {
    const char *name;
    // The failing property: its element's label and its name.
    const char *element;
    const char *property;
    // The call on that property that throws during the snapshot.
    FailingIntProperty::Failure failure;
    // The steps made before the exception. The event pass is absent from these lists, because the
    // exception leaves the snapshot before it gets there.
    QStringList snapshot;
    // The steps that undo the partial snapshot, followed by the event pass that a restore makes in
    // any case.
    QStringList restore;
};

void PrintTo(const FailedSnapshotCase &c, std::ostream *os) {
    *os << c.name;
}

class FailedSnapshotTest : public ResolutionTest,
                           public ::testing::WithParamInterface<FailedSnapshotCase> {
protected:
    // A node with "lodlevel" lodLevel, "SubDIALevel" lodLevel + 1 and a modifier
    // with two "Interactive Update" properties at 0, every property locked.
    void addNode(const QString &label, int lodLevel) {
        // Creates a locked property and also notes it in the list, so that the test can later pick
        // the one that should fail.
        auto failing = [&](const QString &name, const QString &propertyLabel, int value) {
            auto *property = new FailingIntProperty(name, value, true);
            property->setLabel(propertyLabel);
            properties.append(property);
            return property;
        };
        const QString update = QStringLiteral("Interactive Update");
        // The order in which the properties enter the list is not fixed, as C++ leaves the
        // evaluation order of the arguments open. The test therefore searches by label and name
        // and not by index.
        addObjectNode(label,
                      withProperties(new DzElement(label + QStringLiteral("Res")),
                                     {failing(QStringLiteral("lodlevel"),
                                              QStringLiteral("lodlevel"), lodLevel),
                                      failing(QStringLiteral("SubDIALevel"),
                                              QStringLiteral("SubDIALevel"), lodLevel + 1)}),
                      {withProperties(new DzModifier(label + QStringLiteral("Smooth")),
                                      {failing(QStringLiteral("first"), update, 0),
                                       failing(QStringLiteral("second"), update, 0)})});
    }

    // Plain pointers for lookup; the elements and modifiers own the properties.
    QList<FailingIntProperty *> properties;
};

TEST_P(FailedSnapshotTest, TheRestoreWritesBackExactlyWhatWasSaved) {
    const FailedSnapshotCase &c = GetParam();
    addNode(QStringLiteral("A"), 1);
    addNode(QStringLiteral("B"), 2);
    const QStringList before = sceneSettings();
    // Element label and property name together identify one property, for example "BRes" and
    // "SubDIALevel". The check after the loop catches a misspelt case.
    FailingIntProperty *failing = nullptr;
    for (FailingIntProperty *property : properties)
        if (property->getOwner()->getLabel() == QLatin1String(c.element) &&
            property->getName() == QLatin1String(c.property))
            failing = property;
    ASSERT_NE(failing, nullptr);
    takeSteps();

    SavedSettings settings;
    // Switched on only after the scene settings were read, since that reading would otherwise run
    // into the same failure.
    failing->failure = c.failure;
    EXPECT_THROW(snapshotSettings(settings), std::bad_alloc);
    // Switched off again before the restore, which writes to this property in some cases, and
    // before the final reading of the scene.
    failing->failure = FailingIntProperty::None;
    EXPECT_EQ(takeSteps(), c.snapshot);

    restoreSettings(settings);
    EXPECT_EQ(takeSteps(), c.restore);
    // Properties the snapshot never reached are still in their first state, and the others were
    // written back, so the whole scene must match again.
    EXPECT_EQ(sceneSettings(), before);
}

// A setting is saved before it is changed. When clearing the lock of "lodlevel" fails, the value 1
// and the lock are already stored, so the restore writes them; the value is refused because the
// lock never came off, and no rebuild follows. When reading its value fails, nothing is stored and
// only the event pass remains. In the first case A is complete and B has only "lodlevel" saved, so
// the restore writes 2 and its lock for B and leaves the other B properties alone.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailedSnapshotTest,
    ::testing::Values(FailedSnapshotCase{"SubdivisionLockOfTheSecondNode",
                                         "BRes",
                                         "SubDIALevel",
                                         FailingIntProperty::LockRead,
                                         {
                                             "lock ARes/lodlevel = off",
                                             "lock ARes/SubDIALevel = off",
                                             "lock ASmooth/first = off",
                                             "value ASmooth/first = 1",
                                             "lock ASmooth/second = off",
                                             "value ASmooth/second = 1",
                                             "lock BRes/lodlevel = off",
                                         },
                                         {
                                             "value ASmooth/first = 0",
                                             "lock ASmooth/first = on",
                                             "value ASmooth/second = 0",
                                             "lock ASmooth/second = on",
                                             "value ARes/lodlevel = 1",
                                             "lock ARes/lodlevel = on",
                                             "value ARes/SubDIALevel = 2",
                                             "lock ARes/SubDIALevel = on",
                                             "value BRes/lodlevel = 2",
                                             "lock BRes/lodlevel = on",
                                             "events",
                                             "rebuild AShape",
                                             "rebuild BShape",
                                         }},
                      FailedSnapshotCase{"SecondInteractiveUpdateValueOfTheFirstNode",
                                         "ASmooth",
                                         "second",
                                         FailingIntProperty::ValueRead,
                                         {
                                             "lock ARes/lodlevel = off",
                                             "lock ARes/SubDIALevel = off",
                                             "lock ASmooth/first = off",
                                             "value ASmooth/first = 1",
                                         },
                                         {
                                             "value ASmooth/first = 0",
                                             "lock ASmooth/first = on",
                                             "value ARes/lodlevel = 1",
                                             "lock ARes/lodlevel = on",
                                             "value ARes/SubDIALevel = 2",
                                             "lock ARes/SubDIALevel = on",
                                             "events",
                                             "rebuild AShape",
                                         }},
                      FailedSnapshotCase{"LodLevelUnlockOfTheFirstNode",
                                         "ARes",
                                         "lodlevel",
                                         FailingIntProperty::LockWrite,
                                         {},
                                         {
                                             "value ARes/lodlevel = 1, refused",
                                             "lock ARes/lodlevel = on",
                                             "events",
                                         }},
                      FailedSnapshotCase{"InteractiveUpdateSetToOneOfTheFirstNode",
                                         "ASmooth",
                                         "first",
                                         FailingIntProperty::ValueWrite,
                                         {
                                             "lock ARes/lodlevel = off",
                                             "lock ARes/SubDIALevel = off",
                                             "lock ASmooth/first = off",
                                         },
                                         {
                                             "value ASmooth/first = 0",
                                             "lock ASmooth/first = on",
                                             "value ARes/lodlevel = 1",
                                             "lock ARes/lodlevel = on",
                                             "value ARes/SubDIALevel = 2",
                                             "lock ARes/SubDIALevel = on",
                                             "events",
                                             "rebuild AShape",
                                         }},
                      FailedSnapshotCase{"LodLevelValueOfTheFirstNode",
                                         "ARes",
                                         "lodlevel",
                                         FailingIntProperty::ValueRead,
                                         {},
                                         {"events"}}),
    [](const ::testing::TestParamInfo<FailedSnapshotCase> &info) {
        // The case name becomes part of the test name, so it must be unique and free of spaces and
        // punctuation.
        return std::string(info.param.name);
    });

} // namespace
