// The export's progress in the host: its steps and texts in order, large
// blocks in pieces, and the text a tool reads the entry and block back from.
#include "writer/exportprogress.h"
#include "writer/exportscene.h"

#include "scenes/scenefile.h"

#include "support/qstringprint.h"
#include "support/recordingdevice.h"
#include "support/testscenes.h"

#include <gtest/gtest.h>

namespace {

// QStringLiteral accepts only a string literal, so the build has to define QUORBEL_EXAMPLES_DIR as
// a quoted path.
const QString examples = QStringLiteral(QUORBEL_EXAMPLES_DIR);

// gtest builds a new fixture for each test, so each one starts with its own DzApp and fills the
// scene before it calls exportedProgress().
class ExportProgressTest : public ::testing::Test {
protected:
    // Call this once the scene is complete. Clearing the record first leaves out whatever building
    // or opening the scene has recorded; the written bytes go to a local device and are dropped,
    // because only the progress matters here.
    QStringList exportedProgress() {
        app.progressCenter().clearRecord();
        RecordingDevice device;
        exportScene(&device);
        return app.progressCenter().recorded();
    }

    // Declared in the fixture so that it exists before the test body adds a node or opens a scene.
    DzApp app;
};

// The sample: a figure at high resolution, a strand-hair node and a prop at
// base resolution, and a geometry shell, which gets no entry.
TEST_F(ExportProgressTest, TheSampleStepsThroughEveryEntryAndBlockInOrder) {
    // The 16 steps are 8 for Genesis (its head, four hd blocks, material groups, vertices, bones),
    // 5 for Ponytail (head, node, faces, material groups, vertices) and 3 for Table (head,
    // material groups, vertices).
    openSceneFile(examples + QStringLiteral("/sample.json"));
    // The order within a pair counts too: a text comes before the step it describes, so the user
    // reads what is being written while it is written. An entry's first text is its name alone and
    // stands for the head.
    EXPECT_EQ(exportedProgress(), QStringList({
                                      "start Exporting the scene, 16 steps",
                                      "text \"Genesis\"",
                                      "step 1 of 16",
                                      "text \"Genesis\" hd vertices",
                                      "step 2 of 16",
                                      "text \"Genesis\" hd uvs",
                                      "step 3 of 16",
                                      "text \"Genesis\" hd faces",
                                      "step 4 of 16",
                                      "text \"Genesis\" hd material groups",
                                      "step 5 of 16",
                                      "text \"Genesis\" material groups",
                                      "step 6 of 16",
                                      "text \"Genesis\" vertices",
                                      "step 7 of 16",
                                      "text \"Genesis\" bones",
                                      "step 8 of 16",
                                      "text \"Ponytail\"",
                                      "step 9 of 16",
                                      "text \"Ponytail\" node",
                                      "step 10 of 16",
                                      "text \"Ponytail\" faces",
                                      "step 11 of 16",
                                      "text \"Ponytail\" material groups",
                                      "step 12 of 16",
                                      "text \"Ponytail\" vertices",
                                      "step 13 of 16",
                                      "text \"Table\"",
                                      "step 14 of 16",
                                      "text \"Table\" material groups",
                                      "step 15 of 16",
                                      "text \"Table\" vertices",
                                      "step 16 of 16",
                                      "finish Exporting the scene at 16 of 16",
                                  }));
}

// With nothing to write the progress is still started and finished, with a total of 0 and no text
// between.
TEST_F(ExportProgressTest, AnEmptySceneHasAProgressWithoutSteps) {
    EXPECT_EQ(exportedProgress(), QStringList({"start Exporting the scene, 0 steps",
                                               "finish Exporting the scene at 0 of 0"}));
}

// A mesh of that many vertices in a line, one triangle, in the group "Skin".
MeshData lineOfVertices(int count) {
    // The group and the triangle come from baseTriangle(), whose face uses the vertices 0, 1 and
    // 2, so count should be at least 3.
    MeshData mesh = baseTriangle();
    mesh.vertices.clear();
    for (int i = 0; i < count; ++i)
        mesh.vertices.push_back({float(i), 0, 0});
    return mesh;
}

// 16384 records are one piece: 40000 vertices are two full pieces and a third.
TEST_F(ExportProgressTest, ALargeBlockStepsPerPieceAtTheObjectsOwnResolution) {
    // 40000 vertices split into 16384 + 16384 + 7232, three steps; with one for the head and one
    // for the material groups the total is 5. At "lodlevel" 0 there is no high-resolution pass, so
    // the object needs no second mesh.
    addToScene(new DzNode(QStringLiteral("Rock")))
        ->setObject(
            meshObject(resolutionElement(0, false, 0, false), lineOfVertices(40000), std::nullopt));
    // The text is set once per block and the step once per piece, which is why steps 4 and 5
    // follow without a text.
    EXPECT_EQ(exportedProgress(), QStringList({
                                      "start Exporting the scene, 5 steps",
                                      "text \"Rock\"",
                                      "step 1 of 5",
                                      "text \"Rock\" material groups",
                                      "step 2 of 5",
                                      "text \"Rock\" vertices",
                                      "step 3 of 5",
                                      "step 4 of 5",
                                      "step 5 of 5",
                                      "finish Exporting the scene at 5 of 5",
                                  }));
}

// The base blocks of an object at high resolution are counted before the
// switch to base resolution: one step each, however large.
TEST_F(ExportProgressTest, BaseBlocksAtHighResolutionAreOneStepEach) {
    // One vertex more than a full piece, so the hd vertices take two steps, 2 and 3.
    MeshData high = lineOfVertices(16385);
    high.hasUVMap = true;
    high.uvLabel = QStringLiteral("UVs");
    high.uvs = {{0, 0}, {1, 0}, {0, 1}};
    // The face's second list indexes the three UV pairs set above, so pairs and indices have to
    // change together.
    high.facets = {makeFacet({0, 1, 2}, {0, 1, 2})};
    // The base mesh is large on purpose. Its 40000 vertices would be three steps if counted by
    // piece and the total would be 10; counted as one step the total is 8: head 1, hd vertices 2,
    // hd uvs 1, hd faces 1, hd material groups 1, material groups 1, vertices 1.
    addToScene(new DzNode(QStringLiteral("Rock")))
        ->setObject(meshObject(resolutionElement(1, false, 1, false), lineOfVertices(40000), high));
    EXPECT_EQ(exportedProgress(), QStringList({
                                      "start Exporting the scene, 8 steps",
                                      "text \"Rock\"",
                                      "step 1 of 8",
                                      "text \"Rock\" hd vertices",
                                      "step 2 of 8",
                                      "step 3 of 8",
                                      "text \"Rock\" hd uvs",
                                      "step 4 of 8",
                                      "text \"Rock\" hd faces",
                                      "step 5 of 8",
                                      "text \"Rock\" hd material groups",
                                      "step 6 of 8",
                                      "text \"Rock\" material groups",
                                      "step 7 of 8",
                                      "text \"Rock\" vertices",
                                      "step 8 of 8",
                                      "finish Exporting the scene at 8 of 8",
                                  }));
}

// Without base geometry the entry's base blocks are not written: the
// progress moves to the entry's end, and the next entry goes on from there.
TEST_F(ExportProgressTest, AnEntryWithoutBaseGeometryMovesToItsEnd) {
    // The missing base mesh cannot be known when the steps are counted, so Ghost is counted with
    // 7: head, four hd blocks and two base blocks.
    addToScene(new DzNode(QStringLiteral("Ghost")))
        ->setObject(
            meshObject(resolutionElement(1, false, 2, false), std::nullopt, highResolutionQuad()));
    // This second entry shows where counting resumes: its head is step 8, not step 6.
    addToScene(new DzNode(QStringLiteral("Rock")))
        ->setObject(
            meshObject(resolutionElement(0, false, 0, false), baseTriangle(), std::nullopt));
    // Ghost writes 5 of its 7 steps, then "update 7 of 10" skips the two base blocks without a
    // text. Rock's 3 steps complete the 10, so the progress still ends at its total.
    EXPECT_EQ(exportedProgress(), QStringList({
                                      "start Exporting the scene, 10 steps",
                                      "text \"Ghost\"",
                                      "step 1 of 10",
                                      "text \"Ghost\" hd vertices",
                                      "step 2 of 10",
                                      "text \"Ghost\" hd uvs",
                                      "step 3 of 10",
                                      "text \"Ghost\" hd faces",
                                      "step 4 of 10",
                                      "text \"Ghost\" hd material groups",
                                      "step 5 of 10",
                                      "update 7 of 10",
                                      "text \"Rock\"",
                                      "step 8 of 10",
                                      "text \"Rock\" material groups",
                                      "step 9 of 10",
                                      "text \"Rock\" vertices",
                                      "step 10 of 10",
                                      "finish Exporting the scene at 10 of 10",
                                  }));
}

TEST_F(ExportProgressTest, TheEntrysNameIsInTheTextAsTheDocumentHoldsIt) {
    // A quote would end the name early and a line break would split the text, so these two
    // characters show whether the name is escaped.
    addToScene(new DzNode(QStringLiteral("Say \"hi\"\n")))
        ->setObject(
            meshObject(resolutionElement(0, false, 0, false), baseTriangle(), std::nullopt));
    // mid(1, 2) skips the "start" line and takes the head's text and step. The expected text holds
    // a backslash and an n as two characters, not a line break.
    EXPECT_EQ(exportedProgress().mid(1, 2),
              QStringList({"text \"Say \\\"hi\\\"\\n\"", "step 1 of 3"}));
}

// The count is the number of records divided by recordsPerPiece and rounded up, but at least 1, so
// that an empty block still moves the progress.
TEST(BlockSteps, OnePerPieceOfRecordsAndAtLeastOne) {
    EXPECT_EQ(blockSteps(0), 1);
    EXPECT_EQ(blockSteps(1), 1);
    EXPECT_EQ(blockSteps(recordsPerPiece), 1);
    // A full piece stays one step; the first record beyond it opens the second.
    EXPECT_EQ(blockSteps(recordsPerPiece + 1), 2);
    EXPECT_EQ(blockSteps(3 * recordsPerPiece), 3);
}

// One row for both directions: the name and key compose to the text, and the text splits back into
// the same name and key.
struct StepTextCase {
    // Becomes part of the gtest test name, so it may hold letters, digits and underscores only.
    const char *name;
    // The name as it stands in the document, already escaped; neither direction escapes or
    // unescapes it.
    const char *escapedName;
    // Empty for the text of an entry's head, which names no block.
    const char *blockKey;
    const char *text;
};

// gtest finds this by argument-dependent lookup and prints the case's name instead of the struct's
// raw bytes.
void PrintTo(const StepTextCase &c, std::ostream *os) {
    *os << c.name;
}

// No DzApp is needed, as the functions under test work on strings. The plain tests of the same
// name further down form a suite of their own, since gtest puts the instantiation's name in front
// of this one: Table/ExportStepText.
class ExportStepText : public ::testing::TestWithParam<StepTextCase> {};

TEST_P(ExportStepText, ComposesAndSplitsBack) {
    const StepTextCase &c = GetParam();
    const QString text =
        exportStepText(QString::fromLatin1(c.escapedName), QString::fromLatin1(c.blockKey));
    EXPECT_EQ(text, QString::fromLatin1(c.text));
    QString name;
    QString key;
    // An assertion that stops the test, because name and key mean nothing when the split fails.
    ASSERT_TRUE(splitExportStepText(text, &name, &key));
    EXPECT_EQ(name, QString::fromLatin1(c.escapedName));
    EXPECT_EQ(key, QString::fromLatin1(c.blockKey));
}

// The rows with escapes guard the search for the closing quote. In the one with "hi" a quote after
// a backslash belongs to the name. In endsInBackslash the name ends in an escaped backslash, so
// the quote after that pair does close it; looking at just one character before the quote would
// get this wrong.
INSTANTIATE_TEST_SUITE_P(
    Table, ExportStepText,
    ::testing::Values(StepTextCase{"entryAlone", "Genesis", "", "\"Genesis\""},
                      StepTextCase{"withBlock", "Genesis", "hd faces", "\"Genesis\" hd faces"},
                      StepTextCase{"escapedQuote", "Say \\\"hi\\\"", "vertices",
                                   "\"Say \\\"hi\\\"\" vertices"},
                      StepTextCase{"endsInBackslash", "C:\\\\", "faces", "\"C:\\\\\" faces"},
                      StepTextCase{"emptyName", "", "bones", "\"\" bones"}),
    [](const ::testing::TestParamInfo<StepTextCase> &info) { return info.param.name; });

// A long name is kept to its first 1024 characters, never cut inside an
// escape, so a step text's cost is bounded however long the name is.
TEST(ExportStepText, ALongNameIsKeptToItsStart) {
    // Of 3000 characters 1024 stay. The three dots stand inside the quotes, so the text keeps the
    // form of a quoted name followed by the key.
    const QString long3000(3000, QLatin1Char('A'));
    EXPECT_EQ(exportStepText(long3000, QStringLiteral("hd faces")),
              QLatin1Char('"') + QString(1024, QLatin1Char('A')) +
                  QStringLiteral("...\" hd faces"));
    // An escape that would pass the 1024th character is left out whole.
    const QString withEscape =
        QString(1020, QLatin1Char('A')) + QStringLiteral("\\u00e9") + QString(10, QLatin1Char('B'));
    // The escape has six characters, so 1020 + 6 = 1026 passes the limit and the cut moves back to
    // 1020.
    EXPECT_EQ(exportStepText(withEscape, QString()),
              QLatin1Char('"') + QString(1020, QLatin1Char('A')) + QStringLiteral("...\""));
    // The same with a two-character escape: 1023 + 2 = 1025, so the cut is at 1023.
    const QString withShortEscape =
        QString(1023, QLatin1Char('A')) + QStringLiteral("\\n") + QString(10, QLatin1Char('B'));
    EXPECT_EQ(exportStepText(withShortEscape, QString()),
              QLatin1Char('"') + QString(1023, QLatin1Char('A')) + QStringLiteral("...\""));
    // 1024 characters are whole.
    const QString exactly(1024, QLatin1Char('A'));
    // The limit is inclusive: a name of exactly 1024 characters gets no dots.
    EXPECT_EQ(exportStepText(exactly, QString()), QLatin1Char('"') + exactly + QLatin1Char('"'));
}

// A tool may meet texts that are not step texts, so the split has to report failure: here for a
// missing opening quote, a missing closing quote, and a key that follows the name without a space.
TEST(ExportStepText, ATextOfAnotherFormIsNotSplit) {
    QString name;
    QString key;
    EXPECT_FALSE(splitExportStepText(QStringLiteral("Genesis"), &name, &key));
    EXPECT_FALSE(splitExportStepText(QStringLiteral("\"Genesis"), &name, &key));
    EXPECT_FALSE(splitExportStepText(QStringLiteral("\"Genesis\"faces"), &name, &key));
}

} // namespace
