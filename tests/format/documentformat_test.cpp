// The Blender add-on keeps a Python copy of the document's format
// (blender/io_scene_dbz/documentformat.py) and its own version in bl_info:
// both must say what the C++ side says, so a change of a key, a width or a
// limit in format/documentformat.h fails here until the copy follows.
#include "format/documentformat.h"
#include "quorbelversion.h"

#include <QFile>
#include <QMap>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>

namespace df = documentformat;

namespace {

QString addOnFile(const char *name) {
    QFile file(QStringLiteral(QUORBEL_ADDON_DIR "/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("can't read " + file.fileName().toStdString());
    return QString::fromUtf8(file.readAll());
}

QString pythonText(const char *text) {
    return QLatin1Char('"') + QString::fromLatin1(text) + QLatin1Char('"');
}

// The copy's name of each key: KEY_ and the C++ name in capitals, words
// parted by "_".
struct PythonKey {
    const char *name;
    const char *key;
};
const PythonKey pythonKeys[] = {
    {"KEY_APPLICATION", df::key::application},
    {"KEY_VERSION", df::key::version},
    {"KEY_FIGURES", df::key::figures},
    {"KEY_NAME", df::key::name},
    {"KEY_CENTER_POINT", df::key::centerPoint},
    {"KEY_END_POINT", df::key::endPoint},
    {"KEY_LOD", df::key::lod},
    {"KEY_SUBD_LEVEL", df::key::subdLevel},
    {"KEY_NUM_HD_VERTS", df::key::numHdVerts},
    {"KEY_HD_VERTICES", df::key::hdVertices},
    {"KEY_HD_UV_SET", df::key::hdUVSet},
    {"KEY_HD_UVS", df::key::hdUVs},
    {"KEY_HD_FACES", df::key::hdFaces},
    {"KEY_HD_MATERIAL_GROUPS", df::key::hdMaterialGroups},
    {"KEY_NODE", df::key::node},
    {"KEY_PROPERTIES", df::key::properties},
    {"KEY_FACES", df::key::faces},
    {"KEY_MATERIAL_GROUPS", df::key::materialGroups},
    {"KEY_NUM_VERTS", df::key::numVerts},
    {"KEY_VERTICES", df::key::vertices},
    {"KEY_DUMMY", df::key::dummy},
    {"KEY_BONES", df::key::bones},
    {"KEY_ORIENTATION", df::key::orientation},
    {"KEY_ORIGIN", df::key::origin},
    {"KEY_ROTATION_ORDER", df::key::rotationOrder},
    {"KEY_WS_POS", df::key::wsPos},
    {"KEY_WS_ROT", df::key::wsRot},
    {"KEY_WS_SCALE", df::key::wsScale},
    {"KEY_WS_TRANSFORM", df::key::wsTransform},
    {"KEY_UV_SET", df::key::uvSet},
    {"KEY_UVS", df::key::uvs},
};

// The copy's name of a key; a key the table above lacks has none, and the
// comparison fails on it.
QString pythonKey(const char *key) {
    for (const PythonKey &known : pythonKeys)
        if (qstrcmp(known.key, key) == 0)
            return QString::fromLatin1(known.name);
    return QStringLiteral("<no name for the key \"%1\">").arg(QString::fromLatin1(key));
}

// A tuple of keys as the copy writes it, by their names, (KEY_A,) for one.
template <size_t n> QString pythonTuple(const char *const (&keys)[n]) {
    QStringList items;
    for (const char *key : keys)
        items << pythonKey(key);
    return QLatin1Char('(') + items.join(QStringLiteral(", ")) + (n == 1 ? ",)" : ")");
}

// The constants the copy must have, as its assignment lines give them.
QMap<QString, QString> expectedConstants() {
    QMap<QString, QString> expected;
    expected[QStringLiteral("APPLICATION")] = pythonText(df::application);
    expected[QStringLiteral("VERSION")] = QString::fromLatin1(df::versionText);
    for (const PythonKey &key : pythonKeys)
        expected[QString::fromLatin1(key.name)] = pythonText(key.key);
    expected[QStringLiteral("TOP_LEVEL_KEYS")] = pythonTuple(df::topLevelKeys);
    expected[QStringLiteral("ENTRY_HEAD_KEYS")] = pythonTuple(df::entryHeadKeys);
    expected[QStringLiteral("HIGH_RESOLUTION_KEYS")] = pythonTuple(df::highResolutionKeys);
    expected[QStringLiteral("STRAND_HAIR_KEYS")] = pythonTuple(df::strandHairKeys);
    expected[QStringLiteral("BASE_KEYS")] = pythonTuple(df::baseKeys);
    expected[QStringLiteral("MISSING_BASE_KEY")] = pythonKey(df::missingBaseKey);
    expected[QStringLiteral("FIGURE_KEYS")] = pythonTuple(df::figureKeys);
    expected[QStringLiteral("BONE_KEYS")] = pythonTuple(df::boneKeys);
    expected[QStringLiteral("NODE_KEYS")] = pythonTuple(df::nodeKeys);
    expected[QStringLiteral("TRAILING_DUMMY_KEYS")] = pythonTuple(df::trailingDummyKeys);
    expected[QStringLiteral("TRAILING_DUMMY_NAME")] = pythonText(df::trailingDummyName);
    expected[QStringLiteral("TRAILING_DUMMY_COUNT")] = QString::number(df::trailingDummyCount);
    expected[QStringLiteral("VERTEX_NUMBERS")] = QString::number(df::vertexNumbers);
    expected[QStringLiteral("UV_NUMBERS")] = QString::number(df::uvNumbers);
    expected[QStringLiteral("POINT_NUMBERS")] = QString::number(df::pointNumbers);
    expected[QStringLiteral("FACE_MEMBERS")] = QString::number(df::faceMembers);
    expected[QStringLiteral("FACE_CORNERS")] = QString::number(df::faceCorners);
    expected[QStringLiteral("FACE_GROUP_MEMBER")] = QString::number(df::faceGroupMember);
    expected[QStringLiteral("NO_INDEX")] = QString::number(df::noIndex);
    QStringList bones;
    for (const df::BoneNumbers &member : df::boneNumbers)
        bones << QStringLiteral("(%1, %2)").arg(pythonKey(member.key)).arg(member.numbers);
    expected[QStringLiteral("BONE_NUMBERS")] =
        QLatin1Char('(') + bones.join(QStringLiteral(", ")) + QLatin1Char(')');
    expected[QStringLiteral("MAXIMUM_MATERIAL_GROUPS")] =
        QString::number(df::maximumMaterialGroups);
    return expected;
}

// NAME = VALUE lines of the Python module, a trailing comment left out.
QMap<QString, QString> pythonConstants(const QString &text) {
    QMap<QString, QString> found;
    const std::regex assignment("([A-Z_]+) = (.*?)(  # .*)?");
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const std::string bytes = line.toUtf8().constData();
        std::smatch match;
        if (std::regex_match(bytes, match, assignment))
            found[QString::fromUtf8(match.str(1).c_str())] =
                QString::fromUtf8(match.str(2).c_str());
    }
    return found;
}

TEST(DocumentFormatTest, TheAddOnsCopyHasEveryConstantAsTheModuleHasIt) {
    const QMap<QString, QString> found = pythonConstants(addOnFile("documentformat.py"));
    const QMap<QString, QString> expected = expectedConstants();
    EXPECT_EQ(found.keys(), expected.keys());
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        EXPECT_EQ(found.value(it.key()).toStdString(), it.value().toStdString())
            << it.key().toStdString();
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
    // Every entry key is of exactly one part, and the mesh blocks' keys are
    // the high-resolution and base parts' own.
    QStringList entryKeys;
    for (const char *key : df::entryHeadKeys)
        entryKeys << QString::fromLatin1(key);
    for (const char *key : df::highResolutionKeys)
        entryKeys << QString::fromLatin1(key);
    for (const char *key : df::strandHairKeys)
        entryKeys << QString::fromLatin1(key);
    for (const char *key : df::baseKeys)
        entryKeys << QString::fromLatin1(key);
    entryKeys << QString::fromLatin1(df::missingBaseKey);
    for (const char *key : df::figureKeys)
        entryKeys << QString::fromLatin1(key);
    EXPECT_EQ(entryKeys.removeDuplicates(), 0) << entryKeys.join(QStringLiteral(",")).toStdString();
    for (const char *key :
         {df::highResolutionBlocks.count, df::highResolutionBlocks.vertices,
          df::highResolutionBlocks.uvSet, df::highResolutionBlocks.uvs,
          df::highResolutionBlocks.faces, df::highResolutionBlocks.materialGroups})
        EXPECT_TRUE(std::find(std::begin(df::highResolutionKeys), std::end(df::highResolutionKeys),
                              key) != std::end(df::highResolutionKeys))
            << key;
    for (const char *key : {df::baseResolutionBlocks.count, df::baseResolutionBlocks.vertices,
                            df::baseResolutionBlocks.materialGroups})
        EXPECT_TRUE(std::find(std::begin(df::baseKeys), std::end(df::baseKeys), key) !=
                    std::end(df::baseKeys))
            << key;
    EXPECT_EQ(QString::fromLatin1(df::baseResolutionBlocks.faces),
              QString::fromLatin1(df::strandHairKeys[1]));
}

TEST(DocumentFormatTest, TheMaterialGroupLimitSaysWhatAFacetCanReferTo) {
    EXPECT_EQ(df::tooManyMaterialGroups(70000),
              QStringLiteral("70000 material groups are more than a facet can refer to (65536)"));
}

} // namespace
