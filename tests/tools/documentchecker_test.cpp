// The document checker: a sound document with every kind of entry is
// accepted and listed; a damaged one is refused with its first fault.
#include "documentchecker.h"

#include "support/documents.h"
#include "support/gzip.h"
#include "json/jsonvalues.h"

#include <QIODevice>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// A document with every kind of entry: a figure at high resolution with one
// bone, a strand-hair node, a plain object whose base geometry went missing,
// and a figure without an object.
const char soundDocument[] = R"({
    "application": "export_highdef_to_blender",
    "version": 0.8,
    "figures": [
    {
        "name": "Genesis",
        "center_point": [0,1.5,-2],
        "end_point": [0,0,0],
        "lod": 1,
        "subd level": 2,
        "num hd verts": 4,
        "hd vertices": [
            [0, 0, 0],
            [1, 0, 0],
            [1, NaN, 0],
            [0, 1, -Infinity]
        ],
        "hd uvset": "Base UVs",
        "hd uvs": [
            [0, 0],
            [1, 0],
            [1, 1]
        ],
        "hd faces": [
            [[0,1,2,3],[0,1,2,-1],[0,0,0,0],[0,0,0,0],1,0,0],
            [[0,1,2,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0],0,0,0]
        ],
        "hd material groups": [
            "Skin",
            "Nails"
        ],
        "material groups": [
            "Skin"
        ],
        "num verts": 3,
        "vertices": [
            [0, 0, 0],
            [1, 0, 0],
            [0, 1, 0]
        ],

        "bones": 
        [
            {
                "name": "hip",
                "center_point": [0,1,0],
                "end_point": [0,1.2,0],
                "orientation": [0,0,0,1],
                "origin": [0,1,0],
                "rotation_order": "YZX",
                "ws_pos": [0,1,0],
                "ws_rot": [0,0,0,1],
                "ws_scale": [1,0,0,0,1,0,0,0,1,0,0,0],
                "ws_transform": [1,0,0,0,1,0,0,0,1,0,1,0]
            }
        ]
    },
    {
        "name": "Ponytail",
        "center_point": [0,0,0],
        "end_point": [0,0,0],
        "node": {
           "name": "Ponytail",
           "properties": {
              "Hair Length": 12.5,
              "Segments": 8
           }
        },
        "faces": [
            [[0,1,2,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0],0,0,0]
        ],
        "material groups": [
            "Hair"
        ],
        "num verts": 3,
        "vertices": [
            [0, 0, 0],
            [1, 0, 0],
            [0, 1, 0]
        ]
    },
    {
        "name": "Caf)"
                             "\xe9"
                             R"(",
        "center_point": [0,0,0],
        "end_point": [0,0,0],
        "dummy": 0
    },
    {
        "name": "Armature",
        "center_point": [0,0,0],
        "end_point": [0,0,0],
        "bones": 
        [
        ]
    },
    {
        "name": "dummy",
        "num verts": 0
    }
    ]
}
)";

TEST(DocumentCheckerTest, ASoundDocumentIsAcceptedAndListed) {
    const DocumentCheck check = checkDocumentText(soundDocument);
    EXPECT_EQ(check.fault, QString());
    EXPECT_TRUE(check.isSound());
    EXPECT_EQ(check.textBytes, qint64(sizeof soundDocument - 1));
    QStringList lines;
    for (const CheckedEntry &entry : check.entries)
        lines << describeEntry(entry);
    EXPECT_EQ(lines,
              QStringList({
                  "\"Genesis\": figure; high resolution (lod 1, subd level 2); hd 4 vertices, 2 "
                  "facets, 3 UVs; base 3 vertices; 1 bone",
                  "\"Ponytail\": strand hair; base resolution; base 3 vertices, 1 facet; 2 "
                  "properties",
                  QStringLiteral("\"Caf\u00e9\": object; base resolution; base geometry missing"),
                  "\"Armature\": figure; no geometry; 0 bones",
              }));
}

// The host lets an element hold two settings of one name and the export
// writes both: the document is sound, and both are counted.
TEST(DocumentCheckerTest, ASettingGivenTwiceIsSound) {
    QByteArray text(soundDocument);
    text.replace("\"Segments\": 8", "\"Segments\": 8,\n              \"Segments\": 9");
    const DocumentCheck check = checkDocumentText(text);
    EXPECT_EQ(check.fault, QString());
    ASSERT_EQ(check.entries.size(), 4);
    EXPECT_EQ(check.entries[1].properties, 3);
}

