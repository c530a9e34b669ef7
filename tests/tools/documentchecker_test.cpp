// The document checker: a sound document with every kind of entry is
// accepted and listed; a damaged one is refused with its first fault.
#include "documentchecker.h"

#include "support/documents.h"
#include "support/gzip.h"
#include "json/jsonvalues.h"

#include <QFile>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The file of a damaged-document test (tests/documents/).
QByteArray documentFile(const char *name) {
    // The folder macro is a string literal, so it joins the slash at compile time; the file name
    // is added at run time.
    QFile file(QStringLiteral(QUORBEL_TEST_DOCUMENTS_DIR "/") + QString::fromLatin1(name));
    // A missing file throws instead of giving empty bytes, which a test would otherwise take for a
    // document and blame on the checker.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("can't read " + file.fileName().toStdString());
    return file.readAll();
}

// A document with every kind of entry: a figure at high resolution with one
// bone, a strand-hair node, a plain object whose base geometry went missing,
// and a figure without an object; the add-on's tests import it too.
const QByteArray &soundDocument() {
    // Read once, on the first call, and then handed out by const reference; a test that damages
    // the text must work on a copy of its own.
    static const QByteArray text = documentFile("sound.dbz.txt");
    return text;
}

TEST(DocumentCheckerTest, ASoundDocumentIsAcceptedAndListed) {
    // The text goes in uncompressed here; the compressed way in has its own test below.
    const DocumentCheck check = checkDocumentText(soundDocument());
    EXPECT_EQ(check.fault, QString());
    EXPECT_TRUE(check.isSound());
    EXPECT_EQ(check.textBytes, qint64(soundDocument().size()));
    QStringList lines;
    for (const CheckedEntry &entry : check.entries)
        lines << describeEntry(entry);
    // One line for each real entry, in document order; the trailing dummy entry is checked but not
    // listed. The kind decides what is counted: a figure shows its bones and no base facets,
    // strand hair shows base facets and properties. The third entry's accented letter is a single
    // Latin-1 byte or an escape in the document and one character here.
    EXPECT_EQ(lines,
              QStringList({
                  "\"Fig\": figure; high resolution (lod 1, subd level 2); hd 4 vertices, 2 "
                  "facets, 3 UVs; base 3 vertices; 1 bone",
                  "\"Hair\": strand hair; base resolution; base 3 vertices, 1 facet; 1 "
                  "property",
                  QStringLiteral("\"Caf\u00e9\": object; base resolution; base geometry missing"),
                  "\"Armature\": figure; no geometry; 0 bones",
              }));
}

// The host lets an element hold two settings of one name and the export
// writes both: the document is sound, and both are counted.
TEST(DocumentCheckerTest, ASettingGivenTwiceIsSound) {
    QByteArray text(soundDocument());
    // A second setting of the same name goes in before the first. In the objects with fixed keys a
    // repeated key is a fault (see TopLevelKeyGivenTwice below), so the settings are the exception
    // that this test pins down.
    text.replace("\"Length\": 2.5", "\"Length\": 1,\n              \"Length\": 2.5");
    const DocumentCheck check = checkDocumentText(text);
    EXPECT_EQ(check.fault, QString());
    // Stops the test here if an entry is missing, as the next line indexes the list.
    ASSERT_EQ(check.entries.size(), 4);
    // Entry 1 is "Hair", which lists 1 property in the sound document; the repeated name raises
    // the count to 2 instead of replacing the first value.
    EXPECT_EQ(check.entries[1].properties, 2);
}

// One row of the listing test: an entry of the given kind with the same number in all its counts,
// and the whole line expected for it.
struct ListingCase {
    const char *name;
    CheckedEntry::Kind kind;
    int each; // every count of the entry
    const char *listed;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in its
// messages, where it would otherwise dump the bytes of the struct. The other case types below have
// one for the same reason.
void PrintTo(const ListingCase &value, std::ostream *out) {
    *out << value.name;
}

class EntryListingTest : public ::testing::TestWithParam<ListingCase> {};

// One of a thing is named in the singular.
TEST_P(EntryListingTest, CountsHaveTheirNounsInNumber) {
    // The level of detail and the subdivision level are left at their defaults, which is why the
    // expected lines say "lod 0, subd level 0".
    CheckedEntry entry;
    entry.name = QStringLiteral("E");
    entry.kind = GetParam().kind;
    entry.highResolution = true;
    entry.hasBase = true;
    // All the counts are set, also those that the kind doesn't list. A figure given 1 base facet
    // and 1 property must still show neither, so the expected lines also check what is left out.
    entry.hdVertices = entry.hdFacets = entry.hdUVs = GetParam().each;
    entry.baseVertices = entry.baseFacets = entry.bones = entry.properties = GetParam().each;
    EXPECT_EQ(describeEntry(entry).toStdString(), GetParam().listed);
}

// Zero takes the plural, as in "0 vertices", and 1 alone takes the singular; "facet", "vertex" and
// "property" each have to change in their own way. The lambda at the end names the tests after
// their cases, so a case name must be unique and made of letters, digits and underscores.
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
    // Packed by the test's own helper with zlib alone, so the checker's unpacking is not tested
    // against a stream the exporter made.
    const QByteArray compressed = gzip(soundDocument());
    const DocumentCheck check = checkDocumentBytes(compressed);
    EXPECT_EQ(check.fault, QString());
    EXPECT_EQ(check.entries.size(), 4);
    // Two different sizes are reported: the bytes handed in, and the text that came out of them.
    EXPECT_EQ(check.compressedBytes, compressed.size());
    EXPECT_EQ(check.textBytes, qint64(soundDocument().size()));
}

TEST(DocumentCheckerTest, ADocumentWithOnlyTheDummyEntryIsSound) {
    // The raw string writes the fixed first and last lines out by hand. An export with nothing in
    // it still has the dummy entry, and leaving that out is a fault (see FiguresEmpty below).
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
    // The dummy marks the end of the list and is not an entry of its own, so the list is empty
    // although "figures" has one element.
    EXPECT_TRUE(check.entries.isEmpty());
}

TEST(DocumentCheckerTest, ACompressedStreamCutShortIsAFault) {
    const QByteArray compressed = gzip(soundDocument());
    // A gzip stream ends in 8 bytes, a checksum and the text's length. Without them the whole text
    // still unpacks, so the message gives the full text size, and the fault is just that the
    // stream never reached its end. A checker that looked at the text alone would accept this
    // file.
    EXPECT_EQ(checkDocumentBytes(compressed.left(compressed.size() - 8)).fault,
              QStringLiteral("the compressed stream ends early, after %1 bytes of text")
                  .arg(soundDocument().size()));
}

TEST(DocumentCheckerTest, BytesThatAreNotGzipAreAFault) {
    // Plain text starts with a brace and not with the gzip signature; the words after the colon
    // are zlib's own message.
    EXPECT_EQ(checkDocumentBytes(soundDocument()).fault,
              QStringLiteral("not a sound gzip stream: incorrect header check"));
    // No bytes at all get a message of their own and are not reported as a stream that ends early.
    EXPECT_EQ(checkDocumentBytes(QByteArray()).fault, QStringLiteral("the file is empty"));
}

