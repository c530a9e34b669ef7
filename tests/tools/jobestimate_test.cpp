// The document's size, estimated before the export closely enough for a
// percentage, without changing the document.
#include "jobestimate.h"
#include "scenes/gridscene.h"
#include "scenes/scenefile.h"
#include "support/recordingdevice.h"
#include "writer/exportscene.h"

#include "dzapp.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

// The macro has to expand to a string literal, since QStringLiteral takes nothing else.
const QString examples = QStringLiteral(QUORBEL_EXAMPLES_DIR);

// Exports whichever scene was opened last, so a scene must be open before the call.
QByteArray exportedText() {
    RecordingDevice device;
    exportScene(&device);
    return device.bytes();
}

// A null exampleFile selects the grid, and gridCells counts only then. The tolerance is a
// fraction: 0.02 of a document of 1,000,000 bytes allows 20,000 bytes either way.
struct EstimateCase {
    const char *name;
    const char *exampleFile; // or a grid
    int gridCells;
    double tolerance; // of the real size
};

void PrintTo(const EstimateCase &value, std::ostream *out) {
    *out << value.name;
}

class JobEstimateTest : public ::testing::TestWithParam<EstimateCase> {
protected:
    void openScene() {
        if (GetParam().exampleFile)
            openSceneFile(examples + QLatin1Char('/') + QLatin1String(GetParam().exampleFile));
        else
            openSceneText(gridSceneText({GetParam().gridCells, 2}), QStringLiteral("grid"),
                          QString());
    }

    // GoogleTest builds a new fixture for each test, so each one gets its own host, in place
    // before openScene() runs in the test body.
    DzApp host;
};

TEST_P(JobEstimateTest, TheEstimateIsNearTheDocumentsSize) {
    openScene();
    // Taken before the export, so the estimate cannot draw on anything that this export leaves
    // behind.
    const qint64 estimate = estimatedDocumentBytes();
    const qint64 actual = exportedText().size();
    EXPECT_LE(std::abs(double(estimate - actual)), GetParam().tolerance * double(actual))
        << "estimated " << estimate << " bytes, written " << actual;
}

TEST_P(JobEstimateTest, EstimatingLeavesTheDocumentAsItWas) {
    openScene();
    const QByteArray plain = exportedText();
    // The scene is opened anew so that the estimate is all that differs between the two exports.
    // Otherwise a trace of the first export could pass for one of the estimate.
    openScene();
    estimatedDocumentBytes();
    EXPECT_EQ(exportedText(), plain);
}

// The small documents are mostly fixed lines, estimated loosely; large ones
// are mostly blocks.
INSTANTIATE_TEST_SUITE_P(Scenes, JobEstimateTest,
                         ::testing::Values(EstimateCase{"Sample", "sample.json", 0, 0.1},
                                           EstimateCase{"Prop", "prop.json", 0, 0.5},
                                           EstimateCase{"StrandHair", "strand-hair.json", 0, 0.1},
                                           EstimateCase{"ObjMesh", "obj-mesh.json", 0, 0.1},
                                           EstimateCase{"Grid", nullptr, 24, 0.02}),
                         [](const auto &info) { return std::string(info.param.name); });

// The request is a long long so that a number beyond an int reaches the function whole. Zero cores
// stands for an unknown count.
struct ThreadsCase {
    const char *name;
    long long requested;
    int cores;
    qint64 textBytes;
    int threads;
};

void PrintTo(const ThreadsCase &value, std::ostream *out) {
    *out << value.name;
}

class DeflatingThreadsTest : public ::testing::TestWithParam<ThreadsCase> {};

// Blocks of 100 bytes here: a thread more than the cores or the blocks only
// costs memory.
TEST_P(DeflatingThreadsTest, AtMostOneACoreAndOneABlock) {
    // For example, 250 bytes make three blocks of 100, the last one partly filled, so 8 threads
    // asked for on 16 cores become 3. No text at all still gives one thread.
    EXPECT_EQ(deflatingThreads(GetParam().requested, GetParam().cores, GetParam().textBytes, 100),
              GetParam().threads);
}

// With cores unknown, the request of 5 stands, as it is below the ten blocks. The low 32 bits of
// 1LL << 40 are all zero, so narrowing the request before limiting it would lose it; the four
// cores must decide.
INSTANTIATE_TEST_SUITE_P(Requests, DeflatingThreadsTest,
                         ::testing::Values(ThreadsCase{"AsAsked", 3, 8, 1000, 3},
                                           ThreadsCase{"MoreThanTheCores", 100000, 8, 1000000, 8},
                                           ThreadsCase{"AsManyAsTheCores", 8, 8, 1000000, 8},
                                           ThreadsCase{"MoreThanTheBlocks", 8, 16, 250, 3},
                                           ThreadsCase{"AsManyAsTheBlocks", 3, 16, 300, 3},
                                           ThreadsCase{"OneBlockOfText", 8, 16, 100, 1},
                                           ThreadsCase{"NoTextYet", 8, 16, 0, 1},
                                           ThreadsCase{"CoresUnknown", 5, 0, 1000, 5},
                                           ThreadsCase{"BeyondAnInt", 1LL << 40, 4, 1000, 4}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
