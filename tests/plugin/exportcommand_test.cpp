// The export command: the target path, the safe replacement of the target,
// and the dialog and boxes the user sees.
#include "plugin/exportcommand.h"

#include "dzgzio.h"

#include "support/dialogdriver.h"
#include "support/documents.h"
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
#include <new>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

    // Every entry but . and .., hidden ones and FIFOs too: a new file left
    // behind shows here.
    QStringList filesInFolder() const {
        return QDir(folder.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // An object whose geometry is missing, so that the export fails.
    void addFailingObject() const {
        auto *chair = addToScene(new DzNode(QStringLiteral("Chair")));
        chair->setObject(
            meshObject(resolutionElement(1, true, 2, false), baseTriangle(), std::nullopt));
    }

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

// The write path's file steps, each of which a test can make fail.
struct FileStepFaults {
    int writeToFail = 0; // the k-th write to the file, from 1; 0 none
    int writes = 0;
    int syncError = 0;
    int closeError = 0;
    int replaceError = 0;
};
FileStepFaults fileStepFaults;

bool failingWrite(platformfile::Handle handle, const char *data, std::size_t size,
                  std::string *reason) {
    if (++fileStepFaults.writes == fileStepFaults.writeToFail) {
        *reason = std::strerror(ENOSPC);
        return false;
    }
    return platformfile::systemOperations().write(handle, data, size, reason);
}

// A failing step does the system's step first, so only its result tells.
bool failingSync(platformfile::Handle handle, std::string *reason) {
    const bool synced = platformfile::systemOperations().sync(handle, reason);
    if (fileStepFaults.syncError == 0)
        return synced;
    *reason = std::strerror(fileStepFaults.syncError);
    return false;
}

bool failingClose(platformfile::Handle handle, std::string *reason) {
    const bool closed = platformfile::systemOperations().close(handle, reason);
    if (fileStepFaults.closeError == 0)
        return closed;
    *reason = std::strerror(fileStepFaults.closeError);
    return false;
}

bool failingReplace(const std::string &from, const std::string &to, std::string *reason) {
    if (fileStepFaults.replaceError == 0)
        return platformfile::systemOperations().replace(from, to, reason);
    *reason = std::strerror(fileStepFaults.replaceError);
    return false;
}

const platformfile::Operations failingOperations = {failingWrite, failingSync, failingClose,
                                                    failingReplace};

// A host device whose close() also closes the device beneath it.
class ClosingBeneathDevice : public DzGzIO {
public:
    ClosingBeneathDevice(QIODevice *beneath, int level, int bufferSize)
        : DzGzIO(beneath, level, bufferSize), m_beneath(beneath) {}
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
    SilentDevice(QIODevice *beneath, int level, int bufferSize)
        : m_gzip(beneath, level, bufferSize) {}
    bool open(OpenMode mode) override {
        m_gzip.open(mode);
        return QIODevice::open(mode);
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override {
        m_gzip.write(data, size);
        return size;
    }

private:
    DzGzIO m_gzip;
};

QIODevice *makeSilentDevice(QIODevice *beneath, int level, int bufferSize) {
    return new SilentDevice(beneath, level, bufferSize);
}

enum WriteToFail { NoWrite, FirstWrite, MiddleWrite, LastWrite };

struct WriteFailureCase {
    const char *name;
    CompressingDeviceMaker makeDevice;
    WriteToFail write;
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
    void SetUp() override { fileStepFaults = FileStepFaults(); }
    void TearDown() override { fileStepFaults = FileStepFaults(); }
};

// A figure at high resolution with locked settings, and a large mesh, so
// that the document takes several writes to the file.
void addSceneOfSeveralWrites() {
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
    ASSERT_GE(fileStepFaults.writes, 3) << "a first, a middle and a last write";
    const int cleanWrites = fileStepFaults.writes;

    write(QStringLiteral("party.dbz"), "earlier");
    fileStepFaults = FileStepFaults();
    fileStepFaults.writeToFail = c.write == FirstWrite    ? 1
                                 : c.write == MiddleWrite ? cleanWrites / 2 + 1
                                 : c.write == LastWrite   ? cleanWrites
                                                          : 0;
    fileStepFaults.syncError = c.syncError;
    fileStepFaults.closeError = c.closeError;
    fileStepFaults.replaceError = c.replaceError;
    const std::string failure = exportFailure(target, failingOperations, c.makeDevice);

    EXPECT_EQ(failure, "The file \"" + target.toStdString() +
                           "\" could not be written: " + std::strerror(c.reason));
    EXPECT_EQ(contents(QStringLiteral("party.dbz")), QByteArray("earlier"));
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
    // The user's settings are back: values and locks.
    const DzElement *resolution = dzScene->getNode(0)->getObject()->getResolutionElement();
    const auto *lod = qobject_cast<DzIntProperty *>(resolution->findProperty("lodlevel"));
    const auto *subd = qobject_cast<DzIntProperty *>(resolution->findProperty("SubDIALevel"));
    ASSERT_TRUE(lod && subd);
    EXPECT_EQ(lod->getValue(), 1);
    EXPECT_TRUE(lod->isLocked());
    EXPECT_EQ(subd->getValue(), 2);
    EXPECT_FALSE(subd->isLocked());
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, WriteFailure,
    ::testing::Values(
        WriteFailureCase{"firstWrite", makeHostGzipDevice, FirstWrite, 0, 0, 0, ENOSPC},
        WriteFailureCase{"middleWrite", makeHostGzipDevice, MiddleWrite, 0, 0, 0, ENOSPC},
        WriteFailureCase{"lastBufferedBytes", makeHostGzipDevice, LastWrite, 0, 0, 0, ENOSPC},
        WriteFailureCase{"sync", makeHostGzipDevice, NoWrite, EIO, 0, 0, EIO},
        WriteFailureCase{"close", makeHostGzipDevice, NoWrite, 0, EDQUOT, 0, EDQUOT},
        WriteFailureCase{"move", makeHostGzipDevice, NoWrite, 0, 0, EXDEV, EXDEV},
        WriteFailureCase{"hostDeviceClosesBeneathThenAWriteFails", makeClosingBeneathDevice,
                         LastWrite, 0, 0, 0, ENOSPC},
        WriteFailureCase{"silentHostDeviceFirstWrite", makeSilentDevice, FirstWrite, 0, 0, 0,
                         ENOSPC},
        WriteFailureCase{"silentHostDeviceLastBufferedBytes", makeSilentDevice, LastWrite, 0, 0, 0,
                         ENOSPC}),
    [](const ::testing::TestParamInfo<WriteFailureCase> &info) { return info.param.name; });

// The stream's last bytes, written when the host device is destroyed, still
// reach the file when that device closed the device beneath it first.
TEST_F(ExportCommand, AHostDeviceThatClosesTheDeviceBeneathStillGivesTheWholeDocument) {
    write(QStringLiteral("party.dbz"), "earlier");
    EXPECT_EQ(exportFailure(path(QStringLiteral("party.dbz")), platformfile::systemOperations(),
                            makeClosingBeneathDevice),
              "");
    EXPECT_EQ(gunzip(contents(QStringLiteral("party.dbz"))), emptyDocument);
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
}

// Run in a child that shares the folder: the disk takes no more than limit
// bytes in a file. The parent gets the child's failure text.
std::string failureUnderFileSizeLimit(const QString &target, rlim_t limit) {
    int channel[2];
    if (pipe(channel) != 0)
        return "no pipe";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit fileSize{limit, limit};
        setrlimit(RLIMIT_FSIZE, &fileSize);
        std::string failure = "exported";
        try {
            exportToFile(target);
        } catch (...) {
            failure = failureMessage(std::current_exception()).toStdString();
        }
        const ssize_t written = ::write(channel[1], failure.data(), failure.size());
        _exit(written == ssize_t(failure.size()) ? 0 : 1);
    }
    close(channel[1]);
    std::string failure;
    char buffer[512];
    ssize_t got;
    while ((got = read(channel[0], buffer, sizeof buffer)) > 0)
        failure.append(buffer, std::size_t(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child failed: " + failure;
    return failure;
}

TEST_F(ExportCommand, AFullDiskKeepsTheEarlierFile) {
    addLargeMesh(20000);
    const QString target = path(QStringLiteral("party.dbz"));
    ASSERT_EQ(exportFailure(target), "");
    const qint64 documentSize = contents(QStringLiteral("party.dbz")).size();
    ASSERT_GT(documentSize, 3 * 0x10000) << "several writes to the file";
    const std::string tooLarge =
        "The file \"" + target.toStdString() + "\" could not be written: " + std::strerror(EFBIG);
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
        EXPECT_EQ(failureUnderFileSizeLimit(target, c.limit), tooLarge);
        EXPECT_EQ(contents(QStringLiteral("party.dbz")), QByteArray("earlier"));
        EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"}));
    }
    // With room for all of it, the child's export succeeds.
    EXPECT_EQ(failureUnderFileSizeLimit(target, rlim_t(documentSize)), "exported");
    EXPECT_EQ(contents(QStringLiteral("party.dbz")).size(), documentSize);
}

TEST_F(ExportCommand, ATargetThatIsNotARegularFileIsRefusedUntouched) {
    ASSERT_EQ(mkfifo(path(QStringLiteral("fifo.dbz")).toLocal8Bit().constData(), 0600), 0);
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
    ASSERT_EQ(lstat(path(QStringLiteral("fifo.dbz")).toLocal8Bit().constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    ASSERT_EQ(lstat(path(QStringLiteral("null.dbz")).toLocal8Bit().constData(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
}

TEST_F(ExportCommand, ASymlinkedTargetReplacesTheFileItLeadsToAndKeepsItsMode) {
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("real")));
    write(QStringLiteral("real/party.dbz"), "earlier");
    const QByteArray realFile = path(QStringLiteral("real/party.dbz")).toLocal8Bit();
    ASSERT_EQ(chmod(realFile.constData(), 0640), 0);
    ASSERT_EQ(symlink("real/party.dbz", path(QStringLiteral("link.dbz")).toLocal8Bit().constData()),
              0);
    EXPECT_EQ(exportFailure(path(QStringLiteral("link.dbz"))), "");
    struct stat status;
    ASSERT_EQ(lstat(path(QStringLiteral("link.dbz")).toLocal8Bit().constData(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link stays";
    EXPECT_EQ(gunzip(contents(QStringLiteral("real/party.dbz"))), emptyDocument);
    ASSERT_EQ(stat(realFile.constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(filesInFolder(), QStringList({"link.dbz", "real"}));
    EXPECT_EQ(QDir(path(QStringLiteral("real")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList({"party.dbz"}));
}

TEST_F(ExportCommand, ANewTargetGetsTheUsualModeForANewFile) {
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

} // namespace