TEST(DocumentCheckerTest, BytesAfterTheCompressedStreamAreAFault) {
    // The stream itself is whole and its text sound. What is left over is counted: the three
    // letters give the 3 in the message.
    EXPECT_EQ(checkDocumentBytes(gzip(soundDocument()) + "xyz").fault,
              QStringLiteral("3 bytes follow the end of the compressed stream"));
}

TEST(DocumentCheckerTest, AFileThatCantBeReadIsAFault) {
    QTemporaryDir dir;
    // The folder is new and empty, so the file surely doesn't exist. The reason after the colon is
    // the system's text for a missing file, and the test expects it in English.
    EXPECT_EQ(checkDocumentFile(dir.filePath(QStringLiteral("none.dbz"))).fault,
              QStringLiteral("can't be read: No such file or directory"));
}

TEST(DocumentCheckerTest, TheEntriesBeforeTheFaultAreListed) {
    QByteArray text(soundDocument());
    // The quotes turn the Hair entry's setting from a number into a string, which is a fault in
    // the second entry.
    text.replace("\"Length\": 2.5", "\"Length\": \"2.5\"");
    const DocumentCheck check = checkDocumentText(text);
    EXPECT_FALSE(check.isSound());
    // "Fig" was finished before the fault and stays in the list; "Hair", where the fault lies, is
    // not added, and nothing after it is read into the list.
    ASSERT_EQ(check.entries.size(), 1);
    EXPECT_EQ(check.entries[0].name, QStringLiteral("Fig"));
}

// A damaged document from the table both the checker's tests and the
// add-on's read (tests/documents/damaged.json): the sound one with pieces of
// text replaced, and what each of them makes of it.
struct DamageRow {
    // Serves as the test's name too, so it must be unique and hold letters, digits and
    // underscores.
    std::string name;
    // Pairs of old and new text, applied in this order, each to the result of the one before.
    std::vector<std::pair<QByteArray, QByteArray>> changes;
    // Either "sound" or "refused"; the tests reject other words.
    QString checker;
    // The checker's whole message when it refuses the document; compared for equality.
    QString checkerMessage;
    // Either "imported" or "refused".
    QString importer;
    // May be longer than the checker's message, but has to begin with it where the two are to
    // agree.
    QString importerMessage;
    // Empty where the checker and the importer agree. A reason given here turns the expectation
    // round: the two must then differ.
    QString whyTheyDiffer;
};

void PrintTo(const DamageRow &row, std::ostream *out) {
    *out << row.name;
}

std::vector<DamageRow> damageRows() {
    // Text that isn't valid JSON gives an empty document, and so no rows instead of an error;
    // HasItsRows below catches that.
    const QJsonDocument table = QJsonDocument::fromJson(documentFile("damaged.json"));
    std::vector<DamageRow> rows;
    // A missing member reads as an empty string, an empty list or 0, so a row can leave out what
    // doesn't apply to it.
    for (const QJsonValue &value : table.object().value(QStringLiteral("rows")).toArray()) {
        const QJsonObject object = value.toObject();
        DamageRow row;
        row.name = object.value(QStringLiteral("case")).toString().toStdString();
        // "times" copies of "repeated" after "to": a block larger than a row would write.
        for (const QJsonValue &value : object.value(QStringLiteral("changes")).toArray()) {
            const QJsonObject change = value.toObject();
            // Both sides get the format's key names, so a change still matches after a key is
            // renamed. A change without "repeated" and "times" adds zero copies of an empty text,
            // which leaves "to" as it stands. The names go in after the copies are made, so marks
            // inside a repeated piece are replaced as well. The text is turned to Latin-1, one
            // byte a character, as in the other documents here.
            row.changes.emplace_back(
                withKeyNames(change.value(QStringLiteral("from")).toString().toLatin1()),
                withKeyNames(change.value(QStringLiteral("to")).toString().toLatin1() +
                             change.value(QStringLiteral("repeated"))
                                 .toString()
                                 .toLatin1()
                                 .repeated(change.value(QStringLiteral("times")).toInt())));
        }
        row.checker = object.value(QStringLiteral("checker")).toString();
        // Messages pass through the byte-wise replacement as UTF-8 and come back the same way, so
        // characters outside Latin-1 survive; the changes above are document text and use Latin-1.
        row.checkerMessage = QString::fromUtf8(
            withKeyNames(object.value(QStringLiteral("checker message")).toString().toUtf8()));
        row.importer = object.value(QStringLiteral("importer")).toString();
        row.importerMessage = QString::fromUtf8(
            withKeyNames(object.value(QStringLiteral("importer message")).toString().toUtf8()));
        row.whyTheyDiffer = object.value(QStringLiteral("why they differ")).toString();
        rows.push_back(row);
    }
    return rows;
}

class DocumentDamageTest : public ::testing::TestWithParam<DamageRow> {};

TEST_P(DocumentDamageTest, TheFirstFaultIsFoundAndPlaced) {
    const DamageRow &row = GetParam();
    // A copy of its own for each row: the first replacement detaches it from the shared sound
    // text.
    QByteArray text(soundDocument());
    for (const auto &change : row.changes) {
        // The first match is the one replaced, so a row has to quote enough of the text around its
        // place to be sure of the right one.
        const int at = text.indexOf(change.first);
        // Text that is no longer found fails the test at once. Otherwise a row could go on with an
        // undamaged document, and one marked "sound" would pass without testing anything.
        ASSERT_GE(at, 0) << change.first.constData();
        text.replace(at, change.first.size(), change.second);
    }
    // Without this check a misspelled verdict would count as a refusal in the comparison below.
    ASSERT_TRUE(row.checker == QLatin1String("sound") || row.checker == QLatin1String("refused"))
        << row.checker.toStdString();
    const QString fault = checkDocumentText(text).fault;
    // An empty fault is how the checker says that the document is sound. For a refusal the whole
    // message must match, place and wording.
    if (row.checker == QLatin1String("sound"))
        EXPECT_EQ(fault, QString());
    else
        EXPECT_EQ(fault.toStdString(), row.checkerMessage.toStdString());
}

