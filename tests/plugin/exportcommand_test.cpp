// The export command: the target path, the safe replacement of the target,
// and the dialog and boxes the user sees.
#include "plugin/exportcommand.h"

#include "dzgzio.h"

#include "support/dialogdriver.h"
#include "support/documents.h"
#include "support/eventpass.h"
#include "support/gzip.h"
#include "support/testscenes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <limits>
#include <linux/fs.h>
#include <new>
#include <random>
#include <regex>
#include <set>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The document an empty scene gives: the header directly followed by the footer. Tests that add no
// node compare the unzipped target with it, so a single equality shows that the compressed stream
// is complete up to its last byte.
const QByteArray emptyDocument = QByteArray(documentHeader) + documentFooter;

// One row of the path table. The name becomes part of the test's name through the generator passed
// to INSTANTIATE_TEST_SUITE_P, so it must be unique in its table and hold only letters, digits and
// underscores, as gtest demands.
struct TargetCase {
    const char *name;
    const char *chosen;
    const char *target;
};

// gtest finds this overload through the argument's namespace, so it has to stay beside the struct.
// Without it gtest prints the struct's raw bytes, here pointers that can differ from run to run.
void PrintTo(const TargetCase &c, std::ostream *os) {
    *os << c.name;
}

class TargetPath : public ::testing::TestWithParam<TargetCase> {};

// Only the text of the path is at stake here: the test makes no folder or file, and the paths of
// the table need not exist.
TEST_P(TargetPath, ReplacesOnlyADufOrDbzEnding) {
    EXPECT_EQ(targetPathFor(QString::fromUtf8(GetParam().chosen)),
              QString::fromUtf8(GetParam().target));
}

// An ending that matches in any letter case is swapped: "party.DuF" loses its last four characters
// and gets ".dbz". Any other name is kept whole and extended, so "party.dazz" becomes
// "party.dazz.dbz". "abc" is shorter than an ending and ".duf" is nothing but one, which are the
// two edges of a comparison of the last four characters.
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

// A name without a file part: "@" stands for a folder that exists.
struct FolderNameCase {
    const char *name;
    // May hold "@", because the path of the temporary folder is known only while the test runs.
    const char *chosen;
};

void PrintTo(const FolderNameCase &c, std::ostream *os) {
    *os << c.name;
}

class FolderName : public ::testing::TestWithParam<FolderNameCase> {};

TEST_P(FolderName, IsRefusedWithTheNameAndTheReason) {
    const QTemporaryDir folder;
    // The row "@/." becomes the folder's path followed by "/."; a row without "@" passes through
    // unchanged.
    const QString chosen =
        QString::fromUtf8(GetParam().chosen).replace(QLatin1Char('@'), folder.path());
    // Stays as it is when nothing is thrown, so a name that is wrongly taken shows up in the
    // comparison below as "accepted".
    std::string failure = "accepted";
    try {
        // The returned path is dropped, since only the refusal counts. An exception of another
        // type than std::runtime_error is not caught here and makes gtest fail the test.
        targetPathFor(chosen);
    } catch (const std::runtime_error &e) {
        failure = e.what();
    }
    // The message quotes the name as it was chosen, not a resolved form of it: for "out/.." it
    // says "out/..".
    EXPECT_EQ(failure, "The file \"" + chosen.toStdString() +
                           "\" could not be written: it names a folder, not a file");
}

// The test makes no folder "out", so "out/" has to be refused for its trailing separator and
// "out/.." for its last part. The row "@" has neither mark and can only be recognised by looking
// at the disk.
INSTANTIATE_TEST_SUITE_P(Table, FolderName,
                         ::testing::Values(FolderNameCase{"trailingSeparator", "out/"},
                                           FolderNameCase{"existingFolderWithSeparator", "@/"},
                                           FolderNameCase{"existingFolder", "@"},
                                           FolderNameCase{"root", "/"}, FolderNameCase{"dot", "."},
                                           FolderNameCase{"dotDot", ".."},
                                           FolderNameCase{"dotInAFolder", "@/."},
                                           FolderNameCase{"dotDotInAFolder", "out/.."}),
                         [](const ::testing::TestParamInfo<FolderNameCase> &info) {
                             return info.param.name;
                         });

// The time is given in milliseconds and divided with the rest dropped: 999 gives 0, 1999 gives 1
// and 59999 gives 59, where rounding would give 1, 2 and 60. The word stays "seconds" for a count
// of one.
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
    // std::out_of_range is a std::logic_error, not a std::runtime_error. Its text is meant for a
    // programmer, so the user gets the apology, although what() would have something to say.
    EXPECT_EQ(failureMessage(std::make_exception_ptr(std::out_of_range("invalid map<K, T> key"))),
              apology);
    EXPECT_EQ(failureMessage(std::make_exception_ptr(std::bad_alloc())), apology);
    // An int is no std::exception, so a handler for that base class alone would let it through;
    // the message needs a last handler for everything.
    EXPECT_EQ(failureMessage(std::make_exception_ptr(42)), apology);
}

// Gives each test a folder and a host application of its own. gtest builds a new fixture object
// for every test, so no file or scene setup is handed on through these members. The helpers turn
// the folder's state and the export's outcome into plain values that a test can compare.
class ExportCommand : public ::testing::Test {
protected:
    QString path(const QString &name) const { return folder.filePath(name); }

