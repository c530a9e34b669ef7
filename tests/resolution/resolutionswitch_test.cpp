// Switching an object to base resolution and back: the order of lock and value
// writes, the event passes, and objects that lack a resolution property.
#include "resolution/resolutionswitch.h"
#include "resolution/settings.h"
#include "resolution/snapshot.h"

#include "resolutionscene.h"

#include <gtest/gtest.h>

namespace {

// Runs the switch and the two resolution restores against a recording host and compares the exact
// list of writes. Apart from the lookup test, the tests build a scene, let a snapshot fill the
// saved records, and call takeSteps() so that the next list holds only the steps of the call under
// test. The saved record links the calls: the switch overwrites the properties, and the restores
// take the old numbers from the record found for the node. The parameterized test sends objects
// with incomplete resolution elements down the same path and expects no writes.
class ResolutionSwitchTest : public ResolutionTest {};

TEST_F(ResolutionSwitchTest, FindIntPropertyWritesItsResultOnlyWhenThereIsAResolutionElement) {
    DzIntProperty *const untouched = intProperty(QStringLiteral("sentinel"), 0, false);
    // The result starts at a property outside the scene, so an untouched result can be told from
    // one that was set to null.
    DzIntProperty *found = untouched;

    const DzNode *bare = addObjectNode(QStringLiteral("Bare"), nullptr);
    EXPECT_FALSE(findIntProperty(bare->getObject(), QStringLiteral("lodlevel"), found));
    EXPECT_EQ(found, untouched);

    // The element holds an integer and a float property, so the lookups below have to tell type as
    // well as name apart.
    DzElement *element = withProperties(new DzElement(QStringLiteral("Res")),
                                        {intProperty(QStringLiteral("SubDIALevel"), 2, false),
                                         new DzFloatProperty(QStringLiteral("lodlevel"), 1)});
    const DzNode *node = addObjectNode(QStringLiteral("Body"), element);
    EXPECT_TRUE(findIntProperty(node->getObject(), QStringLiteral("SubDIALevel"), found));
    EXPECT_EQ(found, intPropertyOf(element, "SubDIALevel"));
    // Reset before each failing lookup, so that the null can only come from that lookup. An
    // element without a match gives null, while an object without an element leaves the result
    // alone.
    found = untouched;
    EXPECT_FALSE(findIntProperty(node->getObject(), QStringLiteral("lodlevel"), found))
        << "a float property is no integer property";
    EXPECT_EQ(found, nullptr);
    found = untouched;
    EXPECT_FALSE(findIntProperty(node->getObject(), QStringLiteral("subdialevel"), found))
        << "names match exactly";
    EXPECT_EQ(found, nullptr);
    // No element took ownership of this property, so the test frees it. The checks above are all
    // EXPECT, which lets a failing run reach this line too.
    delete untouched;
}

TEST_F(ResolutionSwitchTest, SwitchesToBaseResolutionAndPutsTheValuesBack) {
    DzElement *element = resolution(QStringLiteral("Res"), 1, true, 2, false);
    DzNode *node = addObjectNode(QStringLiteral("Body"), element);
    SavedSettings settings;
    snapshotSettings(settings);
    takeSteps();

    // The snapshot has already cleared both locks, yet the switch writes each lock again ahead of
    // its value: the host refuses values on a locked property. Both value writes share one event
    // pass and one rebuild.
    switchToBaseResolution(*settings.find(node));
    EXPECT_EQ(takeSteps(), QStringList({
                               "lock Res/SubDIALevel = off",
                               "value Res/SubDIALevel = 0",
                               "lock Res/lodlevel = off",
                               "value Res/lodlevel = 0",
                               "events",
                               "rebuild BodyShape",
                           }));
    EXPECT_EQ(sceneSettings(), QStringList({
                                   "0:Body/resolution/lodlevel = 0",
                                   "0:Body/resolution/SubDIALevel = 0",
                               }));

    // The values come back in the opposite order, "lodlevel" first, and without lock writes. They
    // are accepted only because the locks are still off from the earlier calls.
    restoreResolutionValues(*settings.find(node));
    EXPECT_EQ(takeSteps(), QStringList({
                               "value Res/lodlevel = 1",
                               "value Res/SubDIALevel = 2",
                               "events",
                               "rebuild BodyShape",
                           }));
    EXPECT_EQ(sceneSettings(), QStringList({
                                   "0:Body/resolution/lodlevel = 1",
                                   "0:Body/resolution/SubDIALevel = 2",
                               }))
        << "the locks stay cleared";
}

TEST_F(ResolutionSwitchTest, TheFullRestoreWritesEachLockAfterItsValueAndPassesNoEvents) {
    DzNode *node =
        addObjectNode(QStringLiteral("Body"), resolution(QStringLiteral("Res"), 1, true, 2, true));
    SavedSettings settings;
    snapshotSettings(settings);
    switchToBaseResolution(*settings.find(node));
    takeSteps();

    // The value has to precede the lock. "lodlevel" stands at 0 here; if its lock went on first,
    // the write of 1 would be refused and the 0 would stay.
    restoreResolutionValuesAndLocks(*settings.find(node));
    EXPECT_EQ(takeSteps(), QStringList({
                               "value Res/lodlevel = 1",
                               "lock Res/lodlevel = on",
                               "value Res/SubDIALevel = 2",
                               "lock Res/SubDIALevel = on",
                           }));
    EXPECT_EQ(sceneSettings(), QStringList({
                                   "0:Body/resolution/lodlevel = 1 locked",
                                   "0:Body/resolution/SubDIALevel = 2 locked",
                               }));
}

// Objects that lack one of the two integer resolution properties: nothing of
// them is saved, switched or restored, and the passes happen all the same.
struct IncompleteResolutionCase {
    const char *name;
    // When false, no element is built and both kinds below go unused.
    bool hasElement;
    enum Kind { Missing, Integer, Float } lodLevel, subdLevel;
};

// The caller filters out Missing; here anything but Integer becomes a float. Both kinds are
// locked, so a stray unlock would show in the steps and in the scene settings.
DzProperty *resolutionProperty(const char *name, IncompleteResolutionCase::Kind kind, int value) {
    if (kind == IncompleteResolutionCase::Integer)
        return intProperty(QString::fromLatin1(name), value, true);
    DzProperty *property = new DzFloatProperty(QString::fromLatin1(name), value);
    property->lock(true);
    return property;
}

void PrintTo(const IncompleteResolutionCase &c, std::ostream *os) {
    *os << c.name;
}

class IncompleteResolutionTest : public ResolutionTest,
                                 public ::testing::WithParamInterface<IncompleteResolutionCase> {};

TEST_P(IncompleteResolutionTest, NothingOfTheObjectChangesAtAnyPoint) {
    const IncompleteResolutionCase &c = GetParam();
    DzElement *element = nullptr;
    if (c.hasElement) {
        element = new DzElement(QStringLiteral("Res"));
        if (c.lodLevel != IncompleteResolutionCase::Missing)
            element->addProperty(resolutionProperty("lodlevel", c.lodLevel, 1));
        if (c.subdLevel != IncompleteResolutionCase::Missing)
            element->addProperty(resolutionProperty("SubDIALevel", c.subdLevel, 2));
    }
    DzNode *node = addObjectNode(QStringLiteral("Body"), element);
    // Taken before the snapshot, so the final comparison covers the snapshot's own changes as
    // well.
    const QStringList before = sceneSettings();
    takeSteps();

    SavedSettings settings;
    snapshotSettings(settings);
    EXPECT_EQ(takeSteps(), QStringList({"events"}));
    const NodeSettings *setting = settings.find(node);
    ASSERT_NE(setting, nullptr) << "every node with an object has a record";
    // Zero and false show that nothing was copied: in the OnlyLodLevel case the property itself is
    // 1 and locked, but the record still reads 0 and unlocked.
    EXPECT_EQ(setting->lodLevel, 0);
    EXPECT_FALSE(setting->lodLevelLocked);
    EXPECT_EQ(setting->subdLevel, 0);
    EXPECT_FALSE(setting->subdLevelLocked);

    switchToBaseResolution(*setting);
    EXPECT_EQ(takeSteps(), QStringList({"events"}));
    restoreResolutionValues(*setting);
    EXPECT_EQ(takeSteps(), QStringList({"events"}));
    restoreResolutionValuesAndLocks(*setting);
    // Even with nothing to write, the full restore differs from the other calls in making no event
    // pass.
    EXPECT_EQ(takeSteps(), QStringList());
    restoreSettings(settings);
    EXPECT_EQ(takeSteps(), QStringList({"events"}));
    EXPECT_EQ(sceneSettings(), before);
}

using Kind = IncompleteResolutionCase::Kind;
// Two cases hold one valid integer property beside a float one. The valid property must be left
// alone too, since the two are handled as a pair.
INSTANTIATE_TEST_SUITE_P(
    Objects, IncompleteResolutionTest,
    ::testing::Values(
        IncompleteResolutionCase{"NoResolutionElement", false, Kind::Missing, Kind::Missing},
        IncompleteResolutionCase{"EmptyResolutionElement", true, Kind::Missing, Kind::Missing},
        IncompleteResolutionCase{"OnlyLodLevel", true, Kind::Integer, Kind::Missing},
        IncompleteResolutionCase{"OnlySubdivisionLevel", true, Kind::Missing, Kind::Integer},
        IncompleteResolutionCase{"LodLevelNotAnInteger", true, Kind::Float, Kind::Integer},
        IncompleteResolutionCase{"SubdivisionLevelNotAnInteger", true, Kind::Integer, Kind::Float}),
    [](const ::testing::TestParamInfo<IncompleteResolutionCase> &info) {
        // Googletest accepts only letters, digits and underscores here, and the names must be
        // unique within the suite.
        return std::string(info.param.name);
    });

} // namespace