// The checker calls a document sound exactly when the importer imports it,
// and a refusal's message is the same in both (the importer's may go on
// after it); or the row says why not, and then they do differ.
TEST_P(DocumentDamageTest, TheCheckerAndTheImporterAgree) {
    // Compares two columns of the table and runs neither program; the test above is what ties the
    // checker's column to the checker itself.
    const DamageRow &row = GetParam();
    // A misspelled word would read as a refusal in the comparisons that follow, so it is stopped
    // here.
    ASSERT_TRUE(row.importer == QLatin1String("imported") ||
                row.importer == QLatin1String("refused"))
        << row.importer.toStdString();
    // Compares two yes-or-no answers: sound with imported, or refused with refused, gives true. A
    // sound verdict beside a refusal gives true == false, which is false.
    const bool sameVerdict =
        (row.checker == QLatin1String("sound")) == (row.importer == QLatin1String("imported"));
    // Two refusals agree when the importer's message starts with the checker's; further words
    // after it don't matter. Where both accept, there are no messages to compare and the verdict
    // is enough.
    const bool agree = sameVerdict && (row.checker == QLatin1String("sound") ||
                                       row.importerMessage.startsWith(row.checkerMessage));
    // Both directions are checked, so a reason left in the table after the two have come to agree
    // fails as well.
    if (row.whyTheyDiffer.isEmpty())
        EXPECT_TRUE(agree) << "checker: " << row.checkerMessage.toStdString()
                           << "\nimporter: " << row.importerMessage.toStdString();
    else
        EXPECT_FALSE(agree) << "they agree, and the row says why they differ";
}

TEST(DocumentDamageTable, HasItsRows) {
    // The rows become the tests, so a table that lost its rows would take the tests with it and
    // leave nothing to fail. The lower bound turns that into a failure and still lets the table
    // grow.
    EXPECT_GE(damageRows().size(), 60u);
}

// Each row makes two tests, one for each TEST_P of DocumentDamageTest, both named after the row.
INSTANTIATE_TEST_SUITE_P(Damage, DocumentDamageTest, ::testing::ValuesIn(damageRows()),
                         [](const auto &info) { return info.param.name; });

// A rule of one part of the document, broken in the sound one: the pieces of
// text replaced (each where it is first found) and the fault the checker names.
struct RuleCase {
    const char *name;
    // Applied in order, each to the text the one before left; both sides may hold key marks.
    std::vector<std::pair<QByteArray, QByteArray>> changes;
    // The complete message expected. @ID quotes a name with a blank in it, as the checker does in
    // a path, while $ID puts in the bare name.
    const char *fault;
};

void PrintTo(const RuleCase &value, std::ostream *out) {
    *out << value.name;
}

class DocumentRuleTest : public ::testing::TestWithParam<RuleCase> {};

// The cases name keys as damaged.json does ($ID, @ID): the table's names go in.
TEST_P(DocumentRuleTest, TheBrokenRuleIsNamed) {
    QByteArray text(soundDocument());
    for (const auto &change : GetParam().changes) {
        const QByteArray from = withKeyNames(change.first);
        // Searched for after the key names are in, since the document holds the real names and
        // never the marks.
        const int at = text.indexOf(from);
        // A pattern that doesn't occur would leave the document sound or half changed, so the test
        // ends here and shows the text it looked for.
        ASSERT_GE(at, 0) << from.constData();
        text.replace(at, from.size(), withKeyNames(change.second));
    }
    // The expected message goes through the same replacement, so a renamed key changes the
    // document, the damage and the message together.
    EXPECT_EQ(checkDocumentText(text).fault.toStdString(),
              withKeyNames(QByteArray(GetParam().fault)).toStdString());
}

// The Hair entry's base blocks, after its faces.
const QByteArray hairBaseBlocks = "        ],\n"
                                  "        \"$MATERIAL_GROUPS\": [\n"
                                  "            \"Hair\"\n"
                                  "        ],\n"
                                  "        \"$NUM_VERTS\": 3,\n"
                                  "        \"$VERTICES\": [\n"
                                  "            [0, 0, 0],\n"
                                  "            [1, 0, 0],\n"
                                  "            [0, 1, 0]\n"
                                  "        ]\n";
// The Hair entry's node.
const QByteArray hairNode = "\"$NODE\": {\n"
                            "           \"$NAME\": \"Hair\",\n"
                            "           \"$PROPERTIES\": {\n"
                            "              \"Length\": 2.5\n"
                            "           }\n"
                            "        },";
// The Fig entry's list of four hd vertices, and the key after it.
const QByteArray figHdVertices = "\"$HD_VERTICES\": [\n"
                                 "            [0, 0, 0],\n"
                                 "            [1, 0, 0],\n"
                                 "            [1, 1, 0],\n"
                                 "            [0, 1, 0]\n"
                                 "        ],\n"
                                 "        \"$HD_UV_SET\"";
// The Fig entry's three UVs, up to and including the indentation of the next key, so that
// replacing it with nothing leaves that key well placed.
const QByteArray figHdUVs = "\"$HD_UVS\": [\n"
                            "            [0, 0],\n"
                            "            [1, 0],\n"
                            "            [1, 1]\n"
                            "        ],\n"
                            "        ";
// The first hd face of Fig, whole.
const QByteArray figFirstFace = "[[0,1,2,3],[0,1,2,-1],[0,0,0,0],[0,0,0,0],1,0,0]";
// The start of the Fig's bones, up to the name of its bone.
const QByteArray figBonesStart = "        [\n            {\n                \"$NAME\": \"hip\"";
// The trailing dummy entry's members.
const QByteArray dummyMembers = "\"$NAME\": \"dummy\",\n        \"$NUM_VERTS\": 0";

