// The export command: the target path, the safe replacement of the target,
// and the dialog and boxes the user sees.
#include "plugin/exportcommand.h"

#include "support/dialogdriver.h"
#include "support/documents.h"
#include "support/gzip.h"
#include "support/testscenes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <new>
#include <random>
#include <sys/resource.h>

namespace {

const QByteArray emptyDocument = QByteArray(documentHeader) + documentFooter;

struct TargetCase {
    const char *name;
    const char *chosen;
    const char *target;
};

void PrintTo(const TargetCase &c, std::ostream *os) {
    *os << c.name;
}

class TargetPath : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetPath, ReplacesOnlyADufOrDbzEnding) {
    EXPECT_EQ(targetPathFor(QString::fromUtf8(GetParam().chosen)),
              QString::fromUtf8(GetParam().target));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TargetPath,
    ::testing::Values(TargetCase{"sceneFile", "C:/scenes/party.duf", "C:/scenes/party.dbz"},
                      TargetCase{"dbzStays", "C:/scenes/party.dbz", "C:/scenes/party.dbz"},
                      TargetCase{"anyLetterCase", "party.DuF", "party.dbz"},
                      TargetCase{"upperCaseDbz", "party.DBZ", "party.dbz"},
                      TargetCase{"noExtension", "C:/scenes/party", "C:/scenes/party.dbz"},
                      TargetCase{"oneCharacterExtension", "party.x", "party.x.dbz"},
                      TargetCase{"fiveCharacterExtension", "party.dazz", "party.dazz.dbz"},
                      TargetCase{"onlyTheEnding", ".duf", ".dbz"},
                      TargetCase{"threeCharacters", "abc", "abc.dbz"},
                      TargetCase{"endingInsideTheName", "party.duf.txt", "party.duf.txt.dbz"}),
    [](const ::testing::TestParamInfo<TargetCase> &info) { return info.param.name; });

TEST(SuccessMessage, TruncatesToWholeSeconds) {
    EXPECT_EQ(successMessage(QStringLiteral("C:/p.dbz"), 999),
              QStringLiteral("File \"C:/p.dbz\"\nsaved in 0 seconds."));
    EXPECT_EQ(successMessage(QStringLiteral("p.dbz"), 1999),
              QStringLiteral("File \"p.dbz\"\nsaved in 1 seconds."));
    EXPECT_EQ(successMessage(QStringLiteral("p.dbz"), 59999),
              QStringLiteral("File \"p.dbz\"\nsaved in 59 seconds."));
}

TEST(FailureMessage, ShowsARuntimeErrorsTextAndApologisesForAnythingElse) {
    const QString apology =
        QStringLiteral("This is not ever supposed to happen, but it did. Sorry.");
    EXPECT_EQ(failureMessage(std::make_exception_ptr(std::runtime_error("couldn't get facetmesh"))),
              QStringLiteral("couldn't get facetmesh"));
    EXPECT_EQ(failureMessage(std::make_exception_ptr(std::out_of_range("invalid map<K, T> key"))),
              apology);
    EXPECT_EQ(failureMessage(std::make_exception_ptr(std::bad_alloc())), apology);
    EXPECT_EQ(failureMessage(std::make_exception_ptr(42)), apology);
}

class ExportCommand : public ::testing::Test {
protected:
    QString path(const QString &name) const { return folder.filePath(name); }

    QByteArray contents(const QString &name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void write(const QString &name, const QByteArray &bytes) const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QStringList filesInFolder() const { return QDir(folder.path()).entryList(QDir::Files); }

    // An object whose geometry is missing, so that the export fails.
    void addFailingObject() const {
        auto *chair = addToScene(new DzNode(QStringLiteral("Chair")));
        chair->setObject(
            meshObject(resolutionElement(1, true, 2, false), baseTriangle(), std::nullopt));
    }

    // In a child process: the disk refuses what goes past a file-size limit.
    [[noreturn]] void exportUnderFileSizeLimit(const QString &target) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::fprintf(stderr, "[%s]", exportFailure(target).c_str());
        std::exit(3);
    }

    std::string exportFailure(const QString &target) {
        try {
            exportToFile(target);
        } catch (...) {
            return failureMessage(std::current_exception()).toStdString();
        }
        return "";
    }

    QTemporaryDir folder;
    DzApp app;
};

TEST_F(ExportCommand, WritesTheCompressedDocumentOverAnEarlierFile) {
    write(QStringLiteral("party.dbz"), "earlier");
    EXPECT_EQ(exportFailure(path(QStringLiteral("party.dbz"))), "");
    EXPECT_EQ(gunzip(contents(QStringLiteral("party.dbz"))), emptyDocument);
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
}

TEST_F(ExportCommand, AFailedExportKeepsTheEarlierFileAndLeavesNoTemporaryFile) {
    write(QStringLiteral("party.dbz"), "earlier");
    addFailingObject();
    const QStringList before = sceneSettings();
    EXPECT_EQ(exportFailure(path(QStringLiteral("party.dbz"))), "couldn't get cahced geometry");
    EXPECT_EQ(contents(QStringLiteral("party.dbz")), QByteArray("earlier"));
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
    EXPECT_EQ(sceneSettings(), before);
}