struct ListingCase {
    const char *name;
    CheckedEntry::Kind kind;
    int each; // every count of the entry
    const char *listed;
};

void PrintTo(const ListingCase &value, std::ostream *out) {
    *out << value.name;
}

class EntryListingTest : public ::testing::TestWithParam<ListingCase> {};

// One of a thing is named in the singular.
TEST_P(EntryListingTest, CountsHaveTheirNounsInNumber) {
    CheckedEntry entry;
    entry.name = QStringLiteral("E");
    entry.kind = GetParam().kind;
    entry.highResolution = true;
    entry.hasBase = true;
    entry.hdVertices = entry.hdFacets = entry.hdUVs = GetParam().each;
    entry.baseVertices = entry.baseFacets = entry.bones = entry.properties = GetParam().each;
    EXPECT_EQ(describeEntry(entry).toStdString(), GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, EntryListingTest,
    ::testing::Values(
        ListingCase{"OneOfEachInAFigure", CheckedEntry::Kind::Figure, 1,
                    "\"E\": figure; high resolution (lod 0, subd level 0); hd 1 vertex, 1 facet, "
                    "1 UV; base 1 vertex; 1 bone"},
        ListingCase{"TwoOfEachInAFigure", CheckedEntry::Kind::Figure, 2,
                    "\"E\": figure; high resolution (lod 0, subd level 0); hd 2 vertices, 2 "
                    "facets, 2 UVs; base 2 vertices; 2 bones"},
        ListingCase{"NoneInAFigure", CheckedEntry::Kind::Figure, 0,
                    "\"E\": figure; high resolution (lod 0, subd level 0); hd 0 vertices, 0 "
                    "facets, 0 UVs; base 0 vertices; 0 bones"},
        ListingCase{"OneOfEachInStrandHair", CheckedEntry::Kind::StrandHair, 1,
                    "\"E\": strand hair; high resolution (lod 0, subd level 0); hd 1 vertex, 1 "
                    "facet, 1 UV; base 1 vertex, 1 facet; 1 property"},
        ListingCase{"TwoOfEachInStrandHair", CheckedEntry::Kind::StrandHair, 2,
                    "\"E\": strand hair; high resolution (lod 0, subd level 0); hd 2 vertices, 2 "
                    "facets, 2 UVs; base 2 vertices, 2 facets; 2 properties"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DocumentCheckerTest, ACompressedDocumentIsUnpackedFirst) {
    const QByteArray compressed = gzip(soundDocument);
    const DocumentCheck check = checkDocumentBytes(compressed);
    EXPECT_EQ(check.fault, QString());
    EXPECT_EQ(check.entries.size(), 4);
    EXPECT_EQ(check.compressedBytes, compressed.size());
    EXPECT_EQ(check.textBytes, qint64(sizeof soundDocument - 1));
}

TEST(DocumentCheckerTest, ADocumentWithOnlyTheDummyEntryIsSound) {
    const DocumentCheck check = checkDocumentText(R"({
    "application": "export_highdef_to_blender",
    "version": 0.8,
    "figures": [
    {
        "name": "dummy",
        "num verts": 0
    }
    ]
}
)");
    EXPECT_EQ(check.fault, QString());
    EXPECT_TRUE(check.entries.isEmpty());
}

TEST(DocumentCheckerTest, ACompressedStreamCutShortIsAFault) {
    const QByteArray compressed = gzip(soundDocument);
    EXPECT_EQ(checkDocumentBytes(compressed.left(compressed.size() - 8)).fault,
              QStringLiteral("the compressed stream ends early, after %1 bytes of text")
                  .arg(sizeof soundDocument - 1));
}

TEST(DocumentCheckerTest, BytesThatAreNotGzipAreAFault) {
    EXPECT_EQ(checkDocumentBytes(soundDocument).fault,
              QStringLiteral("not a sound gzip stream: incorrect header check"));
    EXPECT_EQ(checkDocumentBytes(QByteArray()).fault, QStringLiteral("the file is empty"));
}

TEST(DocumentCheckerTest, BytesAfterTheCompressedStreamAreAFault) {
    EXPECT_EQ(checkDocumentBytes(gzip(soundDocument) + "xyz").fault,
              QStringLiteral("3 bytes follow the end of the compressed stream"));
}

TEST(DocumentCheckerTest, AFileThatCantBeReadIsAFault) {
    QTemporaryDir dir;
    EXPECT_EQ(checkDocumentFile(dir.filePath(QStringLiteral("none.dbz"))).fault,
              QStringLiteral("can't be read: No such file or directory"));
}

TEST(DocumentCheckerTest, TheEntriesBeforeTheFaultAreListed) {
    QByteArray text(soundDocument);
    text.replace("\"Segments\": 8", "\"Segments\": \"8\"");
    const DocumentCheck check = checkDocumentText(text);
    EXPECT_FALSE(check.isSound());
    ASSERT_EQ(check.entries.size(), 1);
    EXPECT_EQ(check.entries[0].name, QStringLiteral("Genesis"));
}

// A damaged document: the sound one with one piece of text replaced.
struct DamageCase {
    const char *name;
    const char *from;
    const char *to;
    const char *fault;
};

void PrintTo(const DamageCase &value, std::ostream *out) {
    *out << value.name;
}

class DocumentDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DocumentDamageTest, TheFirstFaultIsFoundAndPlaced) {
    QByteArray text(soundDocument);
    const QByteArray from(GetParam().from);
    ASSERT_TRUE(text.contains(from)) << GetParam().from;
    text.replace(text.indexOf(from), from.size(), GetParam().to);
    EXPECT_EQ(checkDocumentText(text).fault.toStdString(), std::string(GetParam().fault));
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DocumentDamageTest,
    ::testing::Values(
        DamageCase{"CutShort", "        \"material groups\": [\n            \"Hair\"", "",
                   "line 73, column 9: Missing a name for object member."},
        DamageCase{"TextCutShortAtTheEnd", "    }\n    ]\n}\n", "    }\n",
                   "line 100, column 1: Missing a comma or ']' after an array element."},
        DamageCase{"WrongApplication", "export_highdef_to_blender", "export_to_blender",
                   "application: expected \"export_highdef_to_blender\""},
        DamageCase{"WrongVersion", "\"version\": 0.8", "\"version\": \"0.8\"",
                   "version: expected 0.8"},
        DamageCase{"UnknownTopLevelKey", "\"version\": 0.8,", "\"version\": 0.8, \"v\": 1,",
                   "the top level: unexpected key \"v\""},
        // Read as a stream, an entry is known to be the last only at the
        // list's end; it is then checked as the trailing dummy entry.
        DamageCase{"LastEntryIsAFigure",
                   "    },\n    {\n        \"name\": \"dummy\",\n        \"num verts\": 0\n    }\n",
                   "    }\n", "figures: the trailing dummy entry is missing after figures[3]"},
        // A damaged entry in the dummy's place is still checked as the dummy.
        DamageCase{"LastEntryIsADamagedFigure",
                   "    },\n    {\n        \"name\": \"dummy\",\n        \"num verts\": 0\n    }\n",
                   "        , \"lod\": 1\n    }\n", "figures[3]: unexpected key \"center_point\""},
        DamageCase{"NegativeBaseCount", "\"num verts\": 3", "\"num verts\": -6",
                   "figures[0].\"num verts\": the count -6 is negative"},
        DamageCase{"NegativeHdCount", "\"num hd verts\": 4", "\"num hd verts\": -1",
                   "figures[0].\"num hd verts\": the count -1 is negative"},
        DamageCase{"NoTrailingDummy", "        \"name\": \"dummy\",\n        \"num verts\": 0",
                   "        \"name\": \"dummy\",\n        \"num verts\": 1",
                   "figures[4]: the last entry is not the trailing dummy entry {\"name\": "
                   "\"dummy\", \"num verts\": 0}"},
        DamageCase{"HdFaceVertexIndexOutOfRange", "[[0,1,2,3],[0,1,2,-1]", "[[0,1,2,4],[0,1,2,-1]",
                   "figures[0].\"hd faces\"[0][0][3]: index 4 is out of range; the entry has 4 hd "
                   "vertices"},
        DamageCase{"HdFaceVertexIndexNegative", "[[0,1,2,3],[0,1,2,-1]", "[[0,-1,2,3],[0,1,2,-1]",
                   "figures[0].\"hd faces\"[0][0][1]: index -1 is out of range; the entry has 4 "
                   "hd vertices"},
        DamageCase{"HdFaceUVIndexOutOfRange", "[0,1,2,-1],[0,0,0,0]", "[0,1,3,-1],[0,0,0,0]",
                   "figures[0].\"hd faces\"[0][1][2]: index 3 is out of range; the entry has 3 "
                   "hd UVs"},
        DamageCase{"HdMaterialGroupOutOfRange", "[0,0,0,0],[0,0,0,0],1,0,0]",
                   "[0,0,0,0],[0,0,0,0],2,0,0]",
                   "figures[0].\"hd faces\"[0][4]: material group 2 is out of range; the entry "
                   "has 2 hd material groups"},
        DamageCase{"BaseFaceVertexIndexOutOfRange",
                   "[[0,1,2,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0],0,0,0]\n        ],\n        "
                   "\"material groups\": [\n            \"Hair\"",
                   "[[0,1,3,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0],0,0,0]\n        ],\n        "
                   "\"material groups\": [\n            \"Hair\"",
                   "figures[1].faces[0][0][2]: index 3 is out of range; the entry has 3 vertices"},
        DamageCase{"BaseMaterialGroupOutOfRange",
                   "[0,0,0,0],[0,0,0,0],0,0,0]\n        ],\n        \"material groups\": [\n     "
                   "       \"Hair\"",
                   "[0,0,0,0],[0,0,0,0],1,0,0]\n        ],\n        \"material groups\": [\n     "
                   "       \"Hair\"",
                   "figures[1].faces[0][4]: material group 1 is out of range; the entry has 1 "
                   "material groups"},
        DamageCase{"FaceOfSixMembers", "[0,0,0,0],[0,0,0,0],1,0,0]", "[0,0,0,0],[0,0,0,0],1,0]",
                   "figures[0].\"hd faces\"[0]: expected 7 members, found 6"},
        DamageCase{"FaceWithAFifthVertex", "[[0,1,2,3],[0,1,2,-1]", "[[0,1,2,3,0],[0,1,2,-1]",
                   "figures[0].\"hd faces\"[0][0]: expected 4 vertex indices, found 5"},
        DamageCase{"FaceReservedNotZero", "[0,1,2,-1],[0,0,0,0],[0,0,0,0]",
                   "[0,1,2,-1],[0,0,0,0],[0,0,1,0]",
                   "figures[0].\"hd faces\"[0][3][2]: expected 0"},
        DamageCase{"HdCountDoesntMatch", "\"num hd verts\": 4", "\"num hd verts\": 5",
                   "figures[0].\"num hd verts\": the count 5 doesn't match the 4 vertices listed"},
        DamageCase{"BaseCountDoesntMatch",
                   "\"num verts\": 3,\n        \"vertices\": [\n            [0, 0, 0],\n           "
                   " [1, 0, 0],\n            [0, 1, 0]\n        ],\n\n",
                   "\"num verts\": 2,\n        \"vertices\": [\n            [0, 0, 0],\n           "
                   " [1, 0, 0],\n            [0, 1, 0]\n        ],\n\n",
                   "figures[0].\"num verts\": the count 2 doesn't match the 3 vertices listed"},
        DamageCase{"VertexOfTwoNumbers", "[1, NaN, 0]", "[1, NaN]",
                   "figures[0].\"hd vertices\"[2]: expected 3 numbers, found 2"},
        DamageCase{"UVOfOneNumber", "[1, 1]\n        ],", "[1]\n        ],",
                   "figures[0].\"hd uvs\"[2]: expected 2 numbers, found 1"},
        DamageCase{"UnknownEntryKey", "\"subd level\": 2,", "\"subd level\": 2, \"lod2\": 0,",
                   "figures[0]: unexpected key \"lod2\""},
        DamageCase{"KeyGivenTwice", "\"subd level\": 2,", "\"subd level\": 2, \"lod\": 1,",
                   "figures[0]: the key \"lod\" is given twice"},
        DamageCase{"LodWithoutHdBlocks", "        \"name\": \"Armature\",\n",
                   "        \"name\": \"Armature\", \"lod\": 1, \"subd level\": 0,\n",
                   "figures[3]: \"lod\" without \"num hd verts\""},
        DamageCase{"HdBlocksWithoutLod", "        \"lod\": 1,\n        \"subd level\": 2,\n", "",
                   "figures[0]: \"num hd verts\" without \"lod\""},
        DamageCase{"HdUVSetMissing", "        \"hd uvset\": \"Base UVs\",\n", "",
                   "figures[0]: \"lod\" without \"hd uvset\""},
        DamageCase{"NoBaseAndNoDummyAfterHd",
                   "        \"material groups\": [\n            \"Skin\"\n        ],\n        "
                   "\"num verts\": 3,\n        \"vertices\": [\n            [0, 0, 0],\n           "
                   " [1, 0, 0],\n            [0, 1, 0]\n        ],\n",
                   "", "figures[0]: neither the base blocks nor \"dummy\""},
        DamageCase{
            "BaseAndDummy", "        \"dummy\": 0\n",
            "        \"dummy\": 0, \"material groups\": [], \"num verts\": 0, \"vertices\": []\n",
            "figures[2]: both the base blocks and \"dummy\""},
        DamageCase{"DummyNotZero", "        \"dummy\": 0\n", "        \"dummy\": 1\n",
                   "figures[2].dummy: expected 0"},
        DamageCase{"PlainEntryWithoutGeometry", "        \"dummy\": 0\n", "        \"x\": 0\n",
                   "figures[2]: unexpected key \"x\""},
        DamageCase{"PlainEntryEmpty", ",\n        \"dummy\": 0\n", "\n",
                   "figures[2]: neither the base blocks nor \"dummy\""},
        DamageCase{"StrandHairWithoutFaces",
                   "        \"faces\": [\n            "
                   "[[0,1,2,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0],0,0,0]\n        ],\n",
                   "", "figures[1]: \"node\" without \"faces\""},
        DamageCase{"PropertyNotANumber", "\"Segments\": 8", "\"Segments\": \"8\"",
                   "figures[1].node.properties.\"Segments\": expected a number, found a string"},
        DamageCase{"NodeWithoutName", "           \"name\": \"Ponytail\",\n", "",
                   "figures[1].node: the key \"name\" is missing"},
        DamageCase{"EntryNameMissing", "        \"name\": \"Armature\",\n", "",
                   "figures[3]: the key \"name\" is missing"},
        DamageCase{"CenterPointOfTwo", "\"center_point\": [0,1.5,-2]", "\"center_point\": [0,1.5]",
                   "figures[0].center_point: expected 3 numbers, found 2"},
        DamageCase{"BoneWithoutOrigin", "                \"origin\": [0,1,0],\n", "",
                   "figures[0].bones[0]: the key \"origin\" is missing"},
        DamageCase{"BoneWithAnExtraMember", "\"origin\": [0,1,0],",
                   "\"origin\": [0,1,0], \"parent\": \"root\",",
                   "figures[0].bones[0]: unexpected key \"parent\""},
        DamageCase{"BoneMatrixOfFifteen", "\"ws_scale\": [1,0,0,0,1,0,0,0,1,0,0,0]",
                   "\"ws_scale\": [1,0,0,0,1,0,0,0,1,0,0,0,0,0,0]",
                   "figures[0].bones[0].ws_scale: expected 12 numbers, found 15"},
        DamageCase{"BoneRotationOrderNotAString", "\"rotation_order\": \"YZX\"",
                   "\"rotation_order\": 3",
                   "figures[0].bones[0].rotation_order: expected a string, found a number"},
        DamageCase{"BonesNotAnArray", "        \"bones\": \n        [\n        ]",
                   "        \"bones\": {}",
                   "figures[3].bones: expected an array, found an object"}),
    [](const auto &info) { return std::string(info.param.name); });

// The checker reads the text in chunks of 1 MiB: a fault several chunks in,
// on a line with a Latin-1 name, is placed by line and character column, the
// same from the compressed file and from the text.
TEST(DocumentCheckerStreamTest, AFaultManyChunksInIsPlacedByLineAndColumn) {
    QByteArray text(documentHeader);
    for (int line = 0; line < 400000; ++line)
        text += "        \n";
    // Columns: 4 blanks, then {"name": "Caf" to 17, the e-acute 18, then
    // ", " and the @ at 22.
    text += "    {\"name\": \"Caf\xe9\", @\n";
    const QString fault =
        QStringLiteral("line 400005, column 22: Missing a name for object member.");
    EXPECT_EQ(checkDocumentText(text).fault, fault);
    const DocumentCheck fromGzip = checkDocumentBytes(gzip(text));
    EXPECT_EQ(fromGzip.fault, fault);
    EXPECT_EQ(fromGzip.textBytes, qint64(text.size()));
}

// A document of more than 4 GiB of text, made as it is read: the header,
// lines of blanks and a tail.
class HugeDocument : public QIODevice {
public:
    HugeDocument(qint64 blankLines, const QByteArray &tail)
        : m_head(documentHeader), m_tail(tail), m_blankBytes(blankLines * lineLength) {
        for (int i = 0; i < 1024; ++i)
            m_lines += QByteArray(lineLength - 1, ' ') + '\n';
        open(ReadOnly);
    }
    qint64 totalSize() const { return m_head.size() + m_blankBytes + m_tail.size(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override {
        qint64 written = 0;
        while (written < maxSize && m_at < totalSize()) {
            const qint64 blanksEnd = m_head.size() + m_blankBytes;
            if (m_at < m_head.size()) {
                data[written++] = m_head[int(m_at++)];
            } else if (m_at < blanksEnd) {
                // Copied from one block of whole lines, which repeats.
                const qint64 inBlanks = m_at - m_head.size();
                const qint64 inBlock = inBlanks % m_lines.size();
                const qint64 run = std::min(
                    {maxSize - written, blanksEnd - m_at, qint64(m_lines.size()) - inBlock});
                memcpy(data + written, m_lines.constData() + inBlock, size_t(run));
                written += run;
                m_at += run;
            } else {
                data[written++] = m_tail[int(m_at++ - blanksEnd)];
            }
        }
        return written;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    static const qint64 lineLength = 64;
    QByteArray m_head;
    QByteArray m_tail;
    QByteArray m_lines;
    qint64 m_blankBytes;
    qint64 m_at = 0;
};

// One document, read to its end: its fault is placed and its text counted.
TEST(DocumentCheckerStreamTest, MoreThanFourGigabytesOfTextAreCountedAndPlaced) {
    const qint64 blankLines = (qint64(1) << 32) / 64 + 1000; // just over 4 GiB
    // The header's four lines, the blank ones, then a brace where an entry
    // or the end of the list must come.
    HugeDocument document(blankLines, "  }\n");
    const DocumentCheck check = checkDocumentStream(document);
    EXPECT_EQ(check.fault,
              QStringLiteral("line %1, column 3: Invalid value.").arg(4 + blankLines + 1));
    EXPECT_EQ(check.textBytes, document.totalSize());
    EXPECT_GT(check.textBytes, qint64(1) << 32);
}

// The Ponytail entry's one material group repeated: "Hair", "g1", "g2", ...
QByteArray withHairGroups(int count, int faceGroup) {
    QByteArray names = "\"Hair\"";
    for (int i = 1; i < count; ++i)
        names += ", \"g" + QByteArray::number(i) + '"';
    QByteArray text(soundDocument);
    const QByteArray groups = "\"material groups\": [\n            \"Hair\"\n        ]";
    const int hairGroups = text.indexOf(groups, text.indexOf("Ponytail"));
    text.replace(hairGroups, groups.size(), "\"material groups\": [" + names + "]");
    text.replace("[[0,1,2,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0],0,0,0]\n        ],\n        "
                 "\"material groups\": [\"Hair\"",
                 "[[0,1,2,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0]," + QByteArray::number(faceGroup) +
                     ",0,0]\n        ],\n        \"material groups\": [\"Hair\"");
    return text;
}

// A facet keeps its group in 16 bits: 65,536 names are what it can refer to.
TEST(DocumentCheckerTest, AnEntryNamesAtMost65536MaterialGroups) {
    const DocumentCheck fits = checkDocumentText(withHairGroups(65536, 65535));
    EXPECT_EQ(fits.fault, QString());
    EXPECT_EQ(checkDocumentText(withHairGroups(65536, 65536)).fault,
              QStringLiteral("figures[1].faces[0][4]: material group 65536 is out of range; the "
                             "entry has 65536 material groups"));
    // One name more, and a facet's group that wrapped to 0 would look sound.
    EXPECT_EQ(checkDocumentText(withHairGroups(65537, 0)).fault,
              QStringLiteral("figures[1].\"material groups\": 65537 material groups are more "
                             "than a facet can refer to (65536)"));
}

TEST(DocumentCheckerTest, DeepNestingIsAFaultWithoutExhaustingTheStack) {
    const QByteArray deep(200000, '[');
    const QString tooDeep = QStringLiteral(
        "line 1, column 65: nesting is too deep: more than 64 levels of arrays and objects");
    EXPECT_EQ(checkDocumentText(deep).fault, tooDeep);
    EXPECT_EQ(checkDocumentBytes(gzip(deep)).fault, tooDeep);
}

// Names are listed as the document holds them: in quotes, escaped, so that
// no name can split, cut or fake a line of the listing.
TEST(DocumentCheckerTest, NamesAreListedJsonEscaped) {
    struct Case {
        const char *written;
        const char *listed;
    };
    const Case cases[] = {
        {R"(Say \"hi\")", R"("Say \"hi\"")"},
        {R"(two\nlines)", R"("two\nlines")"},
        {R"(cut\u0000here)", R"("cut\u0000here")"},
        {R"(back\\slash\ttab)", R"("back\\slash\ttab")"},
        {"Caf\xe9", "\"Caf\xc3\xa9\""},
        {R"(bell\u0007)", R"("bell\u0007")"},
        // DEL and the C1 controls, as the document holds them (Latin-1
        // bytes) or escaped, are printed escaped.
        {"next\x85line", R"("next\u0085line")"},
        {R"(next\u0085line)", R"("next\u0085line")"},
        {"app\x9f", R"("app\u009f")"},
        {"del\x7f", R"("del\u007f")"},
        {"nbsp\xa0", "\"nbsp\xc2\xa0\""},
    };
    for (const Case &c : cases) {
        QByteArray text(soundDocument);
        text.replace("\"name\": \"Armature\"", QByteArray("\"name\": \"") + c.written + '"');
        const DocumentCheck check = checkDocumentText(text);
        ASSERT_EQ(check.fault, QString()) << c.written;
        ASSERT_EQ(check.entries.size(), 4);
        EXPECT_EQ(describeEntry(check.entries[3]).toStdString(),
                  std::string(c.listed) + ": figure; no geometry; 0 bones")
            << c.written;
    }
}

// The sound document with the figure "Armature" renamed.
QByteArray withArmatureNamed(const QByteArray &written) {
    QByteArray text(soundDocument);
    text.replace("\"name\": \"Armature\"", "\"name\": \"" + written + '"');
    return text;
}

struct LongNameCase {
    const char *name;
    QByteArray written; // the name as the document writes it
    QString kept;       // what the listing keeps of it
    qint64 characters;  // its length as written
};

void PrintTo(const LongNameCase &value, std::ostream *out) {
    *out << value.name;
}

class LongNameTest : public ::testing::TestWithParam<LongNameCase> {};

// A name is kept to its first 1024 bytes of text (never cut inside an escape
// or a character), with its length as written, however long it is: from the
// text in one piece and from the compressed document in chunks of 1 MiB.
TEST_P(LongNameTest, ALongNameIsKeptToItsStartWithItsLength) {
    const QByteArray text = withArmatureNamed(GetParam().written);
    for (const DocumentCheck &check : {checkDocumentText(text), checkDocumentBytes(gzip(text))}) {
        ASSERT_EQ(check.fault, QString());
        ASSERT_EQ(check.entries.size(), 4);
        EXPECT_EQ(check.entries[3].name, GetParam().kept);
        EXPECT_EQ(check.entries[3].nameCutFrom, GetParam().characters);
        EXPECT_EQ(describeEntry(check.entries[3]),
                  json::quoted(GetParam().kept) +
                      QStringLiteral("... (%1 characters): figure; no geometry; 0 bones")
                          .arg(GetParam().characters));
    }
}

QByteArray repeated(const char *piece, int times) {
    QByteArray text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Names, LongNameTest,
    ::testing::Values(
        LongNameCase{"Letters", QByteArray(5000, 'A'), QString(1024, QLatin1Char('A')), 5000},
        LongNameCase{"OverChunks", QByteArray(3 << 20, 'A'), QString(1024, QLatin1Char('A')),
                     3 << 20},
        // Escapes of six characters: the first 1024 bytes end inside the
        // 171st, which is kept whole.
        LongNameCase{"Escapes", repeated("\\u00e9", 2000), QString(171, QChar(0xe9)), 12000},
        LongNameCase{"AnEscapeAtTheCut", QByteArray(1023, 'A') + "\\\"" + QByteArray(100, 'B'),
                     QString(1023, QLatin1Char('A')) + QLatin1Char('"'), 1125},
        // Latin-1 bytes, two bytes each in the parser's UTF-8.
        LongNameCase{"LatinOne", QByteArray(1023, 'A') + QByteArray(10, '\xe9'),
                     QString(1023, QLatin1Char('A')) + QChar(0xe9), 1033},
        LongNameCase{"SurrogatePairs", QByteArray(1020, 'A') + repeated("\\ud83d\\ude00", 10),
                     QString(1020, QLatin1Char('A')) + QString::fromUtf8("\xf0\x9f\x98\x80"),
                     1140}),
    [](const auto &info) { return std::string(info.param.name); });

// A name of up to 1024 bytes is whole.
TEST(LongNameTest, ANameOf1024BytesIsWhole) {
    const DocumentCheck check = checkDocumentText(withArmatureNamed(QByteArray(1024, 'A')));
    ASSERT_EQ(check.entries.size(), 4);
    EXPECT_EQ(check.entries[3].name, QString(1024, QLatin1Char('A')));
    EXPECT_EQ(check.entries[3].nameCutFrom, -1);
}

TEST(LongNameTest, ALongUnknownKeyIsNamedByItsStartAndLength) {
    QByteArray text(soundDocument);
    text.replace("\"subd level\": 2,", "\"subd level\": 2, \"" + QByteArray(3000, 'K') + "\": 1,");
    EXPECT_EQ(checkDocumentText(text).fault,
              QStringLiteral("figures[0]: unexpected key \"%1\"... (3000 characters)")
                  .arg(QString(1024, QLatin1Char('K'))));
}

struct CutFaultCase {
    const char *name;
    int length;        // of the name's letters before the fault
    const char *fault; // what follows them
    int columnAfter;   // the fault's column, after the letters
    const char *message;
};

void PrintTo(const CutFaultCase &value, std::ostream *out) {
    *out << value.name;
}

class CutFaultTest : public ::testing::TestWithParam<CutFaultCase> {};

// A fault in or after the part of a string that is cut away is placed where
// it is written: the line of the name, and its column counting every letter.
TEST_P(CutFaultTest, AFaultInOrAfterALongStringIsPlacedAsWritten) {
    QByteArray text(soundDocument);
    const QByteArray line = "        \"name\": \"Armature\",";
    ASSERT_TRUE(text.contains(line));
    const int lineNumber = text.left(text.indexOf(line)).count('\n') + 1;
    text.replace(line,
                 "        \"name\": \"" + QByteArray(GetParam().length, 'A') + GetParam().fault);
    // The letters start at column 18.
    const QString expected = QStringLiteral("line %1, column %2: %3")
                                 .arg(lineNumber)
                                 .arg(18 + GetParam().length + GetParam().columnAfter)
                                 .arg(QString::fromUtf8(GetParam().message));
    EXPECT_EQ(checkDocumentText(text).fault.toStdString(), expected.toStdString());
    EXPECT_EQ(checkDocumentBytes(gzip(text)).fault.toStdString(), expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CutFaultTest,
    ::testing::Values(
        CutFaultCase{"ControlCharacter", 3000, "\x01\",", 0, "Invalid escape character in string."},
        CutFaultCase{"InvalidEscape", 3000, "\\x\",", 0, "Invalid escape character in string."},
        CutFaultCase{"InvalidHexEscape", 3000, "\\u12G4\",", 0,
                     "Incorrect hex digit after \\u escape in string."},
        CutFaultCase{"LoneHighSurrogate", 3000, "\\ud800x\",", 0,
                     "The surrogate pair in string is invalid."},
        CutFaultCase{"BadLowSurrogate", 3000, "\\ud800\\u0041\",", 0,
                     "The surrogate pair in string is invalid."},
        CutFaultCase{"MissingCommaAfter", 3000, "\" \"x\": 1,", 2,
                     "Missing a comma or '}' after an object member."},
        CutFaultCase{"MissingCommaAfterAStringOverChunks", 3 << 20, "\" \"x\": 1,", 2,
                     "Missing a comma or '}' after an object member."},
        CutFaultCase{"FaultWithinTheKeptStart", 100, "\x01\",", 0,
                     "Invalid escape character in string."}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