// Places count from 0: figures[0] is Fig, [1] Hair, [2] the plain object, [3] Armature and [4] the
// trailing dummy. In a face, [0][0][3] is the first face, its vertex indices, the fourth of them.
// Cases that add a second "figures" put it before the real one, so its fault comes ahead of the
// repeated key. The AfterTheFaces cases move a list behind the faces that refer to it, so its size
// isn't known when the indices are read: with 4 vertices index 3 is the last valid one and 4 is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Rules, DocumentRuleTest,
    ::testing::Values(
        // the top level
        RuleCase{"TopLevelKeyGivenTwice",
                 {{"\"$VERSION\": 0.8,", "\"$VERSION\": 0.8, \"$VERSION\": 0.8,"}},
                 "the top level: the key \"$VERSION\" is given twice"},
        RuleCase{"TopLevelKeyMissing",
                 {{"    \"$VERSION\": 0.8,\n", ""}},
                 "the top level: the key \"$VERSION\" is missing"},
        RuleCase{"ApplicationAList",
                 {{"\"export_highdef_to_blender\"", "[\"export_highdef_to_blender\"]"}},
                 "application: expected \"export_highdef_to_blender\""},
        RuleCase{"FiguresANumber",
                 {{"\"$VERSION\": 0.8,", "\"$VERSION\": 0.8, \"$FIGURES\": 1,"}},
                 "figures: expected an array, found a number"},
        RuleCase{"FiguresAnObject",
                 {{"\"$VERSION\": 0.8,", "\"$VERSION\": 0.8, \"$FIGURES\": {},"}},
                 "figures: expected an array, found an object"},
        // the entries
        RuleCase{"FiguresEmpty",
                 {{"\"$VERSION\": 0.8,", "\"$VERSION\": 0.8, \"$FIGURES\": [],"}},
                 "figures: the trailing dummy entry is missing"},
        RuleCase{"EntryANumber",
                 {{"    },\n    {\n        \"$NAME\": \"Hair\"",
                   "    }, 7,\n    {\n        \"$NAME\": \"Hair\""}},
                 "@FIGURES[1]: expected an object, found a number"},
        // An entry's fault comes before that of the value after it.
        RuleCase{"AFaultyEntryBeforeANumber",
                 {{"\"$LOD\": 1,", "\"$LOD\": 1.5,"},
                  {"    },\n    {\n        \"$NAME\": \"Hair\"",
                   "    }, 7,\n    {\n        \"$NAME\": \"Hair\""}},
                 "@FIGURES[0].@LOD: expected an integer, found a number"},
        RuleCase{"EntryAList",
                 {{"    },\n    {\n        \"$NAME\": \"Hair\"",
                   "    }, [],\n    {\n        \"$NAME\": \"Hair\""}},
                 "@FIGURES[1]: expected an object, found an array"},
        // an entry's members
        RuleCase{"NameANumber",
                 {{"\"$NAME\": \"Armature\"", "\"$NAME\": 5"}},
                 "@FIGURES[3].@NAME: expected a string, found a number"},
        RuleCase{"NameAList",
                 {{"\"$NAME\": \"Armature\"", "\"$NAME\": [\"Armature\"]"}},
                 "@FIGURES[3].@NAME: expected a string, found an array"},
        RuleCase{"HdUVSetANumber",
                 {{"\"$HD_UV_SET\": \"Base UVs\"", "\"$HD_UV_SET\": 1"}},
                 "@FIGURES[0].@HD_UV_SET: expected a string, found a number"},
        RuleCase{"HdUVSetAnObject",
                 {{"\"$HD_UV_SET\": \"Base UVs\"", "\"$HD_UV_SET\": {}"}},
                 "@FIGURES[0].@HD_UV_SET: expected a string, found an object"},
        RuleCase{"LodAFraction",
                 {{"\"$LOD\": 1,", "\"$LOD\": 1.5,"}},
                 "@FIGURES[0].@LOD: expected an integer, found a number"},
        RuleCase{"SubdLevelAList",
                 {{"\"$SUBD_LEVEL\": 2,", "\"$SUBD_LEVEL\": [2],"}},
                 "@FIGURES[0].@SUBD_LEVEL: expected an integer, found an array"},
        RuleCase{"NumVertsAString",
                 {{"\"$NUM_VERTS\": 3,", "\"$NUM_VERTS\": \"3\","}},
                 "@FIGURES[0].@NUM_VERTS: expected an integer, found a string"},
        RuleCase{
            "DummyAList", {{"\"$DUMMY\": 0", "\"$DUMMY\": [0]"}}, "@FIGURES[2].@DUMMY: expected 0"},
        RuleCase{"NodeANumber",
                 {{hairNode, "\"$NODE\": 1,"}},
                 "@FIGURES[1].@NODE: expected an object, found a number"},
        RuleCase{"NodeAList",
                 {{hairNode, "\"$NODE\": [],"}},
                 "@FIGURES[1].@NODE: expected an object, found an array"},
        RuleCase{"HdUVsANumber",
                 {{figHdUVs, "\"$HD_UVS\": 3,\n        "}},
                 "@FIGURES[0].@HD_UVS: expected an array, found a number"},
        RuleCase{"EndPointAnObject",
                 {{"\"$END_POINT\": [0,0,0],", "\"$END_POINT\": {},"}},
                 "@FIGURES[0].@END_POINT: expected an array, found an object"},
        // what an entry requires at its end
        RuleCase{"NodeWithoutTheBaseBlocks",
                 {{hairBaseBlocks, "        ]\n"}},
                 "@FIGURES[1]: \"$NODE\" without the base blocks"},
        RuleCase{"NodeAndDummy",
                 {{hairBaseBlocks, "        ],\n        \"$DUMMY\": 0\n"}},
                 "@FIGURES[1]: \"$NODE\" without the base blocks"},
        RuleCase{"HdVertexIndexOutOfRangeOfAListAfterTheFaces",
                 {{figHdVertices, "\"$HD_UV_SET\""},
                  {"\"$HD_MATERIAL_GROUPS\": [",
                   "\"$HD_VERTICES\": [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]],\n"
                   "        \"$HD_MATERIAL_GROUPS\": ["},
                  {"[[0,1,2,3]", "[[0,1,2,4]"}},
                 "@FIGURES[0].@HD_FACES[0][0][3]: index 4 is out of range; the entry has 4 hd "
                 "vertices"},
        RuleCase{"HdUVIndexOutOfRangeOfAListAfterTheFaces",
                 {{figHdUVs, ""},
                  {"\"$HD_MATERIAL_GROUPS\": [",
                   "\"$HD_UVS\": [[0, 0], [1, 0]],\n        \"$HD_MATERIAL_GROUPS\": ["}},
                 "@FIGURES[0].@HD_FACES[0][1][2]: index 2 is out of range; the entry has 2 hd "
                 "UVs"},
        // a list of numbers, a list of such lists, and the material groups
        RuleCase{"PointWithAList",
                 {{"\"$CENTER_POINT\": [0,1.5,-2]", "\"$CENTER_POINT\": [0,[1.5],-2]"}},
                 "@FIGURES[0].@CENTER_POINT[1]: expected a number, found an array"},
        RuleCase{"VertexAnObject",
                 {{"[1, 1, 0],", "{},"}},
                 "@FIGURES[0].@HD_VERTICES[2]: expected an array, found an object"},
        RuleCase{"MaterialGroupANumber",
                 {{"\"Cloth\"", "7"}},
                 "@FIGURES[0].@HD_MATERIAL_GROUPS[1]: expected a string, found a number"},
        RuleCase{"MaterialGroupAList",
                 {{"\"Cloth\"", "[\"Cloth\"]"}},
                 "@FIGURES[0].@HD_MATERIAL_GROUPS[1]: expected a string, found an array"},
        // faces
        RuleCase{"FaceANumber",
                 {{figFirstFace, "5"}},
                 "@FIGURES[0].@HD_FACES[0]: expected an array, found a number"},
        RuleCase{"FaceAnObject",
                 {{figFirstFace, "{}"}},
                 "@FIGURES[0].@HD_FACES[0]: expected an array, found an object"},
        RuleCase{"FaceGroupAFraction",
                 {{"[0,0,0,0],1,0,0]", "[0,0,0,0],1.5,0,0]"}},
                 "@FIGURES[0].@HD_FACES[0][4]: expected an integer, found a number"},
        RuleCase{"FaceGroupAList",
                 {{"[0,0,0,0],1,0,0]", "[0,0,0,0],[1],0,0]"}},
                 "@FIGURES[0].@HD_FACES[0][4]: expected an integer, found an array"},
        RuleCase{"FaceVertexIndicesANumber",
                 {{"[[0,1,2,3],", "[0,"}},
                 "@FIGURES[0].@HD_FACES[0][0]: expected an array, found a number"},
        RuleCase{"FaceUVIndicesAnObject",
                 {{"[[0,1,2,3],[0,1,2,-1],", "[[0,1,2,3],{},"}},
                 "@FIGURES[0].@HD_FACES[0][1]: expected an array, found an object"},
        RuleCase{"FaceTrailingMemberAList",
                 {{"[0,0,0,0],1,0,0]", "[0,0,0,0],1,0,[0]]"}},
                 "@FIGURES[0].@HD_FACES[0][6]: expected 0"},
        RuleCase{"FaceOfEightMembersTheLastAList",
                 {{"[0,0,0,0],1,0,0]", "[0,0,0,0],1,0,0,[[1]]]"}},
                 "@FIGURES[0].@HD_FACES[0]: expected 7 members, found 8"},
        RuleCase{"VertexIndexAList",
                 {{"[[0,1,2,3]", "[[0,[1],2,3]"}},
                 "@FIGURES[0].@HD_FACES[0][0][1]: expected an integer, found an array"},
        RuleCase{"FifthVertexIndexAList",
                 {{"[[0,1,2,3]", "[[0,1,2,3,[]]"}},
                 "@FIGURES[0].@HD_FACES[0][0]: expected 4 vertex indices, found 5"},
        RuleCase{"UVIndicesOfThree",
                 {{"[[0,1,2,3],[0,1,2,-1],", "[[0,1,2,3],[0,1,2],"}},
                 "@FIGURES[0].@HD_FACES[0][1]: expected 4 UV indices, found 3"},
        RuleCase{"UVIndexAString",
                 {{"[[0,1,2,3],[0,1,2,-1],", "[[0,1,2,3],[0,1,\"2\",-1],"}},
                 "@FIGURES[0].@HD_FACES[0][1][2]: expected an integer, found a string"},
        RuleCase{"BaseUVIndexBelowMinusOne",
                 {{"[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0],0,0,0]\n        ],\n        \"material "
                   "groups\"",
                   "[-1,-2,-1,-1],[0,0,0,0],[0,0,0,0],0,0,0]\n        ],\n        \"material "
                   "groups\""}},
                 "@FIGURES[1].@FACES[0][1][1]: expected -1 or more"},
        RuleCase{"ZerosOfFive",
                 {{"[0,0,0,0],[0,0,0,0],1,0,0]", "[0,0,0,0,0],[0,0,0,0],1,0,0]"}},
                 "@FIGURES[0].@HD_FACES[0][2]: expected 4 zeros, found 5 values"},
        RuleCase{"ZeroAList",
                 {{"[0,0,0,0],[0,0,0,0],1,0,0]", "[0,[0],0,0],[0,0,0,0],1,0,0]"}},
                 "@FIGURES[0].@HD_FACES[0][2][1]: expected 0"},
        // bones
        RuleCase{
            "BoneANumber",
            {{figBonesStart, "        [ 1,\n            {\n                \"$NAME\": \"hip\""}},
            "@FIGURES[0].@BONES[0]: expected an object, found a number"},
        RuleCase{
            "BoneAList",
            {{figBonesStart, "        [ [],\n            {\n                \"$NAME\": \"hip\""}},
            "@FIGURES[0].@BONES[0]: expected an object, found an array"},
        RuleCase{"BoneNameANumber",
                 {{"\"$NAME\": \"hip\"", "\"$NAME\": 1"}},
                 "@FIGURES[0].@BONES[0].@NAME: expected a string, found a number"},
        RuleCase{"BoneNameAnObject",
                 {{"\"$NAME\": \"hip\"", "\"$NAME\": {}"}},
                 "@FIGURES[0].@BONES[0].@NAME: expected a string, found an object"},
        RuleCase{"BoneOriginANumber",
                 {{"\"$ORIGIN\": [0,1,0]", "\"$ORIGIN\": 0"}},
                 "@FIGURES[0].@BONES[0].@ORIGIN: expected an array, found a number"},
        RuleCase{"BoneRotationAnObject",
                 {{"\"$WS_ROT\": [0,0,0,1]", "\"$WS_ROT\": {}"}},
                 "@FIGURES[0].@BONES[0].@WS_ROT: expected an array, found an object"},
        RuleCase{"BoneOrientationOfThree",
                 {{"\"$ORIENTATION\": [0,0,0,1]", "\"$ORIENTATION\": [0,0,0]"}},
                 "@FIGURES[0].@BONES[0].@ORIENTATION: expected 4 numbers, found 3"},
        RuleCase{"BonePositionOfFour",
                 {{"\"$WS_POS\": [0,1,0]", "\"$WS_POS\": [0,1,0,0]"}},
                 "@FIGURES[0].@BONES[0].@WS_POS: expected 3 numbers, found 4"},
        // the strand-hair node and its settings
        RuleCase{"NodeNameANumber",
                 {{"\"$NAME\": \"Hair\",\n           \"$PROPERTIES\"",
                   "\"$NAME\": 1,\n           \"$PROPERTIES\""}},
                 "@FIGURES[1].@NODE.@NAME: expected a string, found a number"},
        RuleCase{"NodeNameAList",
                 {{"\"$NAME\": \"Hair\",\n           \"$PROPERTIES\"",
                   "\"$NAME\": [\"Hair\"],\n           \"$PROPERTIES\""}},
                 "@FIGURES[1].@NODE.@NAME: expected a string, found an array"},
        RuleCase{"NodeWithAnUnknownKey",
                 {{"\"$NAME\": \"Hair\",\n           \"$PROPERTIES\"",
                   "\"$NAME\": \"Hair\", \"x\": 1,\n           \"$PROPERTIES\""}},
                 "@FIGURES[1].@NODE: unexpected key \"x\""},
        RuleCase{"PropertiesANumber",
                 {{"\"$PROPERTIES\": {\n              \"Length\": 2.5\n           }",
                   "\"$PROPERTIES\": 2.5"}},
                 "@FIGURES[1].@NODE.@PROPERTIES: expected an object, found a number"},
        RuleCase{"PropertiesAList",
                 {{"\"$PROPERTIES\": {\n              \"Length\": 2.5\n           }",
                   "\"$PROPERTIES\": [2.5]"}},
                 "@FIGURES[1].@NODE.@PROPERTIES: expected an object, found an array"},
        RuleCase{"PropertyAList",
                 {{"\"Length\": 2.5", "\"Length\": [2.5]"}},
                 "@FIGURES[1].@NODE.@PROPERTIES.\"Length\": expected a number, found an array"},
        // the trailing dummy entry
        RuleCase{"TrailingDummyKeyGivenTwice",
                 {{dummyMembers, "\"$NAME\": \"dummy\",\n        " + dummyMembers}},
                 "@FIGURES[4]: the key \"$NAME\" is given twice"},
        RuleCase{"TrailingDummyCountMissing",
                 {{dummyMembers, "\"$NAME\": \"dummy\""}},
                 "@FIGURES[4]: the key \"$NUM_VERTS\" is missing"},
        RuleCase{"TrailingDummyNameAList",
                 {{dummyMembers, "\"$NAME\": [\"$DUMMY\"],\n        \"$NUM_VERTS\": 0"}},
                 "@FIGURES[4]: the last entry is not the trailing dummy entry {\"$NAME\": "
                 "\"$DUMMY\", \"$NUM_VERTS\": 0}"},
        RuleCase{"TrailingDummyCountAList",
                 {{dummyMembers, "\"$NAME\": \"dummy\",\n        \"$NUM_VERTS\": [0]"}},
                 "@FIGURES[4]: the last entry is not the trailing dummy entry {\"$NAME\": "
                 "\"$DUMMY\", \"$NUM_VERTS\": 0}"}),
    [](const auto &info) { return std::string(info.param.name); });