TEST_F(ExportCommand, ATargetThatCannotBeOpenedLeavesTheSceneUntouched) {
    addFailingObject();
    app.recorder().clear();
    const QString target = path(QStringLiteral("missing/party.dbz"));
    const std::string failure = exportFailure(target);
    EXPECT_EQ(failure.rfind("The file \"" + target.toStdString() + "\" could not be written: ", 0),
              0u)
        << failure;
    EXPECT_GT(failure.size(), target.size() + 35) << "the reason follows";
    EXPECT_EQ(app.recorder().steps(), QStringList()) << "no export ran";
}

// A mesh of random coordinates, whose compressed text is large.
void addLargeMesh(int vertexCount) {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> coordinate(-1, 1);
    MeshData mesh = baseTriangle();
    mesh.vertices.clear();
    for (int i = 0; i < vertexCount; ++i)
        mesh.vertices.push_back({coordinate(random), coordinate(random), coordinate(random)});
    addToScene(new DzNode(QStringLiteral("Rock")))
        ->setObject(meshObject(resolutionElement(0, false, 0, false), mesh, std::nullopt));
}

TEST_F(ExportCommand, AWriteFailureIsAFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    write(QStringLiteral("party.dbz"), "earlier");
    addLargeMesh(20000);
    const QString target = path(QStringLiteral("party.dbz"));
    EXPECT_EXIT(exportUnderFileSizeLimit(target), ::testing::ExitedWithCode(3),
                "\\[The file \".*party.dbz\" could not be written: .+\\]");
    EXPECT_EQ(contents(QStringLiteral("party.dbz")), QByteArray("earlier"));
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
}

TEST_F(ExportCommand, CancellingTheDialogCreatesNothingAndShowsNothing) {
    dzScene->setFilename(path(QStringLiteral("party.duf")));
    DialogDriver driver;
    driver.answerFileDialog(QString());
    entryPoint(nullptr);
    ASSERT_EQ(driver.shown().size(), 1);
    const ShownDialog dialog = driver.shown().first();
    EXPECT_EQ(dialog.kind, QStringLiteral("file dialog"));
    EXPECT_EQ(dialog.title, QStringLiteral("Save As (I won't overwrite your .duf)"));
    EXPECT_EQ(dialog.nameFilters, QStringList({"DBZ Files (*.dbz *.duf)"}));
    EXPECT_EQ(dialog.directory, folder.path()) << "the dialog starts at the scene file";
    EXPECT_EQ(dialog.selectedFiles, QStringList({path(QStringLiteral("party.duf"))}));
    EXPECT_EQ(filesInFolder(), QStringList());
}

TEST_F(ExportCommand, ASuccessfulExportSaysWhereAndHowLong) {
    DzMainWindow window;
    DialogDriver driver;
    driver.answerFileDialog(path(QStringLiteral("party.duf")));
    entryPoint(&window);
    ASSERT_EQ(driver.shown().size(), 2);
    EXPECT_EQ(driver.shown()[0].parent, &window);
    const ShownDialog box = driver.shown()[1];
    EXPECT_EQ(box.kind, QStringLiteral("information"));
    EXPECT_EQ(box.title, QStringLiteral("Export Successful"));
    EXPECT_EQ(
        box.text,
        QStringLiteral("File \"%1\"\nsaved in 0 seconds.").arg(path(QStringLiteral("party.dbz"))));
    EXPECT_EQ(box.buttons, QStringList({"OK"}));
    EXPECT_EQ(box.parent, &window);
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"})) << "the scene's .duf is never written";
    EXPECT_EQ(gunzip(contents(QStringLiteral("party.dbz"))), emptyDocument);
}

TEST_F(ExportCommand, AFailedExportShowsTheErrorInACriticalBox) {
    write(QStringLiteral("party.dbz"), "earlier");
    addFailingObject();
    DialogDriver driver;
    driver.answerFileDialog(path(QStringLiteral("party")));
    entryPoint(nullptr);
    ASSERT_EQ(driver.shown().size(), 2);
    const ShownDialog box = driver.shown()[1];
    EXPECT_EQ(box.kind, QStringLiteral("critical"));
    EXPECT_EQ(box.title, QStringLiteral("Export Not Successful"));
    EXPECT_EQ(box.text, QStringLiteral("couldn't get cahced geometry"));
    EXPECT_EQ(box.buttons, QStringList({"Close"}));
    EXPECT_EQ(contents(QStringLiteral("party.dbz")), QByteArray("earlier"));
}

TEST_F(ExportCommand, TriggeredDuringAnExportStartsNoSecondOne) {
    DialogDriver driver;
    driver.answerFileDialog(path(QStringLiteral("party.dbz")));
    driver.answerFileDialog(path(QStringLiteral("second.dbz")));
    // Runs while the first run is under way.
    QTimer::singleShot(0, [] { entryPoint(nullptr); });
    entryPoint(nullptr);
    ASSERT_EQ(driver.shown().size(), 2);
    EXPECT_EQ(driver.shown()[1].title, QStringLiteral("Export Successful"));
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
}

} // namespace