    // A file that is missing or can't be opened reads as empty, so comparing the result with
    // "earlier" also shows that the file is still there.
    QByteArray contents(const QString &name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Replaces the content of an existing file in place. The QFile closes at the end of the scope,
    // so the bytes are in the file when the helper returns. The ASSERT inside leaves only this
    // helper: the test is marked as failed but runs on.
    void write(const QString &name, const QByteArray &bytes) const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Every entry but . and .., hidden ones and FIFOs too: a new file left
    // behind shows here.
    QStringList filesInFolder() const {
        // QDir::System is the filter that lists FIFOs and symlinks whose file is missing. The
        // names come sorted, which the comparisons with fixed lists rely on.
        return QDir(folder.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // An object whose geometry is missing, so that the export fails.
    void addFailingObject() const {
        // The failure comes from the combination: the level is 1, but std::nullopt stands where a
        // high resolution mesh is needed. With level 0, as in addLargeMesh(), the same
        // std::nullopt does no harm.
        auto *chair = addToScene(new DzNode(QStringLiteral("Chair")));
        chair->setObject(
            meshObject(resolutionElement(1, true, 2, false), baseTriangle(), std::nullopt));
    }

    // Turns the outcome into text: empty for success, else what failureMessage() would show the
    // user, so an exception that is no runtime error comes back as the apology. The defaults are
    // the real file steps and the host's device; a test passes only the part it wants to replace.
    std::string
    exportFailure(const QString &target,
                  const platformfile::Operations &operations = platformfile::systemOperations(),
                  CompressingDeviceMaker makeDevice = makeHostGzipDevice) {
        try {
            exportToFile(target, makeDevice, operations);
        } catch (...) {
            return failureMessage(std::current_exception()).toStdString();
        }
        return "";
    }

    QTemporaryDir folder;
    // Declared after the folder and so destroyed before it: the folder is still there while the
    // application goes.
    DzApp app;
};

TEST_F(ExportCommand, WritesTheCompressedDocumentOverAnEarlierFile) {
    write(QStringLiteral("party.dbz"), "earlier");
    EXPECT_EQ(exportFailure(path(QStringLiteral("party.dbz"))), "");
    // Compares the unzipped text, since the compressed bytes depend on the zlib in use.
    EXPECT_EQ(gunzip(contents(QStringLiteral("party.dbz"))), emptyDocument);
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
}

TEST_F(ExportCommand, AFailedExportKeepsTheEarlierFileAndLeavesNoTemporaryFile) {
    write(QStringLiteral("party.dbz"), "earlier");
    addFailingObject();
    // Taken after the failing object is added, so its values and locks (1 locked, 2 unlocked) are
    // part of the comparison after the export.
    const QStringList before = sceneSettings();
    // Compared letter for letter with the text the export gives, spelling included; a change there
    // has to be made here too.
    EXPECT_EQ(exportFailure(path(QStringLiteral("party.dbz"))), "couldn't get cahced geometry");
    EXPECT_EQ(contents(QStringLiteral("party.dbz")), QByteArray("earlier"));
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
    EXPECT_EQ(sceneSettings(), before);
}

TEST_F(ExportCommand, ATargetThatCannotBeOpenedLeavesTheSceneUntouched) {
    // If the export did run, this object's own error would take the place of the one about the
    // file, so the message also tells which came first.
    addFailingObject();
    // Adding the object may have recorded host steps. Cleared here, the list holds only what the
    // export itself does.
    app.recorder().clear();
    const QString target = path(QStringLiteral("missing/party.dbz"));
    const std::string failure = exportFailure(target);
    // rfind() with position 0 can match only at the very start, so this is a test for a prefix.
    // The reason after it comes from the system and is not fixed here.
    EXPECT_EQ(failure.rfind("The file \"" + target.toStdString() + "\" could not be written: ", 0),
              0u)
        << failure;
    // The fixed text around the path has 10 characters before it and 24 after it, 34 in all, so
    // this asks for a reason of at least two characters.
    EXPECT_GT(failure.size(), target.size() + 35) << "the reason follows";
    EXPECT_EQ(app.recorder().steps(), QStringList()) << "no export ran";
}

// A mesh of random coordinates, whose compressed text is large.
void addLargeMesh(int vertexCount) {
    // A fixed seed gives the same mesh on every run, so the size of the document and its number of
    // writes don't vary from one run to the next. Random coordinates repeat little and therefore
    // compress badly, which is what makes the file large.
    std::mt19937 random(1);
    std::uniform_real_distribution<float> coordinate(-1, 1);
    // Only the vertices are replaced; whatever else the triangle's mesh holds is kept.
    MeshData mesh = baseTriangle();
    mesh.vertices.clear();
    for (int i = 0; i < vertexCount; ++i)
        mesh.vertices.push_back({coordinate(random), coordinate(random), coordinate(random)});
    addToScene(new DzNode(QStringLiteral("Rock")))
        ->setObject(meshObject(resolutionElement(0, false, 0, false), mesh, std::nullopt));
}

TEST_F(ExportCommand, CancellingTheDialogCreatesNothingAndShowsNothing) {
    dzScene->setFilename(path(QStringLiteral("party.duf")));
    DialogDriver driver;
    // The null string stands for pressing Cancel. The answer is queued before entryPoint(), which
    // comes back only once its dialogs are closed.
    driver.answerFileDialog(QString());
    entryPoint(nullptr);
    // One entry means the file dialog alone: no box follows a cancel, neither of success nor of
    // failure.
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
    // The scene's own .duf is chosen, yet the document goes to party.dbz, as the text of the box
    // and the folder's content show below.
    driver.answerFileDialog(path(QStringLiteral("party.duf")));
    entryPoint(&window);
    // The dialogs are listed in the order they appeared: the file dialog first, the message box
    // second.
    ASSERT_EQ(driver.shown().size(), 2);
    EXPECT_EQ(driver.shown()[0].parent, &window);
    const ShownDialog box = driver.shown()[1];
    EXPECT_EQ(box.kind, QStringLiteral("information"));
    EXPECT_EQ(box.title, QStringLiteral("Export Successful"));
    // An empty scene is exported in less than a second, which successMessage() cuts to 0.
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
    DzMainWindow window;
    DialogDriver driver;
    // The chosen name has no ending, so the target becomes party.dbz, the very file written above,
    // and its content shows that the failure left it alone.
    driver.answerFileDialog(path(QStringLiteral("party")));
    entryPoint(&window);
    ASSERT_EQ(driver.shown().size(), 2);
    const ShownDialog box = driver.shown()[1];
    EXPECT_EQ(box.kind, QStringLiteral("critical"));
    EXPECT_EQ(box.title, QStringLiteral("Export Not Successful"));
    EXPECT_EQ(box.text, QStringLiteral("couldn't get cahced geometry"));
    EXPECT_EQ(box.buttons, QStringList({"Close"}));
    // Given no default button, Qt makes the first button that accepts the
    // default; Close rejects, so the box has none.
    EXPECT_FALSE(box.hasDefaultButton);
    EXPECT_EQ(box.parent, &window);
    EXPECT_EQ(contents(QStringLiteral("party.dbz")), QByteArray("earlier"));
}

// What the host's device is made with, as the device itself received it.
TEST_F(ExportCommand, TheHostDeviceGetsLevel6AndABufferOf65536Bytes) {
    { const DzGzIO reset(nullptr, 1, 256); }
    DialogDriver driver;
    driver.answerFileDialog(path(QStringLiteral("party.dbz")));
    entryPoint(nullptr);
    ASSERT_EQ(driver.shown().size(), 2);
    EXPECT_EQ(driver.shown()[1].title, QStringLiteral("Export Successful"));
    // lastParameters() is shared by all devices of the class. The device made at the start of the
    // test with 1 and 256 overwrites anything an earlier test left, so 6 and 65536 can only come
    // from this export.
    EXPECT_EQ(DzGzIO::lastParameters().compressionLevel, 6);
    EXPECT_EQ(DzGzIO::lastParameters().bufferSize, 65536);
}

TEST_F(ExportCommand, TriggeredDuringAnExportStartsNoSecondOne) {
    DialogDriver driver;
    driver.answerFileDialog(path(QStringLiteral("party.dbz")));
    // Used only if a second export does start. It would then add dialogs beyond the two expected
    // below and leave second.dbz in the folder.
    driver.answerFileDialog(path(QStringLiteral("second.dbz")));
    // Runs while the first run is under way.
    runInEventPass(1, [] { entryPoint(nullptr); });
    entryPoint(nullptr);
    ASSERT_EQ(driver.shown().size(), 2);
    EXPECT_EQ(driver.shown()[1].title, QStringLiteral("Export Successful"));
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
}

// The write path's file steps, each of which a test can make fail.
struct FileStepFaults {
    int writeToFail = 0; // the k-th write to the file, from 1; 0 none
    // The calls of failingWrite() so far, the failing one included.
    int writes = 0;
    // This and the next four hold the errno value a step reports, 0 where the step is to work.
    int modeError = 0;
    int syncError = 0;
    int closeError = 0;
    int replaceError = 0;
    int removeError = 0;
    // The handles the new file was opened with, and the calls of close: each
    // handle is closed exactly once, whatever failed.
    int opens = 0;
    int closes = 0;
};
// Shared by the step functions below and the tests, and not reset by gtest. Each run that counts
// or injects a failure has to start from a fresh FileStepFaults, and a value left set would reach
// the next test that uses failingOperations.
FileStepFaults fileStepFaults;

// Counts only opens that succeeded, since only those give a handle that must be closed. The result
// and the taken flag are handed on unchanged.
bool countedOpen(const std::string &path, platformfile::Handle *handle, bool *taken,
                 std::string *reason) {
    const bool opened = platformfile::systemOperations().openExclusive(path, handle, taken, reason);
    if (opened)
        ++fileStepFaults.opens;
    return opened;
}

// A failing step does the system's step first, so only its result tells.
bool failingSetMode(platformfile::Handle handle, unsigned mode, std::string *reason) {
    const bool given = platformfile::systemOperations().setMode(handle, mode, reason);
    if (fileStepFaults.modeError == 0)
        return given;
    *reason = std::strerror(fileStepFaults.modeError);
    return false;
}

bool failingWrite(platformfile::Handle handle, const char *data, std::size_t size,
                  std::string *reason) {
    // The count goes up before the comparison, so the first write is number 1 and a writeToFail of
    // 0 matches none. Nothing of the failing write reaches the file. Writes after it do work
    // again: with writeToFail 1, the second succeeds, so an export that looked only at its last
    // write would miss the failure.
    if (++fileStepFaults.writes == fileStepFaults.writeToFail) {
        *reason = std::strerror(ENOSPC);
        return false;
    }
    return platformfile::systemOperations().write(handle, data, size, reason);
}

bool failingSync(platformfile::Handle handle, std::string *reason) {
    const bool synced = platformfile::systemOperations().sync(handle, reason);
    if (fileStepFaults.syncError == 0)
        return synced;
    *reason = std::strerror(fileStepFaults.syncError);
    return false;
}

bool failingClose(platformfile::Handle handle, std::string *reason) {
    // Counts calls, not successes, so a second close after a failed one shows as 2. The system's
    // close is done even when a failure is reported; otherwise the descriptor would stay open.
    ++fileStepFaults.closes;
    const bool closed = platformfile::systemOperations().close(handle, reason);
    if (fileStepFaults.closeError == 0)
        return closed;
    *reason = std::strerror(fileStepFaults.closeError);
    return false;
}

// Unlike the steps above, a failing move is not carried out first: the target would already be
// replaced, and no test could then expect the earlier file.
bool failingReplace(const std::string &from, const std::string &to, std::string *reason) {
    if (fileStepFaults.replaceError == 0)
        return platformfile::systemOperations().replace(from, to, reason);
    *reason = std::strerror(fileStepFaults.replaceError);
    return false;
}

// A failing removal leaves the file where it is, because the test for it looks for the file that
// is left behind.
bool failingRemove(const std::string &path, std::string *reason) {
    if (fileStepFaults.removeError == 0)
        return platformfile::systemOperations().remove(path, reason);
    *reason = std::strerror(fileStepFaults.removeError);
    return false;
}

// The system's steps with seven of them wrapped. While fileStepFaults is all zero they do the real
// work and merely count, so the same table serves for the clean run and for the failing one. A
// step not named here, such as syncFolder, stays the system's own.
const platformfile::Operations failingOperations = [] {
    platformfile::Operations operations = platformfile::systemOperations();
    operations.openExclusive = countedOpen;
    operations.setMode = failingSetMode;
    operations.write = failingWrite;
    operations.sync = failingSync;
    operations.close = failingClose;
    operations.replace = failingReplace;
    operations.remove = failingRemove;
    return operations;
}();

// A host device whose close() also closes the device beneath it.
class ClosingBeneathDevice : public DzGzIO {
public:
    ClosingBeneathDevice(QIODevice *beneath, int level, int bufferSize)
        : DzGzIO(beneath, level, bufferSize), m_beneath(beneath) {}
    // Calls close() here because a virtual call from the base class destructor no longer reaches
    // this override, and the device beneath would stay open. The base destructor runs after this
    // one, so whatever it still writes goes to a device that is already closed.
    ~ClosingBeneathDevice() override { close(); }
    void close() override {
        DzGzIO::close();
        m_beneath->close();
    }

private:
    QIODevice *m_beneath;
};

QIODevice *makeClosingBeneathDevice(QIODevice *beneath, int level, int bufferSize) {
    return new ClosingBeneathDevice(beneath, level, bufferSize);
}

// A host device that tells of no failure: every write reports success, and a
// failure beneath it is never seen through it.
class SilentDevice : public QIODevice {
public:
    // The compressor is a member, not a base class, so its error state stays inside and can't be
    // asked for from outside.
    SilentDevice(QIODevice *beneath, int level, int bufferSize)
        : m_gzip(beneath, level, bufferSize) {}
    // The result of opening the compressor is dropped; only this object's own open state is
    // reported.
    bool open(OpenMode mode) override {
        m_gzip.open(mode);
        return QIODevice::open(mode);
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // Claims the full size whatever the compressor answered. The export can therefore learn of a
    // failed write only from the file beneath, not from the device it writes to.
    qint64 writeData(const char *data, qint64 size) override {
        m_gzip.write(data, size);
        return size;
    }

private:
    // close() is not passed on to it, so the compressor ends only when this object is destroyed.
    // An export that judged the file before that would judge it too early.
    DzGzIO m_gzip;
};

QIODevice *makeSilentDevice(QIODevice *beneath, int level, int bufferSize) {
    return new SilentDevice(beneath, level, bufferSize);
}

// Which write is to fail. WriteFailure turns it into the number of a write to the file,
// CompressorRefuses into a count of text bytes.
enum WriteToFail { NoWrite, FirstWrite, MiddleWrite, LastWrite };

// One row: the device that compresses and the single step that fails. The four errors are errno
// values, 0 for a step that works; a failing write has no field of its own, as failingWrite()
// reports ENOSPC.
struct WriteFailureCase {
    const char *name;
    CompressingDeviceMaker makeDevice;
    WriteToFail write;
    int modeError;
    int syncError;
    int closeError;
    int replaceError;
    int reason; // the errno whose text the user is given
};

void PrintTo(const WriteFailureCase &c, std::ostream *os) {
    *os << c.name;
}

class WriteFailure : public ExportCommand, public ::testing::WithParamInterface<WriteFailureCase> {
protected:
    // Reset before and after, since the record is global: before, so the clean run counts from
    // zero; after, so no failure is left set for another test. TearDown() also runs when an ASSERT
    // ended the test early.
    void SetUp() override { fileStepFaults = FileStepFaults(); }
    void TearDown() override { fileStepFaults = FileStepFaults(); }
};

// A figure at high resolution with locked settings, and a large mesh, so
// that the document takes several writes to the file.
void addSceneOfSeveralWrites() {
    // Added first, because the test looks for these settings at node 0.
    addToScene(new DzNode(QStringLiteral("Statue")))
        ->setObject(
            meshObject(resolutionElement(1, true, 2, false), baseTriangle(), highResolutionQuad()));
    addLargeMesh(20000);
}

TEST_P(WriteFailure, KeepsTheEarlierFileLeavesNoNewFileAndSaysWhy) {
    const WriteFailureCase &c = GetParam();
    const QString target = path(QStringLiteral("party.dbz"));
    addSceneOfSeveralWrites();
    // A clean run counts the writes to the file.
    EXPECT_EQ(exportFailure(target, failingOperations), "");
    // With three writes or more, the first, the middle and the last are different ones, so no two
    // rows test the same thing.
    ASSERT_GE(fileStepFaults.writes, 3) << "a first, a middle and a last write";
    EXPECT_EQ(fileStepFaults.opens, 1);
    EXPECT_EQ(fileStepFaults.closes, 1);
    // Kept before the record is reset below. It was counted with the host's device, so the rows
    // with another device rely on that device giving the file as many writes; otherwise the last
    // one would not be hit.
    const int cleanWrites = fileStepFaults.writes;

    // The clean run has put a real document at the target; this sets the content that the failing
    // run must leave in place.
    write(QStringLiteral("party.dbz"), "earlier");
    fileStepFaults = FileStepFaults();
    // Counted from 1. Of 3 writes the middle one is 3 / 2 + 1 = 2, of 10 it is 6. The value 0 lets
    // every write pass, for the rows in which another step fails.
    fileStepFaults.writeToFail = c.write == FirstWrite    ? 1
                                 : c.write == MiddleWrite ? cleanWrites / 2 + 1
                                 : c.write == LastWrite   ? cleanWrites
                                                          : 0;
    fileStepFaults.modeError = c.modeError;
    fileStepFaults.syncError = c.syncError;
    fileStepFaults.closeError = c.closeError;
    fileStepFaults.replaceError = c.replaceError;
    const std::string failure = exportFailure(target, failingOperations, c.makeDevice);

    // The reason must be that of the step that failed first, not of something that went wrong
    // while cleaning up, and not a general text of the compressing device.
    EXPECT_EQ(failure, "The file \"" + target.toStdString() +
                           "\" could not be written: " + std::strerror(c.reason));
    EXPECT_EQ(contents(QStringLiteral("party.dbz")), QByteArray("earlier"));
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
    EXPECT_EQ(fileStepFaults.opens, 1);
    EXPECT_EQ(fileStepFaults.closes, 1) << "the new file's handle is closed once, not twice";
    // The user's settings are back: values and locks.
    const DzElement *resolution = dzScene->getNode(0)->getObject()->getResolutionElement();
    // qobject_cast gives null for a property that is missing or of another type, so both are
    // checked before they are used.
    const auto *lod = qobject_cast<DzIntProperty *>(resolution->findProperty("lodlevel"));
    const auto *subd = qobject_cast<DzIntProperty *>(resolution->findProperty("SubDIALevel"));
    ASSERT_TRUE(lod && subd);
    // These are the arguments addSceneOfSeveralWrites() gave: 1 locked and 2 unlocked. One lock on
    // and one off shows that the locks are put back one by one, not all set or all cleared.
    EXPECT_EQ(lod->getValue(), 1);
    EXPECT_TRUE(lod->isLocked());
    EXPECT_EQ(subd->getValue(), 2);
    EXPECT_FALSE(subd->isLocked());
}

// After the device come the write, then the errors of mode, sync, close and move, then the
// expected reason. The row "sync" has EIO in the second error column and expects the text of EIO.
// EXDEV is what a rename between two file systems gives, and EDQUOT a quota that is noticed only
// at the close.
INSTANTIATE_TEST_SUITE_P(
    EachStep, WriteFailure,
    ::testing::Values(
        WriteFailureCase{"modeCantBeGiven", makeHostGzipDevice, NoWrite, EPERM, 0, 0, 0, EPERM},
        WriteFailureCase{"firstWrite", makeHostGzipDevice, FirstWrite, 0, 0, 0, 0, ENOSPC},
        WriteFailureCase{"middleWrite", makeHostGzipDevice, MiddleWrite, 0, 0, 0, 0, ENOSPC},
        WriteFailureCase{"lastBufferedBytes", makeHostGzipDevice, LastWrite, 0, 0, 0, 0, ENOSPC},
        WriteFailureCase{"sync", makeHostGzipDevice, NoWrite, 0, EIO, 0, 0, EIO},
        WriteFailureCase{"close", makeHostGzipDevice, NoWrite, 0, 0, EDQUOT, 0, EDQUOT},
        WriteFailureCase{"move", makeHostGzipDevice, NoWrite, 0, 0, 0, EXDEV, EXDEV},
        WriteFailureCase{"hostDeviceClosesBeneathThenAWriteFails", makeClosingBeneathDevice,
                         LastWrite, 0, 0, 0, 0, ENOSPC},
        WriteFailureCase{"silentHostDeviceFirstWrite", makeSilentDevice, FirstWrite, 0, 0, 0, 0,
                         ENOSPC},
        WriteFailureCase{"silentHostDeviceLastBufferedBytes", makeSilentDevice, LastWrite, 0, 0, 0,
                         0, ENOSPC}),
    [](const ::testing::TestParamInfo<WriteFailureCase> &info) { return info.param.name; });

// A host device that refuses a write itself, with a reason of its own, once
// it has taken a number of bytes; the file beneath never fails.
const char compressorsOwnReason[] = "the compressor ran out of its own memory";
// How many bytes of uncompressed text a RefusingDevice accepts. It is global because the device
// maker's fixed parameters have no room for it, so it must be set before each export.
qint64 bytesBeforeRefusal = 0;
// What the latest RefusingDevice accepted, left here for the test to read after the export is done
// with the device.
qint64 bytesTaken = 0;

class RefusingDevice : public DzGzIO {
public:
    RefusingDevice(QIODevice *beneath, int level, int bufferSize)
        : DzGzIO(beneath, level, bufferSize) {}

protected:
    qint64 writeData(const char *data, qint64 size) override {
        // A write that would go past the limit is refused whole. With a limit of 0 the first write
        // with any bytes fails; with the full size less one, the write that brings the last byte
        // does.
        if (m_taken + size > bytesBeforeRefusal) {
            // Set on the compressing device, not on the file beneath, so the export has to ask the
            // right one of the two for its reason.
            setErrorString(QString::fromLatin1(compressorsOwnReason));
            return -1;
        }
        m_taken += size;
        bytesTaken = m_taken;
        return DzGzIO::writeData(data, size);
    }

private:
    // Belongs to the device, so each export starts at 0 again, while the global copy keeps the
    // last count.
    qint64 m_taken = 0;
};

QIODevice *makeRefusingDevice(QIODevice *beneath, int level, int bufferSize) {
    return new RefusingDevice(beneath, level, bufferSize);
}

class CompressorRefuses : public ExportCommand,
                          public ::testing::WithParamInterface<WriteToFail> {};

TEST_P(CompressorRefuses, TheExportFailsWithItsReasonAndKeepsTheEarlierFile) {
    addSceneOfSeveralWrites();
    const QString target = path(QStringLiteral("party.dbz"));
    // A clean run counts the text.
    bytesBeforeRefusal = std::numeric_limits<qint64>::max();
    ASSERT_EQ(exportFailure(target, platformfile::systemOperations(), makeRefusingDevice), "");
    // The length of the text before compression, since the device counts what it is given and not
    // what it writes.
    const qint64 text = bytesTaken;
    write(QStringLiteral("party.dbz"), "earlier");
    // Half the text makes the write that crosses the middle fail. One byte less than the text
    // fails only the last write, after everything else was accepted.
    bytesBeforeRefusal = GetParam() == FirstWrite    ? 0
                         : GetParam() == MiddleWrite ? text / 2
                                                     : text - 1;
    EXPECT_EQ(exportFailure(target, platformfile::systemOperations(), makeRefusingDevice),
              "The file \"" + target.toStdString() +
                  "\" could not be written: " + compressorsOwnReason);
    EXPECT_EQ(contents(QStringLiteral("party.dbz")), QByteArray("earlier"));
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
}

INSTANTIATE_TEST_SUITE_P(EachWrite, CompressorRefuses,
                         ::testing::Values(FirstWrite, MiddleWrite, LastWrite),
                         [](const ::testing::TestParamInfo<WriteToFail> &info) {
                             // NoWrite is not among the values above, so the final branch stands
                             // for LastWrite alone.
                             return std::string(info.param == FirstWrite    ? "first"
                                                : info.param == MiddleWrite ? "middle"
                                                                            : "last");
                         });

// The stream's last bytes, written when the host device is destroyed, still
// reach the file when that device closed the device beneath it first.
TEST_F(ExportCommand, AHostDeviceThatClosesTheDeviceBeneathStillGivesTheWholeDocument) {
    // The earlier content is shorter than a real document and no gzip stream, so the check below
    // can't pass on what was there before.
    write(QStringLiteral("party.dbz"), "earlier");
    EXPECT_EQ(exportFailure(path(QStringLiteral("party.dbz")), platformfile::systemOperations(),
                            makeClosingBeneathDevice),
              "");
    EXPECT_EQ(gunzip(contents(QStringLiteral("party.dbz"))), emptyDocument);
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
}

// Runs the export in a child that shares the folder, once prepare() has run
// in the child. The parent gets the child's failure text, "exported" when
// the export succeeded.
std::string exportInChild(const QString &target, const std::function<void()> &prepare) {
    // Carries the failure text back. The export needs a process of its own because a lowered limit
    // or a dropped user ID can't be taken back and would hold for every later test.
    int channel[2];
    if (pipe(channel) != 0)
        return "no pipe";
    // Output still in the buffers would be copied into the child by fork() and could appear twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // Runs after the fork, so what it changes holds for the child only. The scene needs no
        // setup: the child has a copy of the parent's.
        prepare();
        std::string failure = "exported";
        try {
            exportToFile(target);
        } catch (...) {
            failure = failureMessage(std::current_exception()).toStdString();
        }
        const ssize_t written = ::write(channel[1], failure.data(), failure.size());
        // Ends the child here; returning would let it run the rest of the tests as a second copy.
        // _exit() also skips the exit handlers and buffers inherited from the parent. A text that
        // was not written whole gives status 1, which the parent reports.
        _exit(written == ssize_t(failure.size()) ? 0 : 1);
    }
    // The parent has to close its copy of the writing end: as long as any is open, read() waits
    // for more instead of returning 0 at the end.
    close(channel[1]);
    std::string failure;
    char buffer[512];
    ssize_t got;
    // Reads to the end before waiting for the child, so a child with a long text can't be stuck on
    // a full pipe while the parent waits for it to finish.
    while ((got = read(channel[0], buffer, sizeof buffer)) > 0)
        failure.append(buffer, std::size_t(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Catches a child ended by a signal, one whose text was cut, and one whose preparation gave up
    // with status 2, so none of them passes for an export's own message.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child failed: " + failure;
    return failure;
}

// The disk takes no more than limit bytes in a file.
std::string failureUnderFileSizeLimit(const QString &target, rlim_t limit) {
    return exportInChild(target, [limit] {
        // Going past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
        // the write fail with EFBIG, which the export can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit concerns regular files, not pipes, so with a limit of 0 the child can still
        // send its message.
        const rlimit fileSize{limit, limit};
        setrlimit(RLIMIT_FSIZE, &fileSize);
    });
}

// The user and group "nobody" and "nogroup".
const uid_t unprivilegedUser = 65534;
const gid_t unprivilegedGroup = 65534;

// The export as the unprivileged user, where the tests run as root; as the
// user running them otherwise.
std::string failureAsUnprivilegedUser(const QString &target) {
    return exportInChild(target, [] {
        if (geteuid() != 0)
            return;
        // The order matters: once the user ID is given up, the process may no longer change its
        // groups. Emptying the extra groups first makes sure that no group of root's is left,
        // which the row with group 0 in EarlierOwner needs.
        if (setgroups(0, nullptr) != 0 || setgid(unprivilegedGroup) != 0 ||
            setuid(unprivilegedUser) != 0)
            _exit(2);
    });
}

TEST_F(ExportCommand, AFullDiskKeepsTheEarlierFile) {
    addLargeMesh(20000);
    const QString target = path(QStringLiteral("party.dbz"));
    ASSERT_EQ(exportFailure(target), "");
    // The size of a complete export, from which the last limit below and the final check are
    // derived.
    const qint64 documentSize = contents(QStringLiteral("party.dbz")).size();
    // 3 * 0x10000 is 196608 bytes, three times the device's buffer of 65536, so the file can't be
    // done in one or two buffers.
    ASSERT_GT(documentSize, 3 * 0x10000) << "several writes to the file";
    const std::string tooLarge =
        "The file \"" + target.toStdString() + "\" could not be written: " + std::strerror(EFBIG);
    // Limits of 0 and 4096 stop the export within its first 65536 bytes; the size less 10 lets all
    // but the last ten bytes in. Where part of a write fits, the system takes that part and
    // reports EFBIG only on the next attempt, so a short write has to be carried on for the reason
    // to appear.
    const struct {
        const char *name;
        rlim_t limit;
    } cases[] = {
        {"nothing fits", 0},
        {"the first buffer does not fit", 4096},
        {"only the final bytes do not fit", rlim_t(documentSize - 10)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write(QStringLiteral("party.dbz"), "earlier");
        // The child exports its copy of the same scene, so the document has the size measured
        // above and the limit falls where the case says.
        EXPECT_EQ(failureUnderFileSizeLimit(target, c.limit), tooLarge);
        EXPECT_EQ(contents(QStringLiteral("party.dbz")), QByteArray("earlier"));
        EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
    }
    // With room for all of it, the child's export succeeds.
    EXPECT_EQ(failureUnderFileSizeLimit(target, rlim_t(documentSize)), "exported");
    EXPECT_EQ(contents(QStringLiteral("party.dbz")).size(), documentSize);
}

TEST_F(ExportCommand, ATargetThatIsNotARegularFileIsRefusedUntouched) {
    // Opening a FIFO for writing waits until someone reads from it, so a target like this has to
    // be recognised before it is opened, or the test would hang.
    ASSERT_EQ(mkfifo(path(QStringLiteral("fifo.dbz")).toLocal8Bit().constData(), 0600), 0);
    // A symlink to a device: the reason must name what the link leads to, not the link.
    ASSERT_EQ(symlink("/dev/null", path(QStringLiteral("null.dbz")).toLocal8Bit().constData()), 0);
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("folder.dbz")));
    const QStringList before = filesInFolder();
    const struct {
        const char *name;
        const char *reason;
    } cases[] = {
        {"fifo.dbz", "it is a FIFO, not a regular file"},
        {"null.dbz", "it is a device, not a regular file"},
        {"folder.dbz", "it is a folder, not a regular file"},
    };
    // An export that ran would fail with this object's error instead of the refusal, so the
    // expected text also shows that it did not run.
    addFailingObject();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app.recorder().clear();
        const QString target = path(QString::fromLatin1(c.name));
        EXPECT_EQ(exportFailure(target),
                  "The file \"" + target.toStdString() + "\" could not be written: " + c.reason);
        EXPECT_EQ(app.recorder().steps(), QStringList()) << "refused before the export";
        EXPECT_EQ(filesInFolder(), before);
    }
    struct stat status;
    // lstat() looks at the entry itself without following a link, so it shows that the FIFO, and
    // below it the link, were not swapped for a regular file.
    ASSERT_EQ(lstat(path(QStringLiteral("fifo.dbz")).toLocal8Bit().constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    ASSERT_EQ(lstat(path(QStringLiteral("null.dbz")).toLocal8Bit().constData(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    // Follows the path to the device itself. Run as root, an export that moved its new file onto
    // the end of the link would have replaced /dev/null for the whole system.
    ASSERT_EQ(stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
}

TEST_F(ExportCommand, ASymlinkedTargetReplacesTheFileItLeadsToAndKeepsItsMode) {
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("real")));
    write(QStringLiteral("real/party.dbz"), "earlier");
    const QByteArray realFile = path(QStringLiteral("real/party.dbz")).toLocal8Bit();
    // A mode that a new file would not get by default, so finding it again after the export shows
    // that it was carried over.
    ASSERT_EQ(chmod(realFile.constData(), 0640), 0);
    // The link's text is relative and is read from the link's own folder, not from the directory
    // the tests run in.
    ASSERT_EQ(symlink("real/party.dbz", path(QStringLiteral("link.dbz")).toLocal8Bit().constData()),
              0);
    EXPECT_EQ(exportFailure(path(QStringLiteral("link.dbz"))), "");
    struct stat status;
    ASSERT_EQ(lstat(path(QStringLiteral("link.dbz")).toLocal8Bit().constData(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link stays";
    EXPECT_EQ(gunzip(contents(QStringLiteral("real/party.dbz"))), emptyDocument);
    ASSERT_EQ(stat(realFile.constData(), &status), 0);
    // The mask 07777 drops the file type bits that st_mode also holds and keeps the permissions
    // with the set-ID and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(filesInFolder(), QStringList({"link.dbz", "real"}));
    EXPECT_EQ(QDir(path(QStringLiteral("real")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList({"party.dbz"}));
}

TEST_F(ExportCommand, ANewTargetGetsTheUsualModeForANewFile) {
    // The mask is set to a known value, since the expected mode depends on it: 0666 without 022 is
    // 0644. It holds for the whole process, so the old one is put back straight after the export.
    const mode_t mask = umask(022);
    EXPECT_EQ(exportFailure(path(QStringLiteral("party.dbz"))), "");
    umask(mask);
    struct stat status;
    ASSERT_EQ(stat(path(QStringLiteral("party.dbz")).toLocal8Bit().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

// What the user sees for a scene file whose extension is in capitals: the
// document beside it, never the scene file itself.
TEST_F(ExportCommand, ASceneFileNamedInCapitalsGetsTheDocumentBesideIt) {
    DialogDriver driver;
    driver.answerFileDialog(path(QStringLiteral("party.DUF")));
    entryPoint(nullptr);
    ASSERT_EQ(driver.shown().size(), 2);
    EXPECT_EQ(
        driver.shown()[1].text,
        QStringLiteral("File \"%1\"\nsaved in 0 seconds.").arg(path(QStringLiteral("party.dbz"))));
    // Holds party.dbz alone: nothing was written under the chosen name party.DUF.
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
    EXPECT_EQ(gunzip(contents(QStringLiteral("party.dbz"))), emptyDocument);
}

// After an export through the command the user's settings are back: the
// values and the locks themselves, not only the calls that wrote them.
TEST_F(ExportCommand, AfterAnExportEverySettingHasItsValueAndLockBack) {
    addToScene(new DzNode(QStringLiteral("Statue")))
        ->setObject(
            meshObject(resolutionElement(1, true, 2, false), baseTriangle(), highResolutionQuad()));
    DzObject *stool =
        meshObject(resolutionElement(0, false, 1, true), baseTriangle(), std::nullopt);
    auto *smooth = new DzModifier(QStringLiteral("Smooth"));
    smooth->addProperty(new DzIntProperty(QStringLiteral("Interactive Update"), 0, true));
    stool->addModifier(smooth);
    addToScene(new DzNode(QStringLiteral("Stool")))->setObject(stool);
    DialogDriver driver;
    driver.answerFileDialog(path(QStringLiteral("party.dbz")));
    entryPoint(nullptr);
    ASSERT_EQ(driver.shown().size(), 2);
    EXPECT_EQ(driver.shown()[1].title, QStringLiteral("Export Successful"));
    // Node 0 is the statue and node 1 the stool, in the order they were added. Each has one
    // property locked and one free, the other way round in the second, so a restore that locked
    // all, none or the same one everywhere would be noticed.
    const struct {
        int node;
        const char *name;
        int value;
        bool locked;
    } expected[] = {
        {0, "lodlevel", 1, true},
        {0, "SubDIALevel", 2, false},
        {1, "lodlevel", 0, false},
        {1, "SubDIALevel", 1, true},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(std::to_string(e.node) + " " + e.name);
        const auto *property = qobject_cast<DzIntProperty *>(
            dzScene->getNode(e.node)->getObject()->getResolutionElement()->findProperty(e.name));
        ASSERT_TRUE(property);
        EXPECT_EQ(property->getValue(), e.value);
        EXPECT_EQ(property->isLocked(), e.locked);
    }
    const auto *interactiveUpdate =
        qobject_cast<DzIntProperty *>(smooth->findProperty("Interactive Update"));
    ASSERT_TRUE(interactiveUpdate);
    EXPECT_EQ(interactiveUpdate->getValue(), 0);
    EXPECT_TRUE(interactiveUpdate->isLocked());
}

// The owner of an earlier file and its set-user-ID and set-group-ID bits:
// kept where the owner and group can be given to the new file (as root), and
// the two bits dropped where they can't (a group the user is not in).
struct OwnerCase {
    const char *name;
    bool unprivileged; // the export runs as nobody
    uid_t owner;
    gid_t group;
    // May include 04000 for set-user-ID and 02000 for set-group-ID.
    mode_t mode;
    // What the replaced file has.
    uid_t ownerAfter;
    gid_t groupAfter;
    mode_t modeAfter;
};

void PrintTo(const OwnerCase &c, std::ostream *os) {
    *os << c.name;
}

class EarlierOwner : public ExportCommand, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(EarlierOwner, IsKeptOrTheFileLosesItsSetIdBits) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a file to another user";
    const OwnerCase &c = GetParam();
    // QTemporaryDir makes a folder that only its owner may enter. The export that runs as nobody
    // has to reach it and make its new file there.
    ASSERT_EQ(chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
    write(QStringLiteral("tool.dbz"), "earlier");
    const QByteArray target = QFile::encodeName(path(QStringLiteral("tool.dbz")));
    // The owner is changed before the mode, because chown() may clear the set-ID bits that chmod()
    // then gives.
    ASSERT_EQ(chown(target.constData(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(target.constData(), c.mode), 0);
    // Both kinds run in a child, so the two differ only in the user they run as.
    const std::string failure = c.unprivileged
                                    ? failureAsUnprivilegedUser(path(QStringLiteral("tool.dbz")))
                                    : exportInChild(path(QStringLiteral("tool.dbz")), [] {});
    ASSERT_EQ(failure, "exported");
    struct stat status;
    ASSERT_EQ(stat(target.constData(), &status), 0);
    EXPECT_EQ(status.st_uid, c.ownerAfter);
    EXPECT_EQ(status.st_gid, c.groupAfter);
    EXPECT_EQ(status.st_mode & 07777, unsigned(c.modeAfter));
    EXPECT_EQ(gunzip(contents(QStringLiteral("tool.dbz"))), emptyDocument);
    EXPECT_EQ(filesInFolder(), QStringList({"tool.dbz"}));
}

// In the third row the file belongs to group 0 and the user is in no group but 65534. The new file
// can't be given group 0, so it gets 65534 and 06775 becomes 0775: with the bits kept, the program
// would run with a group its earlier file never named. The other rows keep owner, group and mode
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, EarlierOwner,
    ::testing::Values(
        OwnerCase{"rootKeepsTheOwnerAndGroup", false, unprivilegedUser, unprivilegedGroup, 04751,
                  unprivilegedUser, unprivilegedGroup, 04751},
        OwnerCase{"rootKeepsSetGroupId", false, unprivilegedUser, unprivilegedGroup, 02775,
                  unprivilegedUser, unprivilegedGroup, 02775},
        OwnerCase{"aGroupTheUserIsNotInDropsTheSetIdBits", true, unprivilegedUser, 0, 06775,
                  unprivilegedUser, unprivilegedGroup, 0775},
        // An ordinary user over their own file: the bits are given after the
        // last write, which would clear them.
        OwnerCase{"anOrdinaryUserKeepsSetUserId", true, unprivilegedUser, unprivilegedGroup, 04755,
                  unprivilegedUser, unprivilegedGroup, 04755},
        OwnerCase{"anOrdinaryUserKeepsSetGroupId", true, unprivilegedUser, unprivilegedGroup, 02775,
                  unprivilegedUser, unprivilegedGroup, 02775},
        OwnerCase{"anOrdinaryUserKeepsBoth", true, unprivilegedUser, unprivilegedGroup, 06775,
                  unprivilegedUser, unprivilegedGroup, 06775},
        // Set-group-ID without group execution, which a write does not clear.
        OwnerCase{"anOrdinaryUserKeepsSetGroupIdWithoutExecution", true, unprivilegedUser,
                  unprivilegedGroup, 02664, unprivilegedUser, unprivilegedGroup, 02664}),
    [](const ::testing::TestParamInfo<OwnerCase> &info) { return info.param.name; });

// A file its owner protected from writing is not replaced, though the folder
// would let the move replace it; nothing is written and the scene is not
// touched.
TEST_F(ExportCommand, AWriteProtectedTargetIsRefusedBeforeAnythingIsWritten) {
    // Everyone may write the folder, so the folder can't be the reason for the refusal; only the
    // file's own mode is left.
    ASSERT_EQ(chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
    write(QStringLiteral("party.dbz"), "earlier");
    const QByteArray target = QFile::encodeName(path(QStringLiteral("party.dbz")));
    if (geteuid() == 0) {
        // Makes the file belong to the user of the child, to show that owning it does not lift the
        // protection.
        ASSERT_EQ(chown(target.constData(), unprivilegedUser, unprivilegedGroup), 0);
    }
    ASSERT_EQ(chmod(target.constData(), 0444), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("party.dbz"), path(QStringLiteral("link.dbz"))));
    for (const QString &name : {QStringLiteral("party.dbz"), QStringLiteral("link.dbz")}) {
        SCOPED_TRACE(name.toStdString());
        // The message names the path that was chosen: for the link it says link.dbz, though the
        // protected file is party.dbz.
        EXPECT_EQ(failureAsUnprivilegedUser(path(name)),
                  "The file \"" + path(name).toStdString() +
                      "\" could not be written: it is write-protected");
        EXPECT_EQ(contents(QStringLiteral("party.dbz")), QByteArray("earlier"));
        EXPECT_EQ(filesInFolder(), QStringList({"link.dbz", "party.dbz"}));
    }
    // The refusal comes before the export: the scene is never touched.
    if (geteuid() != 0) {
        // Done in this process because the recorder must be read afterwards, and a child's copy of
        // it is lost with the child. It is left out for root, whom permission bits do not hold
        // back.
        addFailingObject();
        app.recorder().clear();
        exportFailure(path(QStringLiteral("party.dbz")));
        EXPECT_EQ(app.recorder().steps(), QStringList());
    }
}

// A symlink whose file is missing: the file it names is made, in the folder
// it names, and the link stays a link to it.
struct DanglingLinkCase {
    // One row: the links to make, of which the first is the target of the export, and the one file
    // that must exist afterwards.
    const char *name;
    std::vector<std::pair<const char *, const char *>> links; // link, what it names
    const char *made;                                         // the file the export makes
};

void PrintTo(const DanglingLinkCase &c, std::ostream *os) {
    *os << c.name;
}

class DanglingLink : public ExportCommand,
                     public ::testing::WithParamInterface<DanglingLinkCase> {};

TEST_P(DanglingLink, GetsTheFileItNamesMadeAndStaysALink) {
    const DanglingLinkCase &c = GetParam();
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    const QString made = QString::fromUtf8(c.made);
    // Every entry the export may leave, written relative to the temporary folder: the file made
    // and, from the loop, each link.
    QStringList everything = {made};
    for (const auto &link : c.links) {
        // "@absolute" becomes the full path of the file to be made, which is known only at run
        // time; any other text goes into the link as it stands.
        const std::string named =
            std::string(link.second) == "@absolute" ? path(made).toStdString() : link.second;
        ASSERT_EQ(symlink(named.c_str(),
                          QFile::encodeName(path(QString::fromUtf8(link.first))).constData()),
                  0);
        everything << QString::fromUtf8(link.first);
    }
    const QString target = path(QString::fromUtf8(c.links.front().first));
    EXPECT_EQ(exportFailure(target), "");
    EXPECT_EQ(gunzip(contents(made)), emptyDocument);
    for (const auto &link : c.links) {
        struct stat status;
        ASSERT_EQ(
            lstat(QFile::encodeName(path(QString::fromUtf8(link.first))).constData(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode)) << link.first;
    }
    // Nothing else in either folder: the links and the file made.
    QStringList top = {QStringLiteral("sub")};
    QStringList inSub;
    // Sorts the entries by folder and keeps the last part of each: "sub/missing.dbz" goes to inSub
    // as "missing.dbz", "dang.dbz" to top. The folder "sub" is itself an entry of top from the
    // start.
    for (const QString &name : everything)
        (name.startsWith(QLatin1String("sub/")) ? inSub : top)
            << name.section(QLatin1Char('/'), -1);
    // Brought into order because the folder's listing comes sorted by name.
    top.sort();
    inSub.sort();
    EXPECT_EQ(filesInFolder(), top);
    EXPECT_EQ(QDir(path(QStringLiteral("sub")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              inSub);
}

// A relative link is read from the folder the link is in. In the chain, first.dbz leads to
// sub/second.dbz, whose "../missing.dbz" counts from sub and so gives missing.dbz in the top
// folder.
INSTANTIATE_TEST_SUITE_P(
    Table, DanglingLink,
    ::testing::Values(
        DanglingLinkCase{"besideIt", {{"dang.dbz", "missing.dbz"}}, "missing.dbz"},
        DanglingLinkCase{"inAnotherFolder", {{"dang.dbz", "sub/missing.dbz"}}, "sub/missing.dbz"},
        DanglingLinkCase{"fromAnotherFolder", {{"sub/dang.dbz", "../missing.dbz"}}, "missing.dbz"},
        DanglingLinkCase{"absolute", {{"dang.dbz", "@absolute"}}, "sub/missing.dbz"},
        DanglingLinkCase{"aChainOfLinks",
                         {{"first.dbz", "sub/second.dbz"}, {"sub/second.dbz", "../missing.dbz"}},
                         "missing.dbz"}),
    [](const ::testing::TestParamInfo<DanglingLinkCase> &info) { return info.param.name; });

// The link names itself, so following it has no end. The export must stop with the system's own
// reason, ELOOP, and leave the link as the only entry.
TEST_F(ExportCommand, ALinkThatLeadsToItselfIsRefused) {
    ASSERT_EQ(symlink("loop.dbz", QFile::encodeName(path(QStringLiteral("loop.dbz"))).constData()),
              0);
    const QString target = path(QStringLiteral("loop.dbz"));
    EXPECT_EQ(exportFailure(target), "The file \"" + target.toStdString() +
                                         "\" could not be written: " + std::strerror(ELOOP));
    EXPECT_EQ(filesInFolder(), QStringList({"loop.dbz"}));
}

// The longest names the folder takes: the new file beside the target keeps
// within the limit on a name, so an existing file of any length can be
// replaced and any name made.
class LongName : public ExportCommand,
                 public ::testing::WithParamInterface<std::pair<int, bool>> {};

TEST_P(LongName, IsWrittenAndLeavesNothingBeside) {
    const int bytes = GetParam().first;
    const bool earlier = GetParam().second;
    // Two-byte letters, so that a shortened name could be cut inside one.
    const QString name = QString(bytes % 2 == 0 ? (bytes - 4) / 2 : (bytes - 5) / 2, QChar(0xe9)) +
                         (bytes % 2 == 0 ? QString() : QStringLiteral("x")) +
                         QStringLiteral(".dbz");
    // Checks the name's length in bytes as the file system counts it. For 254 it has 125 letters
    // of two bytes and ".dbz"; for 255 an "x" is added, as 250 + 1 + 4. This holds where file
    // names are encoded as UTF-8.
    ASSERT_EQ(QFile::encodeName(name).size(), bytes);
    if (earlier)
        write(name, "earlier");
    EXPECT_EQ(exportFailure(path(name)), "");
    EXPECT_EQ(gunzip(contents(name)), emptyDocument);
    EXPECT_EQ(filesInFolder(), QStringList({name}));
}

// The new file's name is the target's with a dot before it and a dot, 16 digits and ".part" after
// it, 23 bytes more. With the usual limit of 255 bytes, a target of 232 bytes just fits, and 233
// is the first for which the name has to be shortened.
INSTANTIATE_TEST_SUITE_P(Bytes, LongName,
                         ::testing::Values(std::make_pair(233, false), std::make_pair(240, true),
                                           std::make_pair(254, true), std::make_pair(255, true),
                                           std::make_pair(255, false)));

// Follows the write path's steps for the new file and looks at it before it
// replaces the target.
class LookingObserver : public WriteObserver {
public:
    void created(const std::string &newPath) override {
        steps << QStringLiteral("created");
        createdPath = newPath;
        createdExisted = QFileInfo(QFile::decodeName(newPath.c_str())).exists();
    }
    void beforeReplacing(platformfile::Handle file) override {
        steps << QStringLiteral("before replacing");
        QFile stored;
        // Reads through the export's own handle instead of opening the path again. DontCloseHandle
        // leaves the handle open when this QFile goes, since the export still needs it and closes
        // it itself.
        stored.open(int(file), QIODevice::ReadOnly, QFile::DontCloseHandle);
        // The handle has one position, shared with the writing, and that is at the end of the
        // file. Without the seek nothing would be read.
        stored.seek(0);
        seenThroughHandle = stored.readAll();
        // Throwing is how an observer refuses the file; an empty refusal lets it through.
        if (!refusal.empty())
            throw std::runtime_error(refusal);
    }
    void ended(bool replaced) override {
        steps << (replaced ? QStringLiteral("replaced") : QStringLiteral("removed"));
        // Must be false after either ending: a move takes the file away from this path just as a
        // removal does.
        newFileLeft = QFileInfo(QFile::decodeName(createdPath.c_str())).exists();
    }

    std::string refusal;
    QStringList steps;
    std::string createdPath;
    bool createdExisted = false;
    // Starts as true, and createdExisted as false, so a call that is not made fails the test
    // instead of passing by default.
    bool newFileLeft = true;
    QByteArray seenThroughHandle;
};

TEST_F(ExportCommand, TheObserverSeesTheWholeFileBeforeItReplacesTheTarget) {
    write(QStringLiteral("party.dbz"), "earlier");
    LookingObserver observer;
    const QString target = path(QStringLiteral("party.dbz"));
    // Called directly, because exportFailure() has no parameter for an observer. An exception
    // would leave the test and fail it.
    exportToFile(target, makeHostGzipDevice, platformfile::systemOperations(), &observer);
    EXPECT_EQ(observer.steps, QStringList({"created", "before replacing", "replaced"}));
    EXPECT_TRUE(observer.createdExisted);
    EXPECT_FALSE(observer.newFileLeft);
    // The bytes seen before the move are those now at the target, so nothing was added to the file
    // after the observer looked at it.
    EXPECT_EQ(observer.seenThroughHandle, contents(QStringLiteral("party.dbz")));
    EXPECT_EQ(gunzip(observer.seenThroughHandle), emptyDocument);
}

// A look that refuses the file fails the export as any other failure: the
// earlier file stays, byte for byte, and the new one is gone.
TEST_F(ExportCommand, AFileTheObserverRefusesNeverReplacesTheTarget) {
    write(QStringLiteral("party.dbz"), "earlier");
    LookingObserver observer;
    observer.refusal = "the document fails its check";
    const QString target = path(QStringLiteral("party.dbz"));
    std::string failure;
    try {
        exportToFile(target, makeHostGzipDevice, platformfile::systemOperations(), &observer);
    } catch (const std::runtime_error &e) {
        failure = e.what();
    }
    // The observer's own text, without the words about a file that could not be written: the
    // refusal is handed on as it was thrown.
    EXPECT_EQ(failure, "the document fails its check");
    EXPECT_EQ(observer.steps, QStringList({"created", "before replacing", "removed"}));
    EXPECT_FALSE(observer.newFileLeft);
    EXPECT_EQ(gunzip(observer.seenThroughHandle), emptyDocument);
    EXPECT_EQ(contents(QStringLiteral("party.dbz")), QByteArray("earlier"));
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
}

// An object replaced while the export yields to the host: the export ends
// and the earlier file stays.
TEST_F(ExportCommand, AnObjectReplacedDuringTheExportKeepsTheEarlierFile) {
    write(QStringLiteral("party.dbz"), "earlier");
    addToScene(new DzNode(QStringLiteral("Chair")))
        ->setObject(
            meshObject(resolutionElement(0, false, 0, false), baseTriangle(), std::nullopt));
    runInEventPass(1, [] {
        // The new object has both meshes, so the export can't fail for missing geometry; the only
        // thing wrong is that it is not the object the export began with.
        dzScene->getNode(0)->setObject(meshObject(resolutionElement(1, false, 2, false),
                                                  highResolutionQuad(), highResolutionQuad()));
    });
    EXPECT_EQ(exportFailure(path(QStringLiteral("party.dbz"))),
              "The scene changed during the export.");
    EXPECT_EQ(contents(QStringLiteral("party.dbz")), QByteArray("earlier"));
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
}

// A new file that can't be removed after a failure is named, with why, so
// that the user can remove it; its handle is still closed once.
TEST_F(ExportCommand, ANewFileThatCantBeRemovedIsNamedInTheMessage) {
    write(QStringLiteral("party.dbz"), "earlier");
    const QString target = path(QStringLiteral("party.dbz"));
    fileStepFaults = FileStepFaults();
    // Two failures in one run: the sync ends the export, and then the removal that should clean up
    // fails as well. The message must give both reasons, EIO for the document and EPERM for the
    // file left behind.
    fileStepFaults.syncError = EIO;
    fileStepFaults.removeError = EPERM;
    LookingObserver observer;
    std::string failure;
    try {
        exportToFile(target, makeHostGzipDevice, failingOperations, &observer);
    } catch (const std::runtime_error &e) {
        failure = e.what();
    }
    // Copied and reset before the checks, because this fixture, unlike WriteFailure, does not
    // clear the global record.
    const FileStepFaults counted = fileStepFaults;
    fileStepFaults = FileStepFaults();
    const QString left = QFile::decodeName(observer.createdPath.c_str());
    EXPECT_EQ(failure, "The file \"" + target.toStdString() + "\" could not be written: " +
                           std::strerror(EIO) + "; the unfinished file \"" + left.toStdString() +
                           "\" is left behind: it could not be removed (" + std::strerror(EPERM) +
                           ")");
    EXPECT_TRUE(QFileInfo(left).exists());
    EXPECT_EQ(contents(QStringLiteral("party.dbz")), QByteArray("earlier"));
    EXPECT_EQ(counted.closes, 1);
    QFile::remove(left);
}

// A look that refuses the file, and a failed open of the compressing device
// (an exception past the save file, whose destructor cleans up): the handle
// is still closed once.
TEST_F(ExportCommand, AnExceptionPastTheSaveFileClosesItsHandleOnce) {
    write(QStringLiteral("party.dbz"), "earlier");
    fileStepFaults = FileStepFaults();
    LookingObserver observer;
    observer.refusal = "the document fails its check";
    EXPECT_THROW(exportToFile(path(QStringLiteral("party.dbz")), makeHostGzipDevice,
                              failingOperations, &observer),
                 std::runtime_error);
    EXPECT_EQ(fileStepFaults.opens, 1);
    EXPECT_EQ(fileStepFaults.closes, 1);
    // Starts the count again, so the two exports of this test are each seen to open and close one
    // handle.
    fileStepFaults = FileStepFaults();
    // The maker ignores the device it is given and builds a compressor over none. Which message
    // results is not fixed here, only that the export fails and cleans up.
    EXPECT_NE(exportFailure(
                  path(QStringLiteral("party.dbz")), failingOperations,
                  [](QIODevice *, int, int) -> QIODevice * { return new DzGzIO(nullptr, 6, 256); }),
              "");
    EXPECT_EQ(fileStepFaults.opens, 1);
    EXPECT_EQ(fileStepFaults.closes, 1);
    fileStepFaults = FileStepFaults();
    EXPECT_EQ(contents(QStringLiteral("party.dbz")), QByteArray("earlier"));
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
}

// Sets or clears a file attribute (chattr's +a, +i); false where the system
// refuses (not root, or a file system without them).
bool setAttribute(const QString &path, int flag, bool on) {
    // Reading rights are enough to change attributes, and an append-only file could not be opened
    // for ordinary writing anyway. O_NONBLOCK keeps the open from waiting on a special file.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The present flags are read first and only the one asked for is changed, since setting them
    // replaces the whole set.
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | flag : flags & ~flag;
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
}

// The target or its folder marked append-only or immutable: the move, or the
// removal of the new file, would be refused after the whole export, so the
// export is refused before anything is written, saying which and why.
struct AttributeCase {
    const char *name;
    const char *marked; // "sub" or "sub/party.dbz"
    int flag;
    const char *reason; // %1: the folder
};

void PrintTo(const AttributeCase &c, std::ostream *os) {
    *os << c.name;
}

class MarkedTarget : public ExportCommand, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(MarkedTarget, IsRefusedBeforeAnythingIsWritten) {
    const AttributeCase &c = GetParam();
    // A folder of its own takes the mark, so the temporary folder around it stays free for the
    // other steps.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    write(QStringLiteral("sub/party.dbz"), "earlier");
    const QString marked = path(QString::fromLatin1(c.marked));
    if (!setAttribute(marked, c.flag, true))
        GTEST_SKIP() << "setting the attribute needs root and a file system that has it";
    const QString target = path(QStringLiteral("sub/party.dbz"));
    const std::string failure = exportFailure(target);
    // Cleared before anything is checked, as a mark left on would keep QTemporaryDir from removing
    // the folder. Nothing gets in between: exportFailure() catches every exception.
    ASSERT_TRUE(setAttribute(marked, c.flag, false));
    // The message gives the folder with its links resolved, which can differ from the path of the
    // temporary folder.
    const QString sub = QFileInfo(path(QStringLiteral("sub"))).canonicalFilePath();
    EXPECT_EQ(failure, "The file \"" + target.toStdString() + "\" could not be written: " +
                           QString::fromLatin1(c.reason).arg(sub).toStdString());
    EXPECT_EQ(contents(QStringLiteral("sub/party.dbz")), QByteArray("earlier"));
    EXPECT_EQ(QDir(path(QStringLiteral("sub")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList({"party.dbz"}))
        << "no new file left in the folder";
}

// An append-only folder is the awkward case: the new file can be made in it but neither moved nor
// removed afterwards, so a check that merely tried to make a file would pass and leave it there.
INSTANTIATE_TEST_SUITE_P(
    Table, MarkedTarget,
    ::testing::Values(
        AttributeCase{"appendOnlyFolder", "sub", FS_APPEND_FL,
                      "its folder \"%1\" is marked append-only: files in it may be added, not "
                      "replaced or removed"},
        AttributeCase{"immutableFolder", "sub", FS_IMMUTABLE_FL,
                      "its folder \"%1\" is marked immutable: no file in it may be made, "
                      "replaced or removed"},
        AttributeCase{"appendOnlyTarget", "sub/party.dbz", FS_APPEND_FL,
                      "it is marked append-only: it may be added to, not replaced"},
        AttributeCase{"immutableTarget", "sub/party.dbz", FS_IMMUTABLE_FL,
                      "it is marked immutable: no one may change, replace or remove it"}),
    [](const ::testing::TestParamInfo<AttributeCase> &info) { return info.param.name; });

// What an ordinary user may not replace, though the file itself is writable:
// another user's file in a shared (sticky) folder, and any file in a folder
// the user may not write. Refused before the export, saying which.
struct ForbiddenCase {
    const char *name;
    mode_t folderMode;  // the folder "sub", owned by root
    bool targetIsUsers; // the target owned by the user, else by root
    const char *reason; // %1: the folder
};

void PrintTo(const ForbiddenCase &c, std::ostream *os) {
    *os << c.name;
}

class ForbiddenToTheUser : public ExportCommand,
                           public ::testing::WithParamInterface<ForbiddenCase> {};

TEST_P(ForbiddenToTheUser, IsRefusedBeforeAnythingIsWritten) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make the folder and file of another user";
    const ForbiddenCase &c = GetParam();
    ASSERT_EQ(chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    write(QStringLiteral("sub/party.dbz"), "earlier");
    const QByteArray target = QFile::encodeName(path(QStringLiteral("sub/party.dbz")));
    // Anyone may write the file itself, so only the folder or the file's owner can be the reason
    // for the refusal.
    ASSERT_EQ(chmod(target.constData(), 0666), 0);
    if (c.targetIsUsers) {
        // Where this is skipped the file stays root's, which the sticky folder's case needs.
        ASSERT_EQ(chown(target.constData(), unprivilegedUser, unprivilegedGroup), 0);
    }
    ASSERT_EQ(chmod(QFile::encodeName(path(QStringLiteral("sub"))).constData(), c.folderMode), 0);
    const QString sub = QFileInfo(path(QStringLiteral("sub"))).canonicalFilePath();
    EXPECT_EQ(
        failureAsUnprivilegedUser(path(QStringLiteral("sub/party.dbz"))),
        "The file \"" + path(QStringLiteral("sub/party.dbz")).toStdString() +
            "\" could not be written: " + QString::fromLatin1(c.reason).arg(sub).toStdString());
    EXPECT_EQ(contents(QStringLiteral("sub/party.dbz")), QByteArray("earlier"));
    EXPECT_EQ(QDir(path(QStringLiteral("sub")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList({"party.dbz"}));
}

// In a folder of mode 01777 everyone may make files, but only the owner of a file, the owner of
// the folder or root may replace one. In a folder of mode 0755 owned by root, nobody can't even
// make the new file, though the target is their own.
INSTANTIATE_TEST_SUITE_P(
    Table, ForbiddenToTheUser,
    ::testing::Values(ForbiddenCase{"anotherUsersFileInASharedFolder", 01777, false,
                                    "it is owned by another user in a shared folder (\"%1\"): "
                                    "only its owner may replace it"},
                      ForbiddenCase{"aFolderTheUserMayNotWrite", 0755, true,
                                    "its folder \"%1\" is not writable: you may not make or "
                                    "replace files in it"}),
    [](const ::testing::TestParamInfo<ForbiddenCase> &info) { return info.param.name; });

// The names the new file was tried under, where every one is taken.
std::vector<std::string> namesTried;

// Setting taken tells the caller that the name is in use and another is worth trying, unlike a
// failure that ends the search. No file is made.
bool everyNameTaken(const std::string &path, platformfile::Handle *, bool *taken,
                    std::string *reason) {
    namesTried.push_back(path);
    *taken = true;
    *reason = std::strerror(EEXIST);
    return false;
}

// The new file's name can't be planted ahead: 64 bits of randomness, a new
// draw for each try; a folder where none can be had says so.
TEST_F(ExportCommand, NewFileNamesCantBeGuessedAndRunningOutOfThemIsSaid) {
    platformfile::Operations operations = platformfile::systemOperations();
    operations.openExclusive = everyNameTaken;
    namesTried.clear();
    const QString target = path(QStringLiteral("party.dbz"));
    EXPECT_EQ(exportFailure(target, operations),
              "The file \"" + target.toStdString() +
                  "\" could not be written: no new file can be made in its folder \"" +
                  QFileInfo(folder.path()).canonicalFilePath().toStdString() +
                  "\": the 64 names tried were all taken");
    // The search has a limit: after 64 names it gives up and reports it, where an endless one
    // would hang the host.
    EXPECT_EQ(namesTried.size(), 64u);
    // A set drops duplicates, so equal sizes mean that no name was tried twice.
    EXPECT_EQ(std::set<std::string>(namesTried.begin(), namesTried.end()).size(), namesTried.size())
        << "every try a new name";
    const QString folderPrefix = QFileInfo(folder.path()).canonicalFilePath() + QLatin1Char('/');
    // The target's name between dots, then 16 hexadecimal digits of 4 bits each, 64 bits in all,
    // then ".part". The dot in front hides the file from ordinary listings.
    const std::regex pattern("\\.party\\.dbz\\.[0-9a-f]{16}\\.part");
    for (const std::string &name : namesTried) {
        const QString tried = QFile::decodeName(name.c_str());
        ASSERT_TRUE(tried.startsWith(folderPrefix)) << name;
        // The names are bytes, so the folder's part is cut off by its encoded length; the length
        // of the QString counts differently once a path has letters beyond ASCII.
        EXPECT_TRUE(
            std::regex_match(name.substr(size_t(QFile::encodeName(folderPrefix).size())), pattern))
            << name;
    }
    EXPECT_EQ(filesInFolder(), QStringList());
}

// The steps after the close, in their order.
QStringList stepsAfterClose;
// The errno value that recordedFolderSync() reports, 0 to do the real sync. Like stepsAfterClose
// it is global and is set back by the test.
int folderSyncError = 0;

bool recordedReplace(const std::string &from, const std::string &to, std::string *reason) {
    stepsAfterClose << QStringLiteral("replace");
    return platformfile::systemOperations().replace(from, to, reason);
}

bool recordedFolderSync(const std::string &folder, std::string *reason) {
    // Recorded before the result is decided, so a sync that is made to fail is still listed.
    stepsAfterClose << QStringLiteral("sync ") + QFile::decodeName(folder.c_str());
    if (folderSyncError == 0)
        return platformfile::systemOperations().syncFolder(folder, reason);
    *reason = std::strerror(folderSyncError);
    return false;
}

// The move is in the folder's entries: the folder is synced after it, so
// that a saved document stays after a power cut. A folder that can't be
// synced leaves the document saved and says why.
TEST_F(ExportCommand, TheFolderIsSyncedOnceAfterTheMove) {
    platformfile::Operations operations = platformfile::systemOperations();
    operations.replace = recordedReplace;
    operations.syncFolder = recordedFolderSync;
    stepsAfterClose.clear();
    folderSyncError = 0;
    write(QStringLiteral("party.dbz"), "earlier");
    EXPECT_EQ(exportFailure(path(QStringLiteral("party.dbz")), operations), "");
    // The order is the point: a sync before the move would not cover the changed entry. The folder
    // is given resolved and with a trailing slash.
    EXPECT_EQ(stepsAfterClose,
              QStringList({QStringLiteral("replace"),
                           QStringLiteral("sync ") + QFileInfo(folder.path()).canonicalFilePath() +
                               QLatin1Char('/')}));

    folderSyncError = EIO;
    // The save file is used directly, since the reason for a failed folder sync is asked from it
    // and not thrown.
    SaveFile file(path(QStringLiteral("party.dbz")), operations);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write("the new document"), 16);
    // Still true: the move has happened and the new document is at the target, so reporting a
    // failed save would be wrong.
    EXPECT_TRUE(file.commit());
    folderSyncError = 0;
    EXPECT_EQ(file.folderSyncFailure(), QString::fromLocal8Bit(std::strerror(EIO)));
    EXPECT_EQ(contents(QStringLiteral("party.dbz")), QByteArray("the new document"));
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
}

// A hard-linked target gets a new file under its name; the other names keep
// the earlier file, and the save file says how many there are.
TEST_F(ExportCommand, AHardLinkedTargetsOtherNamesKeepTheEarlierContent) {
    write(QStringLiteral("party.dbz"), "earlier");
    ASSERT_EQ(link(QFile::encodeName(path(QStringLiteral("party.dbz"))).constData(),
                   QFile::encodeName(path(QStringLiteral("other.dbz"))).constData()),
              0);
    SaveFile file(path(QStringLiteral("party.dbz")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file has two names, and the one being saved is not counted, which leaves 1.
    EXPECT_EQ(file.otherLinks(), 1u);
    ASSERT_EQ(file.write("the new document"), 16);
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(contents(QStringLiteral("party.dbz")), QByteArray("the new document"));
    // Shows that the target's name was given a new file and the earlier one was not written into:
    // writing in place would have changed both names.
    EXPECT_EQ(contents(QStringLiteral("other.dbz")), QByteArray("earlier"));
}

// The save file on its own: nothing is at the target until commit(); a
// cancel, or the destructor of an uncommitted file, removes the new file.
TEST_F(ExportCommand, ASaveFileLeavesNothingUntilItIsCommitted) {
    write(QStringLiteral("party.dbz"), "earlier");
    {
        SaveFile file(path(QStringLiteral("party.dbz")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("lost"), 4);
        // The target and the unfinished new file beside it, so the write really goes to a second
        // file.
        EXPECT_EQ(filesInFolder().size(), 2);
        file.cancel();
        EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
        // After a cancel there is nothing left to move, so a late commit() reports failure and
        // must leave the target as it is.
        EXPECT_FALSE(file.commit());
    }
    {
        // The second way to give up: no cancel, just the end of the scope. The folder is checked
        // after the closing brace, once the destructor has run.
        SaveFile file(path(QStringLiteral("party.dbz")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("lost"), 4);
    }
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
    EXPECT_EQ(contents(QStringLiteral("party.dbz")), QByteArray("earlier"));
}

} // namespace