struct TopLevelCase {
    const char *name;
    // The whole text, not a change to the sound document.
    const char *text;
    const char *fault;
};

void PrintTo(const TopLevelCase &value, std::ostream *out) {
    *out << value.name;
}

class DocumentTopLevelTest : public ::testing::TestWithParam<TopLevelCase> {};

// The whole text is one value: an object with the header's keys.
TEST_P(DocumentTopLevelTest, TheTopLevelIsAnObjectWithItsKeys) {
    // The text has no entries to list, so the fault alone is compared.
    EXPECT_EQ(checkDocumentText(GetParam().text).fault.toStdString(), GetParam().fault);
}

// One case for each kind of JSON value, as the message names the kind found. The empty object has
// the right kind and fails at the first key it lacks.
INSTANTIATE_TEST_SUITE_P(
    Texts, DocumentTopLevelTest,
    ::testing::Values(
        TopLevelCase{"AList", "[1, 2]", "the top level: expected an object, found an array"},
        TopLevelCase{"ANumber", "3", "the top level: expected an object, found a number"},
        TopLevelCase{"AString", "\"x\"", "the top level: expected an object, found a string"},
        TopLevelCase{"Null", "null", "the top level: expected an object, found null"},
        TopLevelCase{"ABoolean", "true", "the top level: expected an object, found a boolean"},
        TopLevelCase{"AnEmptyObject", "{}", "the top level: the key \"application\" is missing"}),
    [](const auto &info) { return std::string(info.param.name); });

