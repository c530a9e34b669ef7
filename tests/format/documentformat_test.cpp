// The document's format as its tables give it: each key of one part, the
// writer's block keys of their parts, counts of lists of records; and the
// Blender add-on's own version in bl_info and its manifest, which must be the
// project's (its copy of the format is written from the tables by the build).
#include "format/documentformat.h"
#include "quorbelversion.h"

#include <QFile>

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>

namespace df = documentformat;

namespace {

// The directory is a string literal defined by the build and joined to the slash at compile time.
// A missing file throws with its path, so the test fails by naming the file instead of comparing
// against empty text.
QString addOnFile(const char *name) {
    QFile file(QStringLiteral(QUORBEL_ADDON_DIR "/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("can't read " + file.fileName().toStdString());
    return QString::fromUtf8(file.readAll());
}

TEST(DocumentFormatTest, TheAddOnsVersionIsTheProjects) {
    const std::regex version("\"version\": \\((\\d+), (\\d+), (\\d+)\\),");
    const std::string init = addOnFile("__init__.py").toUtf8().constData();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(init, match, version));
    EXPECT_EQ(std::stoi(match.str(1)), QUORBEL_VERSION_MAJOR);
    EXPECT_EQ(std::stoi(match.str(2)), QUORBEL_VERSION_MINOR);
    EXPECT_EQ(std::stoi(match.str(3)), QUORBEL_VERSION_PATCH);
}

TEST(DocumentFormatTest, TheAddOnsManifestVersionIsTheProjects) {
    // Blender 4.2 and later read the extension's version from its manifest.
    const std::regex version("(^|\n)version = \"(\\d+)\\.(\\d+)\\.(\\d+)\"\n");
    const std::string manifest = addOnFile("blender_manifest.toml").toUtf8().constData();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(manifest, match, version));
    EXPECT_EQ(std::stoi(match.str(2)), QUORBEL_VERSION_MAJOR);
    EXPECT_EQ(std::stoi(match.str(3)), QUORBEL_VERSION_MINOR);
    EXPECT_EQ(std::stoi(match.str(4)), QUORBEL_VERSION_PATCH);
}

TEST(DocumentFormatTest, TheKeysOfEachPartAreTheirOwn) {
    // Every entry key is of exactly one part of an entry, every key of the
    // table is of some part, and the writer's mesh-block keys are the
    // high-resolution and base parts' own.
    unsigned long long inEntry = 0;
    unsigned long long inAny = 0;
    for (const df::Part &part : df::parts)
        for (unsigned i = 0; i < part.count; ++i) {
            const unsigned long long bit = 1ull << unsigned(part.keys[i]);
            if (part.inEntry) {
                EXPECT_FALSE(inEntry & bit) << df::row(part.keys[i]).name;
                inEntry |= bit;
            }
            inAny |= bit;
        }
    EXPECT_EQ(inAny, (1ull << df::keyCount) - 1);
    const auto isOf = [](const char *key, df::PartId id) {
        const df::Part &part = df::part(id);
        for (unsigned i = 0; i < part.count; ++i)
            if (qstrcmp(df::row(part.keys[i]).name, key) == 0)
                return true;
        return false;
    };
    for (const char *key :
         {df::highResolutionBlocks.count, df::highResolutionBlocks.vertices,
          df::highResolutionBlocks.uvSet, df::highResolutionBlocks.uvs,
          df::highResolutionBlocks.faces, df::highResolutionBlocks.materialGroups})
        EXPECT_TRUE(isOf(key, df::PartId::HighResolution)) << key;
    for (const char *key : {df::baseResolutionBlocks.count, df::baseResolutionBlocks.vertices,
                            df::baseResolutionBlocks.materialGroups})
        EXPECT_TRUE(isOf(key, df::PartId::Base)) << key;
    EXPECT_TRUE(isOf(df::baseResolutionBlocks.faces, df::PartId::StrandHair));
}

// A count names the list it counts, and that list is of records.
TEST(DocumentFormatTest, ACountCountsAListOfRecords) {
    for (const df::KeyRow &key : df::keys) {
        if (key.value.holds == df::Holds::Count) {
            EXPECT_EQ(df::row(key.value.counted).value.holds, df::Holds::Records) << key.name;
        }
    }
}

TEST(DocumentFormatTest, TheMaterialGroupLimitSaysWhatAFacetCanReferTo) {
    // A 16-bit group number has the values 0 to 65535, hence 65536 groups; 70000 is a count above
    // that. The whole sentence is compared, so rewording the message fails here too.
    EXPECT_EQ(df::tooManyMaterialGroups(70000),
              QStringLiteral("70000 material groups are more than a facet can refer to (65536)"));
}

} // namespace