// The checker reads the text in chunks of 1 MiB: a fault several chunks in,
// on a line with a Latin-1 name, is placed by line and character column, the
// same from the compressed file and from the text.
TEST(DocumentCheckerStreamTest, AFaultManyChunksInIsPlacedByLineAndColumn) {
    QByteArray text(documentHeader);
    // 400,000 lines of 9 bytes are 3,600,000 bytes. Three chunks of 1 MiB hold 3,145,728, so the
    // fault lies in the fourth.
    for (int line = 0; line < 400000; ++line)
        text += "        \n";
    // Columns: 4 blanks, then {"name": "Caf" to 17, the e-acute 18, then
    // ", " and the @ at 22.
    text += "    {\"name\": \"Caf\xe9\", @\n";
    // The header has 4 lines, the blanks 400,000, and the faulty line is the next: 400,005. The
    // accented letter counts as one column, though it takes two bytes in UTF-8; counting those
    // bytes would give column 23.
    const QString fault =
        QStringLiteral("line 400005, column 22: Missing a name for object member.");
    EXPECT_EQ(checkDocumentText(text).fault, fault);
    const DocumentCheck fromGzip = checkDocumentBytes(gzip(text));
    EXPECT_EQ(fromGzip.fault, fault);
    // Counts the unpacked text in the document's own bytes, one for the accented letter, and up to
    // the end of the text.
    EXPECT_EQ(fromGzip.textBytes, qint64(text.size()));
}

// A document of more than 4 GiB of text, made as it is read: the header,
// lines of blanks and a tail.
class HugeDocument : public QIODevice {
public:
    // The tail is what follows the blank lines, and so decides the fault. The number of blank
    // bytes is worked out in 64 bits, as it is meant to pass 4 GiB.
    HugeDocument(qint64 blankLines, const QByteArray &tail)
        : m_head(documentHeader), m_tail(tail), m_blankBytes(blankLines * lineLength) {
        // Builds 1024 lines of 63 blanks and a newline, 65,536 bytes in all. This block is the one
        // piece of the blank part held in memory, however many lines are asked for.
        for (int i = 0; i < 1024; ++i)
            m_lines += QByteArray(lineLength - 1, ' ') + '\n';
        // A QIODevice must be open before it can be read, so the object is ready for use once
        // constructed.
        open(ReadOnly);
    }
    qint64 totalSize() const { return m_head.size() + m_blankBytes + m_tail.size(); }
    // Sequential devices can't seek, so a reader has to take the text from front to back, as from
    // a pipe.
    bool isSequential() const override { return true; }

protected:
    // Fills the caller's buffer from the header, the blank lines or the tail, whichever the
    // position is in. The loop lets one read run across the borders between them, so the parts
    // don't show in the sizes of the reads.
    qint64 readData(char *data, qint64 maxSize) override {
        qint64 written = 0;
        while (written < maxSize && m_at < totalSize()) {
            // Position in the whole text where the blank lines stop and the tail starts.
            const qint64 blanksEnd = m_head.size() + m_blankBytes;
            if (m_at < m_head.size()) {
                // The position is below the header's size here, so it fits the int index.
                data[written++] = m_head[int(m_at++)];
            } else if (m_at < blanksEnd) {
                // Copied from one block of whole lines, which repeats.
                const qint64 inBlanks = m_at - m_head.size();
                // The block holds whole lines, so the remainder lands at the right place within a
                // line. For example, 65,600 bytes into the blanks gives 65,600 - 65,536 = 64, the
                // start of the block's second line.
                const qint64 inBlock = inBlanks % m_lines.size();
                // The longest piece that can be copied at once: bounded by the room left in the
                // buffer, by the end of the blanks and by the end of the block. A read that needs
                // more goes round the loop again and starts at the block's beginning.
                const qint64 run = std::min(
                    {maxSize - written, blanksEnd - m_at, qint64(m_lines.size()) - inBlock});
                memcpy(data + written, m_lines.constData() + inBlock, size_t(run));
                written += run;
                m_at += run;
            } else {
                // The subtraction is done in 64 bits and its small result is then narrowed;
                // narrowing the position itself would lose its upper bits beyond 4 GiB.
                data[written++] = m_tail[int(m_at++ - blanksEnd)];
            }
        }
        return written;
    }
    // QIODevice requires this function; the device is opened for reading and refuses writes.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    // Bytes in a blank line, its newline included. The constructor's block and the size of the
    // blank part both build on it.
    static const qint64 lineLength = 64;
    QByteArray m_head;
    QByteArray m_tail;
    QByteArray m_lines;
    // Size of the blank part, which is made as it is read and not stored.
    qint64 m_blankBytes;
    // Position in the whole text; it passes what 32 bits can hold.
    qint64 m_at = 0;
};

// One document, read to its end: its fault is placed and its text counted.
TEST(DocumentCheckerStreamTest, MoreThanFourGigabytesOfTextAreCountedAndPlaced) {
    // 2^32 / 64 is 67,108,864 lines, which fill 4 GiB exactly; the 1000 more add 64,000 bytes. The
    // shift is done on a 64-bit value, as 1 << 32 doesn't fit an int.
    const qint64 blankLines = (qint64(1) << 32) / 64 + 1000; // just over 4 GiB
    // The header's four lines, the blank ones, then a brace where an entry
    // or the end of the list must come.
    HugeDocument document(blankLines, "  }\n");
    const DocumentCheck check = checkDocumentStream(document);
    EXPECT_EQ(check.fault,
              QStringLiteral("line %1, column 3: Invalid value.").arg(4 + blankLines + 1));
    EXPECT_EQ(check.textBytes, document.totalSize());
    // Makes sure the test does what its name says: a byte count kept in 32 bits would have wrapped
    // round to a small number.
    EXPECT_GT(check.textBytes, qint64(1) << 32);
}

// The Hair entry's one material group repeated: "Hair", "g1", "g2", ...
QByteArray withHairGroups(int count, int faceGroup) {
    // The first name is already here, so the loop starts at 1 and the list ends up with count
    // names: for 3 they are "Hair", "g1" and "g2".
    QByteArray names = "\"Hair\"";
    for (int i = 1; i < count; ++i)
        names += ", \"g" + QByteArray::number(i) + '"';
    QByteArray text(soundDocument());
    const QByteArray groups = "\"material groups\": [\n            \"Hair\"\n        ]";
    // The inner search finds the Hair entry's name and the outer one starts from there, so a list
    // with the same text in an earlier entry would not be taken.
    const int hairGroups = text.indexOf(groups, text.indexOf("\"name\": \"Hair\""));
    text.replace(hairGroups, groups.size(), "\"material groups\": [" + names + "]");
    // Has to come after the replacement above: the pattern ends with the group list written on one
    // line, a form that list has only just been given. It sets the fifth member of the entry's one
    // base face, its material group.
    text.replace("[[0,1,2,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0],0,0,0]\n        ],\n        "
                 "\"material groups\": [\"Hair\"",
                 "[[0,1,2,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0]," + QByteArray::number(faceGroup) +
                     ",0,0]\n        ],\n        \"material groups\": [\"Hair\"");
    return text;
}

// A facet keeps its group in 16 bits: 65,536 names are what it can refer to.
TEST(DocumentCheckerTest, AnEntryNamesAtMost65536MaterialGroups) {
    // The largest list allowed and the highest index into it: 65,536 names are numbered 0 to
    // 65,535, and 65,535 is the highest number 16 bits can hold.
    const DocumentCheck fits = checkDocumentText(withHairGroups(65536, 65535));
    EXPECT_EQ(fits.fault, QString());
    // One past the last group. Cut to 16 bits, 65,536 would become 0, a valid group, so the check
    // has to see the number before it is narrowed.
    EXPECT_EQ(checkDocumentText(withHairGroups(65536, 65536)).fault,
              QStringLiteral("figures[1].faces[0][4]: material group 65536 is out of range; the "
                             "entry has 65536 material groups"));
    // One name more, and a facet's group that wrapped to 0 would look sound.
    EXPECT_EQ(checkDocumentText(withHairGroups(65537, 0)).fault,
              QStringLiteral("figures[1].\"material groups\": 65537 material groups are more "
                             "than a facet can refer to (65536)"));
}

TEST(DocumentCheckerTest, DeepNestingIsAFaultWithoutExhaustingTheStack) {
    // 64 opening brackets are within the limit; the 65th, in column 65, goes over it and is the
    // fault. The other 199,935 are there to make a checker that went down a level for each of them
    // run out of stack.
    const QByteArray deep(200000, '[');
    const QString tooDeep = QStringLiteral(
        "line 1, column 65: nesting is too deep: more than 64 levels of arrays and objects");
    EXPECT_EQ(checkDocumentText(deep).fault, tooDeep);
    EXPECT_EQ(checkDocumentBytes(gzip(deep)).fault, tooDeep);
}

// Names are listed as the document holds them: in quotes, escaped, so that
// no name can split, cut or fake a line of the listing.
TEST(DocumentCheckerTest, NamesAreListedJsonEscaped) {
    // "written" stands between the quotes in the document, byte for byte; "listed" is the quoted
    // name expected in the listing, in UTF-8.
    struct Case {
        const char *written;
        const char *listed;
    };
    // In the raw strings a backslash is a real character, so the document holds the escape and not
    // the character it means. A Latin-1 letter goes in as one byte, 0xE9, and comes out as the two
    // UTF-8 bytes 0xC3 0xA9. The no-break space, 0xA0, is the first character after the C1
    // controls (0x80 to 0x9F) and is printed as itself, which marks the upper end of the escaped
    // range.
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
        QByteArray text(soundDocument());
        text.replace("\"name\": \"Armature\"", QByteArray("\"name\": \"") + c.written + '"');
        const DocumentCheck check = checkDocumentText(text);
        // The names must be accepted by the checker before their listing means anything; the
        // case's text is shown if one is not.
        ASSERT_EQ(check.fault, QString()) << c.written;
        ASSERT_EQ(check.entries.size(), 4);
        // Compares the whole line, so a name that broke out of its quotes or added a line would
        // show.
        EXPECT_EQ(describeEntry(check.entries[3]).toStdString(),
                  std::string(c.listed) + ": figure; no geometry; 0 bones")
            << c.written;
    }
}

// The sound document with the figure "Armature" renamed.
QByteArray withArmatureNamed(const QByteArray &written) {
    // The name goes in as it stands, without escaping: callers pass it as JSON text, and can pass
    // a faulty one.
    QByteArray text(soundDocument());
    text.replace("\"name\": \"Armature\"", "\"name\": \"" + written + '"');
    return text;
}

// A name too long to be kept whole, with what should be left of it.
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
    // Both ways in must give the same result, wherever the chunks happen to divide the name.
    for (const DocumentCheck &check : {checkDocumentText(text), checkDocumentBytes(gzip(text))}) {
        ASSERT_EQ(check.fault, QString());
        ASSERT_EQ(check.entries.size(), 4);
        EXPECT_EQ(check.entries[3].name, GetParam().kept);
        // The length of the full name as written, which the cut name alone no longer tells.
        EXPECT_EQ(check.entries[3].nameCutFrom, GetParam().characters);
        // The dots and the length stand outside the quotes, so they can't be mistaken for part of
        // the name.
        EXPECT_EQ(describeEntry(check.entries[3]),
                  json::quoted(GetParam().kept) +
                      QStringLiteral("... (%1 characters): figure; no geometry; 0 bones")
                          .arg(GetParam().characters));
    }
}

// Takes the piece as document text: a six-character escape repeated 2000 times gives 12,000
// characters.
QByteArray repeated(const char *piece, int times) {
    QByteArray text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The cut comes at 1024 bytes, but what straddles it is kept whole. Escapes: 170 of them take 1020
// bytes, so the 171st crosses the cut and stays. AnEscapeAtTheCut: the backslash is byte 1024 and
// its quote comes along; the length is 1023 + 2 + 100 = 1125. LatinOne: the first accented letter
// has its first UTF-8 byte at 1024 and its second beyond. SurrogatePairs: the 12 characters of the
// first pair start at byte 1021 and are kept as one character; the length is 1020 + 10 * 12 =
// 1140.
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
    // Exactly the limit, the longest name that is not cut.
    const DocumentCheck check = checkDocumentText(withArmatureNamed(QByteArray(1024, 'A')));
    ASSERT_EQ(check.entries.size(), 4);
    EXPECT_EQ(check.entries[3].name, QString(1024, QLatin1Char('A')));
    // -1 means that the name was not cut; a length is given just for those that were.
    EXPECT_EQ(check.entries[3].nameCutFrom, -1);
}

TEST(LongNameTest, ALongUnknownKeyIsNamedByItsStartAndLength) {
    QByteArray text(soundDocument());
    // The unknown key goes into the first entry, Fig, which is why the message is placed at
    // figures[0].
    text.replace("\"subd level\": 2,", "\"subd level\": 2, \"" + QByteArray(3000, 'K') + "\": 1,");
    EXPECT_EQ(checkDocumentText(text).fault,
              QStringLiteral("figures[0]: unexpected key \"%1\"... (3000 characters)")
                  .arg(QString(1024, QLatin1Char('K'))));
}

// A string with a fault in it or right after it. The case's "fault" text also closes the string
// and supplies the comma, since the whole line of the name is replaced.
struct CutFaultCase {
    const char *name;
    int length;        // of the name's letters before the fault
    const char *fault; // what follows them
    // 0 for a fault that begins right after the letters, at the backslash for a bad escape. 2 for
    // a missing comma: the closing quote and a blank come first, and the fault is at the quote
    // that opens the next key.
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
    QByteArray text(soundDocument());
    const QByteArray line = "        \"name\": \"Armature\",";
    // If the line were not there, the replacement would change nothing and the line number below
    // would be meaningless.
    ASSERT_TRUE(text.contains(line));
    // Newlines before the line, plus 1, as lines are counted from 1.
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

// 3000 letters run well past the 1024 bytes kept of a string, and 3 << 20 of them (3,145,728) past
// several chunks, so the column must count letters that are no longer held. With 100 letters
// nothing is cut away, and the same rule has to give column 118.
INSTANTIATE_TEST_SUITE_P(
    Faults, CutFaultTest,
    ::testing::Values(
        CutFaultCase{"ControlCharacter", 3000, "\x01\",", 0,
                     "a control character (U+0001) in a string: it is written as an escape, "
                     "\\u0001"},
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
                     "a control character (U+0001) in a string: it is written as an escape, "
                     "\\u0001"}),
    [](const auto &info) { return std::string(info.param.name); });

// The texts that hold a NUL are byte arrays built with an explicit length; a plain C string would
// end at the NUL and lose what follows.
struct NulByteCase {
    const char *name;
    QByteArray before; // the text is the sound document's with this ...
    QByteArray after;  // ... replaced by this (its first occurrence)
    // When true, "before" and "after" are not used.
    bool atTheEnd;     // or the bytes appended at its end
    QByteArray appended;
    const char *message;
};

void PrintTo(const NulByteCase &value, std::ostream *out) {
    *out << value.name;
}

class NulByteTest : public ::testing::TestWithParam<NulByteCase> {};

// The parser takes a NUL byte for the end of the text: the whole text is
// read all the same, and a NUL anywhere is a fault where it stands, also
// after a sound document; a control character in a string is said as one.
TEST_P(NulByteTest, ANulByteOrAControlCharacterIsAFaultWhereItStands) {
    QByteArray text(soundDocument());
    // The size before anything is appended is the offset of the first appended byte, which is the
    // NUL in both cases that append.
    int offset = text.size(); // of the byte the fault is at
    if (GetParam().atTheEnd) {
        text += GetParam().appended;
    } else {
        const int at = text.indexOf(GetParam().before);
        ASSERT_GE(at, 0);
        text.replace(at, GetParam().before.size(), GetParam().after);
        const QByteArray &after = GetParam().after;
        // Finds the first NUL or tab in the new text, the byte the fault must point at. In "Arm,
        // NUL, ture" with its opening quote that is index 4, so the offset is four bytes after the
        // place of the change.
        offset = at + int(std::find_if(after.begin(), after.end(),
                                       [](char c) { return c == '\0' || c == '\t'; }) -
                          after.begin());
    }
    // Offset of the first byte after the last newline before the fault; with no newline the search
    // gives -1 and the line starts at 0.
    const int lineStart = text.lastIndexOf('\n', offset - 1) + 1;
    // Line and column are counted from 1. The document's text has one byte to a character, so the
    // distance in bytes is the distance in columns.
    const QString expected = QStringLiteral("line %1, column %2: %3")
                                 .arg(text.left(offset).count('\n') + 1)
                                 .arg(offset - lineStart + 1)
                                 .arg(QString::fromUtf8(GetParam().message));
    EXPECT_EQ(checkDocumentText(text).fault, expected);
    // The compressed document has to carry the NUL through unpacking and give the same place.
    EXPECT_EQ(checkDocumentBytes(gzip(text)).fault, expected);
}

// The lengths count the bytes with the NUL: 1 + 7 for "garbage" makes 8, and the quoted name with
// its NUL makes 10. The place decides the message: outside a string it is a NUL byte that JSON
// can't hold, inside one it is a control character like the tab, named by its code.
INSTANTIATE_TEST_SUITE_P(
    Faults, NulByteTest,
    ::testing::Values(
        NulByteCase{"AfterTheDocument", "", "", true, QByteArray("\0garbage", 8),
                    "a NUL byte, which JSON text can't hold"},
        NulByteCase{"AloneAfterTheDocument", "", "", true, QByteArray("\0", 1),
                    "a NUL byte, which JSON text can't hold"},
        NulByteCase{"BetweenValues", "\"subd level\": 2,", QByteArray("\"subd level\": \0 2,", 18),
                    false, "", "a NUL byte, which JSON text can't hold"},
        NulByteCase{"InAName", "\"Armature\"", QByteArray("\"Arm\0ture\"", 10), false, "",
                    "a control character (U+0000) in a string: it is written as an escape, "
                    "\\u0000"},
        NulByteCase{"TabInAName", "\"Armature\"", "\"Arm\tture\"", false, "",
                    "a control character (U+0009) in a string: it is written as an escape, "
                    "\\u0009"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
