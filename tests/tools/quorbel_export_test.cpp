// quorbel-export end to end: the built program exports the examples and the
// built-in sample, reports a failed export as the critical box would, refuses
// bad scene files and arguments, and checks documents.
#include "documentchecker.h"
#include "interruption.h"
#include "plugin/exportcommand.h"
#include "scenes/gridscene.h"
#include "scenes/scenefile.h"
#include "support/documents.h"
#include "support/gzip.h"
#include "support/qstringprint.h"
#include "tools/gunzip.h"

#include "dzapp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Runs the built program in child processes and compares its exit code, its two outputs and the
// files it leaves with exact expectations. run covers the plain cases through QProcess;
// startProgram forks by hand where a test needs closed streams, resource limits, raw argument
// bytes or a signal, and waitForProgram then collects the result from files. The documents are
// judged by checkDocumentFile or unpacked with gunzipFile, and some tests export in this process
// too, to compare with the tool. In these tests 0 stands for success, 1 for an export, check or
// output that failed, and 2 for refused arguments or scene files.
const QString program = QStringLiteral(QUORBEL_EXPORT_PATH);
const QString examples = QStringLiteral(QUORBEL_EXAMPLES_DIR);

struct ProgramRun {
    // Stays -1 for a program that did not exit by itself, a value that none of the expected codes
    // equals.
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the program, waits for its end and decodes both outputs as UTF-8. Without a working
// directory the child runs in this process's own, so tests that use relative names have to pass
// one.
ProgramRun run(const QStringList &arguments, const QString &workingDirectory = QString()) {
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    // -1 sets no time limit. QProcess goes on reading both pipes while it waits, so a long output
    // can't block the child.
    process.waitForFinished(-1);
    ProgramRun result;
    // After a crash the exit code has no meaning, so it is replaced by -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    // The marker keeps a file that can't be opened apart from an empty one. Two such files compare
    // equal, though, so a test that compares two reads has to know that one of them exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The assertion ends just this function, not the test that called it; the SetUp methods that need
// the file ask HasFatalFailure afterwards. The file is closed when the function returns, so a
// program started next sees the whole content.
void writeFile(const QString &path, const QByteArray &content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// "File "PATH" saved in N seconds.", whatever N is.
QRegularExpression savedLine(const QString &path) {
    // The path is escaped because its dots would otherwise match any character. The pattern takes
    // one whole line without its newline, so callers cut the first line out of the output.
    return QRegularExpression(QStringLiteral("^File \"%1\" saved in \\d+ seconds\\.$")
                                  .arg(QRegularExpression::escape(path)));
}

class QuorbelExportTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return dir.filePath(name); }

    // A new folder for each test, as the framework builds a new fixture object every time; its
    // destructor removes the folder with what the test left in it.
    QTemporaryDir dir;
};

struct ExampleCase {
    // Becomes the end of the test's name, where letters, digits and underscores are allowed; hence
    // ObjMesh for obj-mesh.json.
    const char *name;
    const char *file;
};

// Found by the test framework through the argument's namespace. Without it a failure would print
// the bytes of the struct, which are mere pointers.
void PrintTo(const ExampleCase &value, std::ostream *out) {
    *out << value.name;
}

// Joined with WithParamInterface and not TestWithParam, which would bring in a second
// ::testing::Test base beside that of QuorbelExportTest.
class QuorbelExportExampleTest : public QuorbelExportTest,
                                 public ::testing::WithParamInterface<ExampleCase> {};

TEST_P(QuorbelExportExampleTest, TheExampleExportsToASoundDocument) {
    const QString out = path(QStringLiteral("out.dbz"));
    const ProgramRun result =
        run({examples + QLatin1Char('/') + QLatin1String(GetParam().file), out});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Standard error is a pipe here, so a successful export leaves it empty.
    EXPECT_EQ(result.err, QString());
    const QStringList lines = result.out.split(QLatin1Char('\n'));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(savedLine(out).match(lines[0]).hasMatch()) << lines[0].toStdString();
    // An empty fault means that the checker accepted the document; the entries are looked at as
    // well, so that a document with nothing in it does not pass.
    const DocumentCheck check = checkDocumentFile(out);
    EXPECT_EQ(check.fault, QString());
    EXPECT_FALSE(check.entries.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Examples, QuorbelExportExampleTest,
                         ::testing::Values(ExampleCase{"Sample", "sample.json"},
                                           ExampleCase{"Prop", "prop.json"},
                                           ExampleCase{"StrandHair", "strand-hair.json"},
                                           ExampleCase{"ObjMesh", "obj-mesh.json"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(QuorbelExportTest, ThePropExampleGivesItsDocumentAndSummary) {
    const QString out = path(QStringLiteral("stool.dbz"));
    const ProgramRun result = run({examples + QStringLiteral("/prop.json"), out});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();

    // The unpacked document, compared to the byte. The two styles of number lists, with and
    // without blanks after the commas, are both part of the format, and so is the comma that
    // closes the entry before the footer.
    const QByteArray expected = QByteArray(documentHeader) +
                                "    {\n"
                                "        \"name\": \"Stool\",\n"
                                "        \"center_point\": [0,0.25,0],\n"
                                "        \"end_point\": [0,0.5,0],\n"
                                "        \"material groups\": [\n"
                                "            \"Seat\"\n"
                                "        ],\n"
                                "        \"num verts\": 4,\n"
                                "        \"vertices\": [\n"
                                "            [-0.2, 0.5, -0.2],\n"
                                "            [0.2, 0.5, -0.2],\n"
                                "            [0.2, 0.5, 0.2],\n"
                                "            [-0.2, 0.5, 0.2]\n"
                                "        ]\n"
                                "    },\n" +
                                documentFooter;
    EXPECT_EQ(gunzipFile(out), expected);

    QStringList lines = result.out.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 1);
    // Taken out of the list, so that the lines left can be compared as a whole.
    EXPECT_TRUE(savedLine(out).match(lines.takeFirst()).hasMatch());
    // The sizes are computed and not written down, because the compressed size depends on the
    // compression library. The empty string at the end stands for what follows the last newline.
    EXPECT_EQ(lines, QStringList({
                         "Entries written: 1",
                         "    \"Stool\": object; base resolution; base 4 vertices",
                         "Left out: nothing",
                         "High resolution: 0 vertices, 0 facets",
                         "Base resolution: 4 vertices, 0 facets (facets are written for strand "
                         "hair only)",
                         QStringLiteral("Size: %1 bytes (%2 bytes of text)")
                             .arg(QFileInfo(out).size())
                             .arg(expected.size()),
                         "",
                     }));
}

TEST_F(QuorbelExportTest, WithoutArgumentsTheBuiltInSampleGoesToSampleDbz) {
    // Run inside the temporary folder, since the default target is a relative name and would
    // otherwise land in the test's own directory.
    const ProgramRun result = run({}, dir.path());
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(
        savedLine(QStringLiteral("sample.dbz")).match(result.out.section('\n', 0, 0)).hasMatch())
        << result.out.toStdString();

    const DocumentCheck check = checkDocumentFile(path(QStringLiteral("sample.dbz")));
    ASSERT_EQ(check.fault, QString());
    // The counts can be checked by hand: a closed box of quads has two more vertices than facets,
    // so 6 facets give 8 vertices and 96 give 98. The UVs number more, 150, because the six
    // rectangles don't share their borders.
    QStringList lines;
    for (const CheckedEntry &entry : check.entries)
        lines << describeEntry(entry);
    // The figure's body is a box of six quads with a UV rectangle each, two
    // subdivision levels: 96 facets, 98 vertices, 6 times 5 by 5 UVs. The
    // geometry shell is skipped.
    EXPECT_EQ(lines, QStringList({
                         "\"Genesis\": figure; high resolution (lod 1, subd level 2); hd 98 "
                         "vertices, 96 facets, 150 UVs; base 8 vertices; 4 bones",
                         "\"Ponytail\": strand hair; base resolution; base 6 vertices, 2 facets; "
                         "3 properties",
                         "\"Table\": object; base resolution; base 8 vertices",
                     }));
}

TEST_F(QuorbelExportTest, TheBuiltInSampleIsTheSampleSceneFile) {
    ASSERT_EQ(run({}, dir.path()).exitCode, 0);
    const QString fromFile = path(QStringLiteral("from-file.dbz"));
    ASSERT_EQ(run({examples + QStringLiteral("/sample.json"), fromFile}).exitCode, 0);
    // The unpacked texts are compared, so the test doesn't depend on how the two were compressed.
    EXPECT_EQ(gunzipFile(path(QStringLiteral("sample.dbz"))), gunzipFile(fromFile));
}

TEST_F(QuorbelExportTest, TheTargetFollowsTheExportCommandsRules) {
    // The extension asked for is replaced: party.duf is written as party.dbz, and the saved line
    // names the file really made.
    const ProgramRun result =
        run({examples + QStringLiteral("/prop.json"), path(QStringLiteral("party.duf"))});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(savedLine(path(QStringLiteral("party.dbz")))
                    .match(result.out.section('\n', 0, 0))
                    .hasMatch())
        << result.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("party.dbz"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("party.duf"))));
}

TEST_F(QuorbelExportTest, AnEarlierFileIsReplaced) {
    const QString out = path(QStringLiteral("stool.dbz"));
    // This text is not a gzip stream, so a document that passes the check afterwards must be the
    // new one.
    writeFile(out, "earlier");
    ASSERT_EQ(run({examples + QStringLiteral("/prop.json"), out}).exitCode, 0);
    EXPECT_EQ(checkDocumentFile(out).fault, QString());
}

struct FailureCase {
    const char *name;
    // The scene file's whole text, written into the test's folder before the run.
    const char *scene;
    // The whole of standard error but for its newline.
    const char *message;
};

void PrintTo(const FailureCase &value, std::ostream *out) {
    *out << value.name;
}

class QuorbelExportFailureTest : public QuorbelExportTest,
                                 public ::testing::WithParamInterface<FailureCase> {};

TEST_P(QuorbelExportFailureTest, AFailedExportSaysWhyAndKeepsTheEarlierFile) {
    const QString scene = path(QStringLiteral("scene.json"));
    const QString out = path(QStringLiteral("out.dbz"));
    writeFile(scene, GetParam().scene);
    writeFile(out, "earlier");
    const ProgramRun result = run({scene, out});
    EXPECT_EQ(result.exitCode, 1);
    // Compared to the byte, so the spelling in the table has to stay that of the program.
    EXPECT_EQ(result.err, QString::fromUtf8(GetParam().message) + QLatin1Char('\n'));
    EXPECT_EQ(result.out, QString());
    EXPECT_EQ(readFile(out), QByteArray("earlier"));
    // Hidden files are listed too, because the new file is built beside the target under a name
    // that starts with a dot; one left behind by the failure would show here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"out.dbz", "scene.json"}));
}

// One triangle in one material group. It is a macro because adjacent string literals can be joined
// to a macro's literal but not to a variable.
#define MESH                                                                                       \
    R"({"vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "materialGroups": ["A"], "faces": [{"vertices": [0, 1, 2]}]})"

INSTANTIATE_TEST_SUITE_P(
    Failures, QuorbelExportFailureTest,
    ::testing::Values(
        FailureCase{"UnsupportedProperty",
                    R"({"nodes": [{"kind": "strandHair", "name": "Hair",
                        "properties": [{"name": "Style", "type": "string", "value": "bob"}],
                        "object": {"resolution": {"lodlevel": {"value": 0}, "SubDIALevel": {"value": 0}}, "mesh": )" MESH
                    "}}]}",
                    "unsupported property type"},
        FailureCase{
            "NotAFacetMesh",
            R"({"nodes": [{"name": "Cloud", "object": {"resolution": {"lodlevel": {"value": 0}, "SubDIALevel": {"value": 0}},
                        "mesh": {"type": "vertex", "vertices": [[0, 0, 0]]}}}]})",
            "couldn't get facetmesh"},
        FailureCase{
            "NoCachedGeometry",
            R"({"nodes": [{"name": "Empty", "object": {"resolution": {"lodlevel": {"value": 0}, "SubDIALevel": {"value": 0}}}}]})",
            "couldn't get cahced geometry"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(QuorbelExportTest, AnUnwritableTargetGivesTheCriticalBoxText) {
    const QString scene = examples + QStringLiteral("/prop.json");
    const QString out = path(QStringLiteral("no-such-folder/out.dbz"));

    // What the export command's critical box shows for the same export.
    QString boxText;
    {
        // The host lives in this block alone, so the in-process export is over and its scene gone
        // before the program is started.
        DzApp host;
        openSceneFile(scene);
        try {
            exportToFile(out);
        } catch (...) {
            // std::current_exception gives the exception while the handler is running, so the text
            // has to be made here.
            boxText = failureMessage(std::current_exception());
        }
    }
    // Were the export to succeed, the text would stay empty and the comparison below would be with
    // a bare newline.
    ASSERT_FALSE(boxText.isEmpty());

    const ProgramRun result = run({scene, out});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, boxText + QLatin1Char('\n'));
    EXPECT_EQ(result.out, QString());
}

TEST_F(QuorbelExportTest, ARefusedSceneFileExitsWithTwoAndExportsNothing) {
    const QString scene = path(QStringLiteral("scene.json"));
    writeFile(scene, R"({"nodes": [{"name": "A", "colour": "red"}]})");
    const ProgramRun result = run({scene, path(QStringLiteral("out.dbz"))});
    EXPECT_EQ(result.exitCode, 2);
    // The message leads with the file and the place in it, here the first node, and quotes the
    // key.
    EXPECT_EQ(result.err, scene + QStringLiteral(": nodes[0]: unknown key \"colour\"\n"));
    EXPECT_EQ(result.out, QString());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out.dbz"))));
}

TEST_F(QuorbelExportTest, AMissingSceneFileExitsWithTwo) {
    const QString scene = path(QStringLiteral("missing.json"));
    const ProgramRun result = run({scene, path(QStringLiteral("out.dbz"))});
    // A scene that can't be read is refused input and gives 2; a target that can't be written
    // gives 1, as in the test above for a missing folder.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, scene + QStringLiteral(": can't be read: No such file or directory\n"));
}

// What follows the one-line problem in usage errors, shared by the tests of options, job counts
// and raw arguments. The text that --help prints is a longer one and starts with a capital letter.
const char usageText[] = "usage: quorbel-export [SCENE.json [OUT.dbz]]\n"
                         "       quorbel-export --check FILE.dbz\n"
                         "options: --jobs N   deflate on N threads (default: all cores)\n"
                         "Try 'quorbel-export --help' for more.\n";

struct UsageCase {
    const char *name;
    // Without the program's own name.
    std::vector<const char *> arguments;
    const char *what; // the line before the usage
};

void PrintTo(const UsageCase &value, std::ostream *out) {
    *out << value.name;
}

class QuorbelExportUsageTest : public QuorbelExportTest,
                               public ::testing::WithParamInterface<UsageCase> {};

TEST_P(QuorbelExportUsageTest, AUsageErrorExitsWithTwo) {
    QStringList arguments;
    for (const char *argument : GetParam().arguments)
        arguments << QString::fromUtf8(argument);
    // The folder starts empty and the names in the table are relative, so a file written by
    // mistake would be made here.
    const ProgramRun result = run(arguments, dir.path());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, QStringLiteral("quorbel-export: ") + QString::fromUtf8(GetParam().what) +
                              QLatin1Char('\n') + QString::fromUtf8(usageText));
    EXPECT_EQ(result.out, QString());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// No scene.json exists in the folder, yet the cases that name it expect the usage problem as the
// sole complaint: the arguments are judged before a file is opened. The empty target comes with a
// scene that does exist, so that nothing but the target's name can be at fault.
INSTANTIATE_TEST_SUITE_P(
    Usage, QuorbelExportUsageTest,
    ::testing::Values(
        UsageCase{"ThreeArguments", {"scene.json", "out.dbz", "more"}, "too many arguments"},
        UsageCase{"UnknownOption", {"--frobnicate", "out.dbz"}, "unknown option \"--frobnicate\""},
        UsageCase{"UnknownOptionWithAValue", {"--level=3"}, "unknown option \"--level=3\""},
        UsageCase{"UnknownSingleDashOption", {"-x.json"}, "unknown option \"-x.json\""},
        UsageCase{"CheckWithoutFile", {"--check"}, "Missing value after '--check'."},
        UsageCase{"CheckWithAnEmptyFile", {"--check", ""}, "the file to check is empty"},
        UsageCase{"CheckAndAScene",
                  {"--check", "a.dbz", "scene.json"},
                  "--check takes one file and no scene"},
        UsageCase{"CheckGivenTwice",
                  {"--check", "a.dbz", "--check", "b.dbz"},
                  "--check is given more than once; check one file at a time"},
        UsageCase{"EmptyScene", {""}, "the scene file's name is empty"},
        // Not written as a hidden ".dbz".
        UsageCase{
            "EmptyTarget", {QUORBEL_EXAMPLES_DIR "/prop.json", ""}, "the target's name is empty"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(QuorbelExportTest, HelpDescribesTheCommandLine) {
    for (const QString &option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        const ProgramRun result = run({option});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err, QString());
        EXPECT_TRUE(result.out.startsWith(
            QStringLiteral("Usage: quorbel-export [options] [SCENE.json [OUT.dbz]]\n")))
            << result.out.toStdString();
        for (const char *part :
             {"--check <FILE>", "--version", "--times", "scene.json gives scene.dbz",
              "-- ends the options", "Exit codes: 0 done", "(130 SIGINT, 143 SIGTERM, 129 SIGHUP",
              "SIGKILL\nalone", "\n       quorbel-export [options] --check FILE.dbz\n",
              "More than the cores, or\n                  than the document's blocks of 512 "
              "KiB, is taken as that many."})
            EXPECT_TRUE(result.out.contains(QLatin1String(part))) << part;
    }
}

// The phases' lines of --times, with their seconds taken out.
QStringList phasesTimed(const QString &errorOutput) {
    // Static, so the pattern is compiled once. It wants exactly three decimals, as in "time: read
    // 0.012 s".
    static const QRegularExpression timeLine(QStringLiteral("^time: ([a-z]+) \\d+\\.\\d{3} s$"));
    QStringList phases;
    for (const QString &line : errorOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = timeLine.match(line);
        // A line of another form stays in the list with a mark instead of being skipped, so stray
        // output makes the comparison fail and shows up in its message.
        phases << (match.hasMatch() ? match.captured(1) : QStringLiteral("not a time: ") + line);
    }
    return phases;
}

TEST_F(QuorbelExportTest, TimesGivesEachPhaseALineAndChangesNothingElse) {
    const QString scene = path(QStringLiteral("grid.json"));
    writeFile(scene, gridSceneText(GridScene{}));
    const QString plain = path(QStringLiteral("plain.dbz"));
    const QString timed = path(QStringLiteral("timed.dbz"));
    // Both runs use the default job count, so even the compressed bytes can be compared below.
    const ProgramRun without = run({scene, plain});
    const ProgramRun with = run({QStringLiteral("--times"), scene, timed});
    ASSERT_EQ(without.exitCode, 0) << without.err.toStdString();
    ASSERT_EQ(with.exitCode, 0) << with.err.toStdString();

    EXPECT_EQ(without.err, QString());
    // The order is part of the expectation; the check comes last because the program checks the
    // document it has just written.
    EXPECT_EQ(phasesTimed(with.err), QStringList({"read", "subdivide", "write", "check"}))
        << with.err.toStdString();
    // The same document, and the same lines after the saved line, which names the target.
    EXPECT_EQ(readFile(timed), readFile(plain));
    EXPECT_TRUE(savedLine(timed).match(with.out.section(QLatin1Char('\n'), 0, 0)).hasMatch());
    // From the second line on no path is printed, so the summaries must agree although the targets
    // differ.
    EXPECT_EQ(with.out.section(QLatin1Char('\n'), 1), without.out.section(QLatin1Char('\n'), 1));
}

TEST_F(QuorbelExportTest, TimesGivesThePhasesThatRan) {
    const QString refused = path(QStringLiteral("refused.json"));
    writeFile(refused, R"({"nodes": [{"name": "A", "colour": "red"}]})");
    const ProgramRun refusal =
        run({QStringLiteral("--times"), refused, path(QStringLiteral("out.dbz"))});
    EXPECT_EQ(refusal.exitCode, 2);
    EXPECT_TRUE(refusal.err.startsWith(refused + QStringLiteral(": nodes[0]: unknown key "
                                                                "\"colour\"\n")))
        << refusal.err.toStdString();
    // The refusal itself is the first line and is cut off. Reading is timed even when it ends in a
    // refusal, and the phases after it leave no line.
    EXPECT_EQ(phasesTimed(refusal.err.section(QLatin1Char('\n'), 1)), QStringList({"read"}));

    const QString document = path(QStringLiteral("sample.dbz"));
    ASSERT_EQ(run({examples + QStringLiteral("/sample.json"), document}).exitCode, 0);
    const ProgramRun checked =
        run({QStringLiteral("--times"), QStringLiteral("--check"), document});
    EXPECT_EQ(checked.exitCode, 0) << checked.err.toStdString();
    // A check reads no scene and writes nothing, so one phase remains.
    EXPECT_EQ(phasesTimed(checked.err), QStringList({"check"}));
    // The times go to standard error, which leaves the listing on standard output as it is without
    // the option.
    EXPECT_EQ(checked.out, run({QStringLiteral("--check"), document}).out);
}

TEST_F(QuorbelExportTest, VersionPrintsTheVersion) {
    const ProgramRun result = run({QStringLiteral("--version")});
    EXPECT_EQ(result.exitCode, 0);
    // The name and three numbers, with the values left open so that a new version doesn't break
    // the test.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^quorbel-export \\d+\\.\\d+\\.\\d+\\n$"))
                    .match(result.out)
                    .hasMatch())
        << result.out.toStdString();
}

TEST_F(QuorbelExportTest, ASceneAloneIsExportedBesideIt) {
    // A json ending is replaced whatever its case, and a name without an ending gets one added:
    // all three lead to stool.dbz.
    for (const char *name : {"stool.json", "stool.JSON", "stool"}) {
        const QString scene = path(QString::fromLatin1(name));
        ASSERT_TRUE(QFile::copy(examples + QStringLiteral("/prop.json"), scene));
        const ProgramRun result = run({scene});
        EXPECT_EQ(result.exitCode, 0) << name << ": " << result.err.toStdString();
        EXPECT_TRUE(savedLine(path(QStringLiteral("stool.dbz")))
                        .match(result.out.section('\n', 0, 0))
                        .hasMatch())
            << result.out.toStdString();
        EXPECT_EQ(checkDocumentFile(path(QStringLiteral("stool.dbz"))).fault, QString());
        QStringList expected = {QString::fromLatin1(name), QStringLiteral("stool.dbz")};
        expected.sort();
        // Sorting by QDir::Name alone heeds case, as the sort of the expected list does:
        // stool.JSON comes before stool.dbz, but stool.json after it. The default order of QDir
        // ignores case and would not agree.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        // Both files go before the next round. QFile::copy doesn't overwrite, and a document left
        // over would hide an export that wrote nothing.
        QFile::remove(scene);
        QFile::remove(path(QStringLiteral("stool.dbz")));
    }
}

TEST_F(QuorbelExportTest, DoubleDashEndsTheOptions) {
    const QString scene = path(QStringLiteral("-x.json"));
    ASSERT_TRUE(QFile::copy(examples + QStringLiteral("/prop.json"), scene));
    // The names have to be relative, as an absolute path doesn't start with a dash. Without the
    // double dash -x.json is refused as an unknown option, which the usage cases show.
    const ProgramRun result = run(
        {QStringLiteral("--"), QStringLiteral("-x.json"), QStringLiteral("-out.dbz")}, dir.path());
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(checkDocumentFile(path(QStringLiteral("-out.dbz"))).fault, QString());
}

// The scene file is never overwritten by its own document, whichever path
// names it.
TEST_F(QuorbelExportTest, ATargetThatIsTheSceneFileIsRefused) {
    // A scene with the ending of a document, so that a target can be the very same file.
    const QString scene = path(QStringLiteral("x.dbz"));
    ASSERT_TRUE(QFile::copy(examples + QStringLiteral("/prop.json"), scene));
    const QByteArray content = readFile(scene);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    // A symbolic link, which following the path would reveal.
    ASSERT_TRUE(QFile::link(scene, path(QStringLiteral("link.dbz"))));
    // A hard link is a second name of equal standing: no comparison of resolved paths finds it,
    // just one of the files' identities, such as device and inode.
    ASSERT_EQ(::link(QFile::encodeName(scene).constData(),
                     QFile::encodeName(path(QStringLiteral("hard.dbz"))).constData()),
              0);
    // The same file by its full path, through a folder and back, by two relative names, and by
    // both links. The sub folder must exist for the second to resolve, and the relative ones count
    // on the working directory given to run.
    const QStringList targets = {scene,
                                 path(QStringLiteral("sub/../x.dbz")),
                                 QStringLiteral("x.dbz"),
                                 QStringLiteral("./x.duf"),
                                 path(QStringLiteral("link.dbz")),
                                 path(QStringLiteral("hard.dbz"))};
    for (const QString &target : targets) {
        const ProgramRun result = run({scene, target}, dir.path());
        EXPECT_EQ(result.exitCode, 2) << target.toStdString();
        // The message names the target after its ending was replaced: ./x.duf was asked for,
        // ./x.dbz is reported.
        EXPECT_EQ(
            result.err,
            QStringLiteral("quorbel-export: the target %1 is the scene file itself\n")
                .arg(target.endsWith(QLatin1String(".duf")) ? QStringLiteral("./x.dbz") : target));
        EXPECT_EQ(result.out, QString());
        // Compared after each target, as a refusal that came too late would already have changed
        // the scene.
        EXPECT_EQ(readFile(scene), content);
    }
    // A scene alone named like its document.
    const ProgramRun alone = run({scene});
    // The target derived from x.dbz is x.dbz again, so the same rule has to hold when no target is
    // given.
    EXPECT_EQ(alone.exitCode, 2);
    EXPECT_EQ(readFile(scene), content);
}

TEST_F(QuorbelExportTest, CheckListsTheEntriesOfASoundDocument) {
    const QString out = path(QStringLiteral("stool.dbz"));
    ASSERT_EQ(run({examples + QStringLiteral("/prop.json"), out}).exitCode, 0);
    const ProgramRun result = run({QStringLiteral("--check"), out});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, QString());
    // The last line gives the path, the number of entries, the size on disk and the size unpacked;
    // both sizes are taken from the file itself.
    EXPECT_EQ(result.out, QStringLiteral("\"Stool\": object; base resolution; base 4 vertices\n"
                                         "%1: sound, entries: 1, %2 bytes (%3 bytes of text)\n")
                              .arg(out)
                              .arg(QFileInfo(out).size())
                              .arg(gunzipFile(out).size()));
}

TEST_F(QuorbelExportTest, CheckRefusesADamagedDocumentWithItsFault) {
    const QString out = path(QStringLiteral("stool.dbz"));
    ASSERT_EQ(run({examples + QStringLiteral("/prop.json"), out}).exitCode, 0);
    const QByteArray whole = readFile(out);
    const QString cut = path(QStringLiteral("cut.dbz"));
    // Half the file still has the whole gzip header, so the fault is the stream's early end and
    // not a wrong format.
    writeFile(cut, whole.left(whole.size() / 2));

    const ProgramRun result = run({QStringLiteral("--check"), cut});
    EXPECT_EQ(result.exitCode, 1);
    // A damaged document gets no partial listing, even if entries could be read before the cut.
    EXPECT_EQ(result.out, QString());
    EXPECT_TRUE(result.err.startsWith(cut + QStringLiteral(": the compressed stream ends early")))
        << result.err.toStdString();
}

TEST_F(QuorbelExportTest, CheckOfAMissingFileIsAFault) {
    const QString missing = path(QStringLiteral("none.dbz"));
    const ProgramRun result = run({QStringLiteral("--check"), missing});
    // A missing document is a failed check and gives 1, unlike a missing scene, which gives 2.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, missing + QStringLiteral(": can't be read: No such file or directory\n"));
}

// The command line's side of the safe replacement: a target that is not a
// regular file is refused with the reason, and nothing is made beside it.
TEST_F(QuorbelExportTest, ATargetThatIsAFifoIsRefusedAndStaysAFifo) {
    const QString out = path(QStringLiteral("pipe.dbz"));
    // Nothing reads from this FIFO, so a program that simply opened it for writing would block,
    // and run would wait with it.
    ASSERT_EQ(mkfifo(QFile::encodeName(out).constData(), 0600), 0);
    const ProgramRun result = run({examples + QStringLiteral("/prop.json"), out});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, QString());
    EXPECT_EQ(result.err,
              QStringLiteral("The file \"%1\" could not be written: it is a FIFO, not a "
                             "regular file\n")
                  .arg(out));
    struct stat status;
    // lstat looks at the name itself and follows no link, so a replacement by a link would be
    // noticed too.
    ASSERT_EQ(lstat(QFile::encodeName(out).constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    // QDir::System is needed for a FIFO to be listed at all.
    EXPECT_EQ(QDir(dir.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList({"pipe.dbz"}));
}

TEST_F(QuorbelExportTest, DeepNestingIsRefusedAndNotACrash) {
    // Far deeper than a parser that recurses without a limit could be expected to go on the stack.
    const QByteArray deep(100000, '[');
    const QString tooDeep = QStringLiteral(
        "line 1, column %1: nesting is too deep: more than 64 levels of arrays and objects\n");
    const QString scene = path(QStringLiteral("deep.json"));
    const QString out = path(QStringLiteral("o.dbz"));
    for (const QByteArray &text :
         {deep, QByteArray(R"({"nodes": [{"name": "A", "label": )") + deep}) {
        writeFile(scene, text);
        const ProgramRun result = run({scene, out});
        EXPECT_EQ(result.exitCode, 2);
        // The column is that of the first bracket beyond 64 levels. For brackets alone it is the
        // 65th. The other text opens three levels in its first 34 characters, so its 62nd further
        // bracket is the one too many: 34 + 62 = 96.
        EXPECT_EQ(result.err,
                  scene + QStringLiteral(": ") + tooDeep.arg(text.startsWith('{') ? 96 : 65));
        EXPECT_FALSE(QFileInfo::exists(out));
    }

    const QString document = path(QStringLiteral("deep.dbz"));
    // The same limit applies to a document being checked, with the column counted in the unpacked
    // text; the exit code is that of a failed check.
    writeFile(document, gzip(QByteArray(200000, '[')));
    const ProgramRun check = run({QStringLiteral("--check"), document});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_EQ(check.err, document + QStringLiteral(": ") + tooDeep.arg(65));
}

// Names are printed as the document holds them, in the summary and in the
// listing of --check alike.
TEST_F(QuorbelExportTest, NamesArePrintedJsonEscaped) {
    const QString scene = path(QStringLiteral("names.json"));
    // In a raw string the backslashes reach the file as they stand, so the newline, the zero
    // character and the two letters are decoded by the JSON reader and not by the compiler.
    writeFile(scene, R"({"nodes": [
        {"name": "Say \"hi\"\nand\u0000go \u00e9\u20ac", "object": {
            "resolution": {"lodlevel": {"value": 0}, "SubDIALevel": {"value": 0}},
            "mesh": {"vertices": [[0, 0, 0]]}}}]})");
    const QString out = path(QStringLiteral("names.dbz"));
    const ProgramRun result = run({scene, out});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The newline and the zero character come out escaped, which keeps an entry on one line. The
    // accented letter is printed as itself, while the euro sign stays an escape: here that one is
    // written with two backslashes, the other with one.
    const QString line = QStringLiteral("\"Say \\\"hi\\\"\\nand\\u0000go \u00e9\\u20ac\": object; "
                                        "base resolution; base 1 vertex");
    // The third line of the summary, after the saved line and the number of entries; it is
    // indented there, and not in the listing of the check below.
    EXPECT_EQ(result.out.section(QLatin1Char('\n'), 2, 2), QStringLiteral("    ") + line);

    const ProgramRun check = run({QStringLiteral("--check"), out});
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_EQ(check.out.section(QLatin1Char('\n'), 0, 0), line);
}

// The host lets an element hold two settings of one name, and the export
// writes both: the document is sound, with both.
TEST_F(QuorbelExportTest, TwoSettingsOfOneNameAreWrittenAndSound) {
    const QString scene = path(QStringLiteral("twice.json"));
    writeFile(scene,
              R"({"nodes":[{"name":"H","kind":"strandHair","properties":[)"
              R"({"name":"f","type":"float","value":1},{"name":"f","type":"float","value":2}],)"
              R"("object":{"resolution":{"lodlevel":{"value":0},"SubDIALevel":{"value":0}},)"
              R"("mesh":{"vertices":[[0,0,0]]}}}]})");
    const QString out = path(QStringLiteral("twice.dbz"));
    const ProgramRun result = run({scene, out});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.err, QString());
    // Both settings are counted, not one for the shared name.
    EXPECT_TRUE(result.out.contains(
        QStringLiteral("    \"H\": strand hair; base resolution; base 1 vertex, 0 facets; 2 "
                       "properties\n")))
        << result.out.toStdString();
    EXPECT_EQ(checkDocumentFile(out).fault, QString());
    // Both lines in the order of the scene, with no comma after the last.
    EXPECT_TRUE(gunzipFile(out).contains("              \"f\": 1,\n              \"f\": 2\n"));
}

TEST_F(QuorbelExportTest, TheSummarySaysWhatWasLeftOutAndWhy) {
    const QString scene = path(QStringLiteral("left-out.json"));
    // Kept has a resolution and is written. The two loose nodes lack one and are left out, one
    // with a mesh and one with null. The shell is left out for its kind. Bare is a figure, so its
    // entry is written without its mesh. Group has no object, and the summary doesn't mention it.
    writeFile(scene, R"({"nodes": [
        {"name": "Kept", "object": {"resolution": {"lodlevel": {"value": 0}, "SubDIALevel": {"value": 0}},
            "mesh": {"vertices": [[0, 0, 0]]}}},
        {"name": "Loose", "object": {"mesh": {"vertices": [[0, 0, 0]]}}},
        {"name": "Loose too", "object": {"mesh": null}},
        {"kind": "geometryShell", "name": "Shell", "object": {
            "resolution": {"lodlevel": {"value": 0}, "SubDIALevel": {"value": 0}},
            "mesh": {"vertices": [[0, 0, 0]]}}},
        {"kind": "figure", "name": "Bare", "object": {"mesh": {"vertices": [[0, 0, 0]]}}},
        {"name": "Group"}]})");
    const QString out = path(QStringLiteral("left-out.dbz"));
    const ProgramRun result = run({scene, out});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    QStringList lines = result.out.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(
        lines.mid(1, 4),
        QStringList({"Entries written: 2", "    \"Kept\": object; base resolution; base 1 vertex",
                     "    \"Bare\": figure; no geometry; 0 bones",
                     "Left out: 1 geometry shell, 2 nodes without a resolution element, the "
                     "mesh of 1 figure without a resolution element"}));
    // One of a thing in the singular.
    ASSERT_GE(lines.size(), 7);
    // Kept's single vertex is all that is counted, as Bare's mesh was left out.
    EXPECT_EQ(
        lines.mid(5, 2),
        QStringList({"High resolution: 0 vertices, 0 facets",
                     "Base resolution: 1 vertex, 0 facets (facets are written for strand hair "
                     "only)"}));
}

class QuorbelExportJobsTest : public QuorbelExportTest {
protected:
    void SetUp() override {
        writeFile(scene, gridSceneText({24, 2}));
        // A failure inside writeFile returns from writeFile only; asserting here ends SetUp as
        // well, and the test body is then not run without a scene.
        ASSERT_FALSE(HasFatalFailure());
    }
    // The scene lives apart from the targets, so a folder of targets can be
    // checked for files left behind.
    QTemporaryDir sceneDir;
    // Members are initialized in the order they are declared, so sceneDir has to stay above this
    // line.
    const QString scene = sceneDir.filePath(QStringLiteral("grid.json"));
};

// Every job count compresses the same text (the blocks of the parallel
// device are 512 KiB, so the text of about 1.4 MB is cut into three), and the
// summary is the same but for the compressed size.
TEST_F(QuorbelExportJobsTest, TheTextIsTheSameForEveryJobCount) {
    // Filled by the first round, the one with a single job, and used as the measure for the
    // others.
    QByteArray firstText;
    QStringList firstSummary;
    for (const char *jobs : {"1", "2", "3", "8"}) {
        SCOPED_TRACE(jobs);
        const QString out = path(QStringLiteral("grid-%1.dbz").arg(QLatin1String(jobs)));
        const ProgramRun result = run({QStringLiteral("--jobs"), QLatin1String(jobs), scene, out});
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        const QByteArray text = gunzipFile(out);
        // Ensures that the text spans more than two blocks. With a smaller scene there would be
        // little to share out, and the comparison would prove nothing about several jobs.
        ASSERT_GT(text.size(), 2 * 512 * 1024);
        // The compressed size differs with the job count, so the summary
        // is compared without its "Size:" line.
        QStringList summary = result.out.split(QLatin1Char('\n')).mid(1);
        // The lookahead keeps the lines that don't begin with "Size: ".
        summary = summary.filter(QRegularExpression(QStringLiteral("^(?!Size: )")));
        if (firstText.isEmpty()) {
            firstText = text;
            firstSummary = summary;
            continue;
        }
        // A plain truth check, because a failed EXPECT_EQ would print both texts of over a million
        // bytes.
        EXPECT_TRUE(text == firstText);
        EXPECT_EQ(summary.join(QLatin1Char('\n')).toStdString(),
                  firstSummary.join(QLatin1Char('\n')).toStdString());
    }
    // Each of the 24 x 24 cells becomes 4 x 4 facets after two subdivisions: 576 x 16 = 9216. The
    // vertices form a grid of 97 x 97, as 24 x 4 + 1 = 97, which makes 9409.
    EXPECT_TRUE(
        firstSummary.contains(QStringLiteral("High resolution: 9409 vertices, 9216 facets")));
}

TEST_F(QuorbelExportJobsTest, WithOneJobTheBytesAreTheModules) {
    const QString fromModule = path(QStringLiteral("module.dbz"));
    {
        // As in the test of the unwritable target, the host is gone before the program runs.
        DzApp host;
        openSceneFile(scene);
        exportToFile(fromModule);
    }
    const QString fromTool = path(QStringLiteral("tool.dbz"));
    // The compressed bytes depend on the job count, so the comparison with the export in this
    // process needs exactly one job.
    const ProgramRun result = run({QStringLiteral("--jobs=1"), scene, fromTool});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QByteArray expected = readFile(fromModule);
    // Shows that the file was really read: the marker that readFile gives for a missing file is
    // far shorter, and two missing files would otherwise count as equal.
    ASSERT_GT(expected.size(), 100000);
    EXPECT_TRUE(readFile(fromTool) == expected);
}

// How a child runs the program: standard output and error go to files in
// outputDir unless closed; standard input is /dev/null unless closed.
struct ChildSetup {
    bool closeStandardInput = false;
    bool closeStandardOutput = false;
    bool closeStandardError = false;
    // With a file size limit, SIGXFSZ is ignored unless the program is to
    // meet it as it is.
    rlim_t fileSizeLimit = RLIM_INFINITY;
    bool ignoreFileSizeSignal = true;
    rlim_t addressSpaceLimit = RLIM_INFINITY; // memory beyond it can't be had
    const char *standardOutput = nullptr;     // a file for standard output, not a captured one
    // Standard output or error a pipe whose reader has gone, SIGPIPE as the
    // shell leaves it.
    bool outputReaderGone = false;
    bool errorReaderGone = false;
    QString workingDirectory; // the child's, if not this process's
    // Limits the root user is not held to: with a user id, the child runs
    // as that user (when started by root) before they are set.
    uid_t user = 0;
    rlim_t processLimit = RLIM_INFINITY; // threads of the user, all processes'
    rlim_t stackLimit = RLIM_INFINITY;   // also each new thread's stack
    rlim_t descriptorLimit = RLIM_INFINITY;
    // "NAME=value" entries added to the child's environment.
    std::vector<QByteArray> environment;
};

// Names the captured files for both sides: the child that opens them and waitForProgram, which
// reads them. The result is bytes, as open() takes them.
QByteArray outputPath(const QString &outputDir, const char *name) {
    return QFile::encodeName(outputDir + QLatin1Char('/') + QLatin1String(name));
}

// The build folder may be one only its owner can enter (a clone in a home
// folder), where another user can't start the program: a child that runs as
// another user gets a copy of the program and the build's shared libraries in
// a folder anyone may read, made once.
struct ProgramForAnyUser {
    QTemporaryDir folder;
    QString program;

    ProgramForAnyUser() {
        const QDir libraries(QFileInfo(::program).absolutePath() + QLatin1String("/../lib"));
        QFile::copy(::program, folder.filePath(QStringLiteral("quorbel-export")));
        for (const QString &library :
             libraries.entryList({QStringLiteral("*.so"), QStringLiteral("*.so.*")}, QDir::Files))
            QFile::copy(libraries.filePath(library), folder.filePath(library));
        chmod(QFile::encodeName(folder.path()).constData(), 0755);
        program = folder.filePath(QStringLiteral("quorbel-export"));
    }
};

const ProgramForAnyUser &programForAnyUser() {
    static const ProgramForAnyUser copy;
    return copy;
}

// The program started with its arguments' bytes, as a shell passes them.
pid_t startProgram(const std::vector<QByteArray> &arguments, const QString &outputDir,
                   const ChildSetup &givenSetup = ChildSetup()) {
    ChildSetup setup = givenSetup;
#if defined(__SANITIZE_ADDRESS__)
    if (setup.processLimit != RLIM_INFINITY) {
        // The leak check at the end needs a thread of its own, which the
        // limit refuses; the memory errors are still caught.
        const QByteArray options = qgetenv("ASAN_OPTIONS");
        setup.environment.push_back("ASAN_OPTIONS=" + options + ":detect_leaks=0");
    }
#endif
    QString programToRun = program;
    if (setup.user != 0 && geteuid() == 0) {
        programToRun = programForAnyUser().program;
        setup.environment.push_back("LD_LIBRARY_PATH=" +
                                    QFile::encodeName(programForAnyUser().folder.path()));
    }
    const QByteArray outPath = setup.standardOutput ? QByteArray(setup.standardOutput)
                                                    : outputPath(outputDir, "stdout.txt");
    const QByteArray errPath = outputPath(outputDir, "stderr.txt");
    const QByteArray workingDirectory = QFile::encodeName(setup.workingDirectory);
    std::vector<QByteArray> encoded{QFile::encodeName(programToRun)};
    encoded.insert(encoded.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The environment made before the fork: the child only calls exec.
    std::vector<QByteArray> environment;
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray name = QByteArray(*entry).split('=').value(0) + '=';
        const bool replaced =
            std::any_of(setup.environment.begin(), setup.environment.end(),
                        [&name](const QByteArray &added) { return added.startsWith(name); });
        if (!replaced)
            environment.push_back(*entry);
    }
    environment.insert(environment.end(), setup.environment.begin(), setup.environment.end());
    std::vector<char *> envp;
    for (QByteArray &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        close(in);
        close(out);
        close(err);
        if (setup.closeStandardInput)
            close(0);
        if (setup.closeStandardOutput)
            close(1);
        if (setup.closeStandardError)
            close(2);
        for (int descriptor : {1, 2}) {
            int ends[2];
            if ((descriptor == 1 ? setup.outputReaderGone : setup.errorReaderGone) &&
                pipe(ends) == 0) {
                close(ends[0]);
                dup2(ends[1], descriptor);
                close(ends[1]);
            }
        }
        std::signal(SIGPIPE, SIG_DFL);
        std::signal(SIGXFSZ, setup.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
        for (int signal : interruption::endingSignals())
            std::signal(signal, SIG_DFL);
        for (int signal : interruption::faultSignals())
            std::signal(signal, SIG_DFL);
        const rlimit fileSize{setup.fileSizeLimit, setup.fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &fileSize);
        const rlimit addressSpace{setup.addressSpaceLimit, setup.addressSpaceLimit};
        setrlimit(RLIMIT_AS, &addressSpace);
        if (setup.user != 0 && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(gid_t(setup.user)) != 0 ||
             setuid(setup.user) != 0))
            _exit(125);
        const rlimit processes{setup.processLimit, setup.processLimit};
        if (setup.processLimit != RLIM_INFINITY)
            setrlimit(RLIMIT_NPROC, &processes);
        const rlimit stack{setup.stackLimit, setup.stackLimit};
        if (setup.stackLimit != RLIM_INFINITY)
            setrlimit(RLIMIT_STACK, &stack);
        const rlimit descriptors{setup.descriptorLimit, setup.descriptorLimit};
        if (setup.descriptorLimit != RLIM_INFINITY) {
            // Only the standard streams, whatever this process has open.
            for (int descriptor = 3; descriptor < 1024; ++descriptor)
                close(descriptor);
            setrlimit(RLIMIT_NOFILE, &descriptors);
        }
        if (!workingDirectory.isEmpty() && chdir(workingDirectory.constData()) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return child;
}

// For arguments that are ordinary text: they are encoded as UTF-8 and handed to the overload
// above. Bytes that form no valid text need that one directly.
pid_t startProgram(const QStringList &arguments, const QString &outputDir,
                   const ChildSetup &setup = ChildSetup()) {
    std::vector<QByteArray> encoded;
    for (const QString &argument : arguments)
        encoded.push_back(argument.toUtf8());
    return startProgram(encoded, outputDir, setup);
}

// Waits for the child; a program ended by a signal gets exit code -1 and the
// signal in endingSignal.
ProgramRun waitForProgram(pid_t child, const QString &outputDir, int *endingSignal = nullptr) {
    ProgramRun result;
    int status = 0;
    // The condition skips a failed fork. waitpid blocks until the child has ended, so both files
    // are complete when they are read below.
    if (child > 0 && waitpid(child, &status, 0) == child) {
        if (WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        // 0 says that the program exited by itself. A caller that cares has to pass the pointer,
        // as the exit code alone shows just that something else happened.
        if (endingSignal)
            *endingSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    // Decoded back to text because readFile takes a QString.
    const QString outPath = QFile::decodeName(outputPath(outputDir, "stdout.txt"));
    const QString errPath = QFile::decodeName(outputPath(outputDir, "stderr.txt"));
    result.out = QString::fromUtf8(readFile(outPath));
    result.err = QString::fromUtf8(readFile(errPath));
    // Removed after reading, so that outputDir can serve another run without old output being
    // taken for new.
    QFile::remove(outPath);
    QFile::remove(errPath);
    return result;
}

// The program run from its arguments' bytes in a child set up so, to its end.
ProgramRun runForked(const std::vector<QByteArray> &arguments, const QString &outputDir,
                     const ChildSetup &setup = ChildSetup()) {
    ProgramRun result = waitForProgram(startProgram(arguments, outputDir, setup), outputDir);
    // No stdout.txt was made in this case, so the field holds the marker of a missing file.
    if (setup.standardOutput)
        result.out.clear(); // not captured
    return result;
}

// The program run with a limit on the size of the files it writes (a write
// beyond it fails with "File too large", the signal ignored); its output goes
// to files.
ProgramRun runWithFileSizeLimit(const QStringList &arguments, rlim_t limit,
                                const QString &outputDir) {
    ChildSetup setup;
    setup.fileSizeLimit = limit;
    return waitForProgram(startProgram(arguments, outputDir, setup), outputDir);
}

TEST_F(QuorbelExportJobsTest, AWriteErrorThroughTheParallelDeviceFailsCleanly) {
    const QString out = path(QStringLiteral("grid.dbz"));
    // A real document from a small scene stands at the target first, so the comparison at the end
    // shows that it was kept byte for byte.
    ASSERT_EQ(run({examples + QStringLiteral("/prop.json"), out}).exitCode, 0);
    const QByteArray earlier = readFile(out);
    // The captured outputs go to a folder of their own, because the target's folder is checked for
    // leftovers.
    QTemporaryDir outputDir;
    const ProgramRun result = runWithFileSizeLimit(
        {QStringLiteral("--jobs"), QStringLiteral("4"), scene, out}, 64 * 1024, outputDir.path());
    EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
    EXPECT_EQ(result.out, QString());
    // The reason is the system's text for a write beyond the limit, passed on from a compression
    // that runs on four threads.
    EXPECT_EQ(result.err,
              QStringLiteral("The file \"%1\" could not be written: File too large\n").arg(out));
    EXPECT_TRUE(readFile(out) == earlier);
    // The unfinished new file has to be gone; it would show as a hidden second entry.
    EXPECT_EQ(QDir(dir.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList({"grid.dbz"}));
}

struct JobsUsageCase {
    const char *name;
    std::vector<const char *> arguments;
    // The first line of the error, without the program's name; the usage text follows it.
    const char *problem;
};

void PrintTo(const JobsUsageCase &value, std::ostream *out) {
    *out << value.name;
}

class QuorbelExportJobsUsageTest : public QuorbelExportTest,
                                   public ::testing::WithParamInterface<JobsUsageCase> {};

TEST_P(QuorbelExportJobsUsageTest, ABadJobCountIsAUsageError) {
    QStringList arguments;
    for (const char *argument : GetParam().arguments)
        arguments << QString::fromUtf8(argument);
    const ProgramRun result = run(arguments, dir.path());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, QStringLiteral("quorbel-export: ") +
                              QString::fromUtf8(GetParam().problem) + QLatin1Char('\n') +
                              QString::fromUtf8(usageText));
    EXPECT_EQ(result.out, QString());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// -3 is read as the value of --jobs although it starts with a dash. The huge negative number fits
// no 64-bit integer and is still quoted digit for digit, so the sign has to be recognized before
// the size matters. In the case without a value, the scene and target given before it lead to no
// export.
INSTANTIATE_TEST_SUITE_P(
    JobsUsage, QuorbelExportJobsUsageTest,
    ::testing::Values(JobsUsageCase{"Zero",
                                    {"--jobs", "0"},
                                    "--jobs needs a whole number of at least 1, not \"0\""},
                      JobsUsageCase{"NotANumber",
                                    {"--jobs=many"},
                                    "--jobs needs a whole number of at least 1, not \"many\""},
                      JobsUsageCase{"Negative",
                                    {"--jobs", "-3", "scene.json", "out.dbz"},
                                    "--jobs needs a whole number of at least 1, not \"-3\""},
                      JobsUsageCase{"Missing",
                                    {"scene.json", "out.dbz", "--jobs"},
                                    "Missing value after '--jobs'."},
                      JobsUsageCase{"HugeButNegative",
                                    {"--jobs", "-99999999999999999999"},
                                    "--jobs needs a whole number of at least 1, not "
                                    "\"-99999999999999999999\""}),
    [](const auto &info) { return std::string(info.param.name); });

// More jobs than cores only cost memory (a thread and its buffers each): any
// larger count is taken as the cores, with no error, and gives the same text.
TEST_F(QuorbelExportJobsTest, MoreJobsThanCoresAreTakenAsTheCores) {
    // Made with a modest count, as a measure for the text of all the others.
    const QString reference = path(QStringLiteral("reference.dbz"));
    ASSERT_EQ(run({QStringLiteral("--jobs"), QStringLiteral("2"), scene, reference}).exitCode, 0);
    // The second number is beyond 64 bits and must count as large, not as malformed; the third
    // shows that a plus sign is accepted.
    for (const char *jobs : {"100000", "99999999999999999999", "+64"}) {
        SCOPED_TRACE(jobs);
        const QString out = path(QStringLiteral("many.dbz"));
        const ProgramRun result = run({QStringLiteral("--jobs"), QLatin1String(jobs), scene, out});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err, QString());
        EXPECT_EQ(checkDocumentFile(out).fault, QString());
        // The unpacked texts are compared, as the compressed bytes may differ with the number of
        // jobs.
        EXPECT_TRUE(gunzipFile(out) == gunzipFile(reference));
    }
}

struct RawArgumentCase {
    const char *name;
    // Bytes and not QString, since a QString holds text and could not carry a byte that is invalid
    // in UTF-8 to the program.
    std::vector<QByteArray> arguments;
    // Shows the offending byte as a backslash, an x and two hexadecimal digits, so the message
    // itself remains valid text.
    const char *what;
};

void PrintTo(const RawArgumentCase &value, std::ostream *out) {
    *out << value.name;
}

class QuorbelExportRawArgumentTest : public QuorbelExportTest,
                                     public ::testing::WithParamInterface<RawArgumentCase> {};

// A name whose bytes are not UTF-8 would be read as another name (with
// U+FFFD in place of the byte): it is refused, and no file is made or read
// by any other name.
TEST_P(QuorbelExportRawArgumentTest, ANameThatIsNotUtf8IsRefusedAsGiven) {
    QDir folder(dir.path());
    ASSERT_TRUE(folder.mkdir(QStringLiteral("out")));
    writeFile(path(QStringLiteral("scene.json")),
              readFile(examples + QStringLiteral("/prop.json")));
    // The scene under a Latin-1 name too, as another system would have written it.
    writeFile(QFile::decodeName(QFile::encodeName(dir.path()) + "/sc\xe9ne.json"),
              readFile(examples + QStringLiteral("/prop.json")));
    // Taken once the setup is complete, so the comparison after the run shows just what the
    // program added or removed.
    const QStringList before = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QTemporaryDir outputDir;
    ChildSetup start;
    start.workingDirectory = dir.path();
    // Forked by hand, because run takes its arguments as text and the raw bytes would be lost on
    // the way.
    const ProgramRun result = runForked(GetParam().arguments, outputDir.path(), start);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, QStringLiteral("quorbel-export: ") + QString::fromUtf8(GetParam().what) +
                              QLatin1Char('\n') + QString::fromUtf8(usageText));
    EXPECT_EQ(result.out, QString());
    // A target written under a replaced name would appear here or in the out folder, which is
    // looked at next.
    EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_TRUE(QDir(path(QStringLiteral("out"))).isEmpty());
}

// In CutUtf8 the byte c3 opens a two-byte character, but a dot follows where its second byte is
// due. When a case is added, the character after a hexadecimal escape must not be a hexadecimal
// digit itself, or the compiler reads it as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    NotUtf8, QuorbelExportRawArgumentTest,
    ::testing::Values(
        RawArgumentCase{"Target",
                        {"scene.json", "out/lat\xe9in.dbz"},
                        "the argument \"out/lat\\xe9in.dbz\" is not text in the system's "
                        "encoding (UTF-8 names only)"},
        RawArgumentCase{"Scene",
                        {"sc\xe9ne.json", "out/scene.dbz"},
                        "the argument \"sc\\xe9ne.json\" is not text in the system's encoding "
                        "(UTF-8 names only)"},
        RawArgumentCase{"CutUtf8",
                        {"scene.json", "out/caf\xc3.dbz"},
                        "the argument \"out/caf\\xc3.dbz\" is not text in the system's "
                        "encoding (UTF-8 names only)"},
        RawArgumentCase{"Checked",
                        {"--check", "sc\xe9ne.dbz"},
                        "the argument \"sc\\xe9ne.dbz\" is not text in the system's encoding "
                        "(UTF-8 names only)"}),
    [](const auto &info) { return std::string(info.param.name); });

// A name in UTF-8 is kept byte for byte.
TEST_F(QuorbelExportTest, AUtf8NameIsKeptAsGiven) {
    writeFile(path(QStringLiteral("scene.json")),
              readFile(examples + QStringLiteral("/prop.json")));
    QTemporaryDir outputDir;
    ChildSetup start;
    start.workingDirectory = dir.path();
    const ProgramRun result =
        runForked({"scene.json", "lat\xc3\xa9in.dbz"}, outputDir.path(), start);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    struct stat status;
    // Asks the system with the raw bytes, so that no conversion of names by Qt can hide a
    // difference.
    EXPECT_EQ(::stat((QFile::encodeName(dir.path()) + "/lat\xc3\xa9in.dbz").constData(), &status),
              0);
}

struct FullOutputCase {
    const char *name;
    std::vector<QByteArray> arguments;
    bool readerGone; // a pipe whose reader has gone, not a full device
};

void PrintTo(const FullOutputCase &value, std::ostream *out) {
    *out << value.name;
}

class QuorbelExportFullOutputTest : public QuorbelExportTest,
                                    public ::testing::WithParamInterface<FullOutputCase> {};

// Output that can't be written is a failure: standard output on a full device,
// or a pipe whose reader has gone (which must not end the program unheard).
TEST_P(QuorbelExportFullOutputTest, OutputThatCantBeWrittenIsExitOne) {
    writeFile(path(QStringLiteral("scene.json")),
              readFile(examples + QStringLiteral("/prop.json")));
    ASSERT_EQ(run({path(QStringLiteral("scene.json")), path(QStringLiteral("sound.dbz"))}).exitCode,
              0);
    QTemporaryDir outputDir;
    ChildSetup start;
    start.workingDirectory = dir.path();
    if (GetParam().readerGone)
        start.outputReaderGone = true;
    else
        start.standardOutput = "/dev/full";
    const ProgramRun result = runForked(GetParam().arguments, outputDir.path(), start);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(
        result.err,
        QStringLiteral("quorbel-export: standard output can't be written: %1\n")
            .arg(QLatin1String(GetParam().readerGone ? "Broken pipe" : "No space left on device")));
}

INSTANTIATE_TEST_SUITE_P(
    DevFull, QuorbelExportFullOutputTest,
    ::testing::Values(FullOutputCase{"Check", {"--check", "sound.dbz"}, false},
                      FullOutputCase{"Export", {"scene.json", "again.dbz"}, false},
                      FullOutputCase{"Help", {"--help"}, false},
                      FullOutputCase{"Version", {"--version"}, false},
                      FullOutputCase{"CheckIntoAGonePipe", {"--check", "sound.dbz"}, true},
                      FullOutputCase{"ExportIntoAGonePipe", {"scene.json", "again.dbz"}, true},
                      FullOutputCase{"HelpIntoAGonePipe", {"--help"}, true}),
    [](const auto &info) { return std::string(info.param.name); });

// A scene of copies of one grid node, each subdivided twice.
QByteArray gridsSceneText(int cells, int copies) {
    // gridSceneText gives a scene of one node; the node's text is cut out of it by the lengths of
    // the two pieces below, so these have to match its beginning and end exactly.
    const QByteArray one = gridSceneText({cells, 2});
    const QByteArray start = "{\"nodes\":[";
    const QByteArray end = "]}\n";
    const QByteArray node = one.mid(start.size(), one.size() - start.size() - end.size());
    QByteArray nodes = node;
    // Starts at 1 because the first copy is already there, which means that a count below 1 still
    // gives one node. The copies all bear the same name.
    for (int i = 1; i < copies; ++i)
        nodes += ',' + node;
    return start + nodes + end;
}

struct MemoryCase {
    const char *name;
    int cells;
    int copies;
    // In bytes, for everything the process maps and not merely for the meshes.
    rlim_t addressSpace;
    // 2 when the scene is refused because one mesh is too large for the memory, 1 when the memory
    // runs out later, during the export.
    int exitCode;
    // Put into a regular expression unescaped, so the brackets and dots in the table carry their
    // own backslashes.
    const char *message; // a pattern after the scene's path
};

void PrintTo(const MemoryCase &value, std::ostream *out) {
    *out << value.name;
}

class QuorbelExportMemoryTest : public QuorbelExportTest,
                                public ::testing::WithParamInterface<MemoryCase> {};

// The process held to less memory than the machine has (ulimit -v): the
// subdivision's memory check counts with the limit, and memory that runs out
// all the same is said so, with exit 1 and the earlier file kept.
TEST_P(QuorbelExportMemoryTest, MemoryThatRunsOutIsSaidSo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any such limit";
#endif
    const QString scene = path(QStringLiteral("grids.json"));
    writeFile(scene, gridsSceneText(GetParam().cells, GetParam().copies));
    const QString out = path(QStringLiteral("out.dbz"));
    // This run has no limit and leaves a real document, which the limited run must not touch.
    ASSERT_EQ(run({examples + QStringLiteral("/prop.json"), out}).exitCode, 0);
    const QByteArray earlier = readFile(out);
    QTemporaryDir outputDir;
    ChildSetup start;
    // With 300 MiB, or 314,572,800 bytes, a single mesh reckoned at 640,000 x 512 = 327,680,000 is
    // already too large and is refused. With 500 MiB, or 524,288,000, one such mesh passes but two
    // need more than there is, so the sixteen pass one by one and fail together.
    start.addressSpaceLimit = GetParam().addressSpace;
    const ProgramRun result =
        runForked({QFile::encodeName(scene), QFile::encodeName(out)}, outputDir.path(), start);
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(scene) +
                                   QString::fromUtf8(GetParam().message) + QStringLiteral("\n$"))
                    .match(result.err)
                    .hasMatch())
        << result.err.toStdString();
    // No saved line may appear for a document that was not put in place.
    EXPECT_EQ(result.out, QString());
    EXPECT_TRUE(readFile(out) == earlier);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"grids.json", "out.dbz"}));
}

// A document whose entry name is 128 MiB long is checked in memory that
// doesn't grow with the name: the check runs within 512 MiB of address space,
// and lists the name by its start and its length.
TEST_F(QuorbelExportTest, CheckKeepsALongNameToItsStart) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any such limit";
#endif
    // 134,217,728 characters, the number that the listing is expected to state.
    const int length = 128 << 20;
    // Built by hand, as no scene is needed for it: the header, one entry with the long name and no
    // geometry, and the closing dummy entry, which gets no line of its own in the expected start
    // of the listing.
    const QByteArray text = QByteArray(documentHeader) + "    {\n        \"name\": \"" +
                            QByteArray(length, 'A') +
                            "\",\n        \"center_point\": [0,0,0],\n        \"end_point\": "
                            "[0,0,0],\n        \"dummy\": 0\n    },\n    {\n        \"name\": "
                            "\"dummy\",\n        \"num verts\": 0\n    }\n    ]\n}\n";
    const QString file = path(QStringLiteral("long.dbz"));
    // A run of one letter compresses to a small fraction, so the file on disk is small and the
    // length shows just when it is unpacked.
    writeFile(file, gzip(text));
    QTemporaryDir outputDir;
    ChildSetup start;
    // In UTF-16 the name would take 256 MiB, so two copies of it would fill the whole limit.
    start.addressSpaceLimit = 512u << 20;
    const ProgramRun result =
        runForked({"--check", QFile::encodeName(file)}, outputDir.path(), start);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.err, QString());
    // The first 1024 characters, then the dots and the full length. The entry lists no vertices,
    // hence the missing base geometry.
    EXPECT_TRUE(result.out.startsWith(QLatin1Char('"') + QString(1024, QLatin1Char('A')) +
                                      QStringLiteral("\"... (134217728 characters): object; base "
                                                     "resolution; base geometry missing\n")))
        << result.out.left(2000).toStdString();
}

// A 200 x 200 grid subdivided twice makes 640,000 facets, reckoned at 512
// bytes each: 328 MB.
INSTANTIATE_TEST_SUITE_P(
    AddressSpace, QuorbelExportMemoryTest,
    ::testing::Values(
        MemoryCase{"OneMeshTooLargeForTheLimit", 200, 1, 300u << 20, 2,
                   ": nodes\\[0\\]\\.object\\.mesh: subdividing its 40000 facets 2 times gives "
                   "more facets than the memory holds"},
        MemoryCase{"MeshesThatFitOneByOneButNotTogether", 200, 16, 500u << 20, 1,
                   ": out of memory while subdividing \"Grid\""}),
    [](const auto &info) { return std::string(info.param.name); });

// Everything in a folder, hidden files too: a new file left behind shows.
QStringList everythingIn(const QString &folder) {
    // QDir::System adds what is neither a file nor a folder, such as a FIFO or a broken link.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// Two settings of one name in a strand-hair node: the export writes both.
const char repeatedSettingScene[] =
    R"({"nodes":[{"name":"H","kind":"strandHair","properties":[{"name":"f","type":"float","value":1},)"
    R"({"name":"f","type":"float","value":2}],"object":{"resolution":{"lodlevel":{"value":0},)"
    R"("SubDIALevel":{"value":0}},"mesh":{"vertices":[[0,0,0]]}}}]})";

// The tool's checks of what it wrote end before the new file replaces the
// target: a document that fails them never replaces the earlier file, and
// the saved line comes only once the document is in place. Whether this
// document passes the checker is the checker's; either way the tool is true
// to it.
TEST_F(QuorbelExportTest, ADocumentThatFailsItsCheckKeepsTheEarlierFile) {
    const QString scene = path(QStringLiteral("hair.json"));
    const QString out = path(QStringLiteral("keep.dbz"));
    writeFile(scene, repeatedSettingScene);
    writeFile(out, "earlier");
    const ProgramRun result = run({scene, out});
    // Both outcomes are accepted, but each with all that belongs to it: a failed check keeps the
    // earlier file and prints no saved line, a passed one has replaced the file with a document
    // that the checker accepts here as well.
    if (result.exitCode == 1) {
        EXPECT_TRUE(result.err.startsWith(out + QStringLiteral(": the document fails its check: ")))
            << result.err.toStdString();
        EXPECT_EQ(result.out, QString()) << "no saved line";
        EXPECT_EQ(readFile(out), QByteArray("earlier"));
    } else {
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_TRUE(savedLine(out).match(result.out.section('\n', 0, 0)).hasMatch());
        EXPECT_EQ(checkDocumentFile(out).fault, QString());
    }
    // Holds for both outcomes: the new file was either moved to the target or removed.
    EXPECT_EQ(everythingIn(dir.path()), QStringList({"hair.json", "keep.dbz"}));
}

// A name without a file part is refused before anything is read or written.
TEST_F(QuorbelExportTest, ATargetThatNamesAFolderIsRefused) {
    // An existing folder, so that "out" without a slash is recognized by what is on the disk and
    // not by its spelling.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("out")));
    for (const QString &target :
         {QStringLiteral("out/"), QStringLiteral("out"), QStringLiteral("."),
          QStringLiteral("out/.."), QStringLiteral("/")}) {
        SCOPED_TRACE(target.toStdString());
        const ProgramRun result =
            run({examples + QStringLiteral("/prop.json"), target}, dir.path());
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, QString());
        // The target is quoted as it was given: no ending is added to "out", so out.dbz is not
        // quietly written in its stead.
        EXPECT_EQ(result.err, QStringLiteral("The file \"%1\" could not be written: it names a "
                                             "folder, not a file\n")
                                  .arg(target));
        EXPECT_EQ(everythingIn(dir.path()), QStringList({"out"}));
        // The folder named must stay empty too, since a file could have been made inside it.
        EXPECT_EQ(everythingIn(path(QStringLiteral("out"))), QStringList());
    }
}

// Started with standard streams closed, the program never writes into its
// document: the new file can't take one of their descriptors. A progress line
// that can't be drawn (its reader gone) doesn't stop the export either.
struct ClosedStreamsCase {
    const char *name;
    bool input;
    bool output;
    bool error;
    bool errorReaderGone = false;
};

void PrintTo(const ClosedStreamsCase &value, std::ostream *out) {
    *out << value.name;
}

class QuorbelExportClosedStreamsTest : public QuorbelExportTest,
                                       public ::testing::WithParamInterface<ClosedStreamsCase> {};

TEST_P(QuorbelExportClosedStreamsTest, TheDocumentIsSound) {
    // Long enough to write for several draws of the progress line.
    const QString scene = path(QStringLiteral("grid.json"));
    writeFile(scene, gridSceneText({120, 2}));
    const QString out = path(QStringLiteral("fd.dbz"));
    writeFile(out, "earlier");
    QTemporaryDir outputDir;
    ChildSetup setup;
    setup.closeStandardInput = GetParam().input;
    setup.closeStandardOutput = GetParam().output;
    setup.closeStandardError = GetParam().error;
    setup.errorReaderGone = GetParam().errorReaderGone;
    const ProgramRun result = waitForProgram(
        startProgram({QStringLiteral("--progress"), scene, out}, outputDir.path(), setup),
        outputDir.path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(checkDocumentFile(out).fault, QString());
    EXPECT_EQ(everythingIn(dir.path()), QStringList({"fd.dbz", "grid.json"}));
}

INSTANTIATE_TEST_SUITE_P(Table, QuorbelExportClosedStreamsTest,
                         ::testing::Values(ClosedStreamsCase{"OutputAndError", false, true, true},
                                           ClosedStreamsCase{"Error", false, false, true},
                                           ClosedStreamsCase{"All", true, true, true},
                                           ClosedStreamsCase{"ErrorReaderGone", false, false, false,
                                                             true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A large scene: its export writes for long enough to be interrupted.
class QuorbelExportInterruptTest : public QuorbelExportTest,
                                   public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        writeFile(scene, gridSceneText({160, 2}));
        ASSERT_FALSE(HasFatalFailure());
    }
    // Exports the scene over an earlier file with the progress line and
    // sends the signal once started says of the target's folder that the
    // export is writing; the program's run and the signal that ended it.
    void signalMidExport(int signal, bool (*started)(const QString &folder), ProgramRun *result,
                         int *endingSignal) {
        writeFile(out, "earlier");
        QTemporaryDir outputDir;
        const pid_t child =
            startProgram({QStringLiteral("--progress"), scene, out}, outputDir.path());
        // Only the child started here is signalled, never kill(0) or kill(-1).
        ASSERT_GT(child, 0);
        QElapsedTimer waited;
        waited.start();
        while (!started(dir.path()) && waited.elapsed() < 120000)
            usleep(2000);
        ASSERT_TRUE(started(dir.path())) << "the export started writing";
        kill(child, signal);
        *result = waitForProgram(child, outputDir.path(), endingSignal);
    }

    QTemporaryDir sceneDir;
    const QString scene = sceneDir.filePath(QStringLiteral("grid.json"));
    const QString out = path(QStringLiteral("grid.dbz"));
};

class QuorbelExportFaultSignalTest : public QuorbelExportInterruptTest {};

// Whether the folder holds a hidden file with bytes in it: the new file
// beside the target, written to.
bool newFileHoldsBytes(const QString &folder) {
    for (const QFileInfo &entry :
         QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        if (entry.fileName().startsWith(QLatin1Char('.')) && entry.size() > 0)
            return true;
    return false;
}

// A signal's name for a test's name: SIGRTMIN and SIGRTMAX by that name.
std::string signalName(int signal) {
    if (signal == SIGRTMIN)
        return "RealTimeFirst";
    if (signal == SIGRTMAX)
        return "RealTimeLast";
    const char *const name = sigabbrev_np(signal);
    return name ? name : std::to_string(signal);
}

// Whether the folder holds a hidden file: the new file beside the target.
bool holdsNewFile(const QString &folder) {
    // Relies on the hidden files that everythingIn includes; the target itself doesn't start with
    // a dot.
    for (const QString &name : everythingIn(folder))
        if (name.startsWith(QLatin1Char('.')))
            return true;
    return false;
}

TEST_P(QuorbelExportInterruptTest, RemovesTheNewFileClearsTheLineAndSaysSo) {
    const int signal = GetParam();
    ProgramRun result;
    int endingSignal = 0;
    ASSERT_NO_FATAL_FAILURE(signalMidExport(signal, holdsNewFile, &result, &endingSignal));
    EXPECT_EQ(endingSignal, 0) << "the program ends itself";
    EXPECT_EQ(result.exitCode, 128 + signal);
    EXPECT_EQ(result.out, QString());
    // The progress line is blanked (80 columns where the width is not known),
    // then the line that says what happened.
    const QString expectedEnd =
        QStringLiteral("\r") + QString(79, QLatin1Char(' ')) +
        QStringLiteral("\rInterrupted: the file \"%1\" was not written; an earlier file there "
                       "is kept.\n")
            .arg(out);
    EXPECT_TRUE(result.err.endsWith(expectedEnd)) << result.err.right(200).toStdString();
    EXPECT_EQ(readFile(out), QByteArray("earlier"));
    EXPECT_EQ(everythingIn(dir.path()), QStringList({"grid.dbz"}));
}

// Every signal sent to end a program whose default is to end it: a terminal's
// keys, a batch scheduler's warnings, the limits of CPU time, and the first
// and last real-time signals.
INSTANTIATE_TEST_SUITE_P(Signals, QuorbelExportInterruptTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                                           SIGSTKFLT, SIGRTMIN, SIGRTMAX),
                         [](const auto &info) { return signalName(info.param); });

// A fault signal mid-export (here sent, as a crash would raise it): the new
// file is removed, the earlier one kept, and the program ends by the signal
// as it would have, so a crash stays a crash.
TEST_P(QuorbelExportFaultSignalTest, RemovesTheNewFileAndEndsByTheSignal) {
    const int signal = GetParam();
    ProgramRun result;
    int endingSignal = 0;
    // Once the new file holds bytes, the handler knows it: it is told the
    // file's name before the first write. (A fault in the moment between
    // the file's creation and that leaves it behind, as SIGKILL does.)
    ASSERT_NO_FATAL_FAILURE(signalMidExport(signal, newFileHoldsBytes, &result, &endingSignal));
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own handler, which the program's hands the fault on
    // to, reports it and aborts.
    if (endingSignal == SIGABRT && (signal == SIGSEGV || signal == SIGBUS))
        endingSignal = signal;
#endif
    EXPECT_EQ(endingSignal, signal);
    // The line that says what happened; under the sanitizer its report
    // follows.
    const QString told =
        QStringLiteral("\rInterrupted: the file \"%1\" was not written; an earlier file there "
                       "is kept.\n")
            .arg(out);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_TRUE(result.err.contains(told)) << result.err.right(400).toStdString();
#else
    EXPECT_TRUE(result.err.endsWith(told)) << result.err.right(200).toStdString();
#endif
    EXPECT_EQ(readFile(out), QByteArray("earlier"));
    EXPECT_EQ(everythingIn(dir.path()), QStringList({"grid.dbz"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, QuorbelExportFaultSignalTest,
                         ::testing::Values(SIGSEGV, SIGABRT, SIGBUS, SIGTRAP),
                         [](const auto &info) { return signalName(info.param); });

// Beyond the file size limit, with SIGXFSZ as the shell leaves it: the write
// fails with the system's reason instead of the signal ending the program.
TEST_F(QuorbelExportJobsTest, AFileSizeLimitIsAFailedWriteNotASignal) {
    const QString out = path(QStringLiteral("grid.dbz"));
    writeFile(out, "earlier");
    // One job and several, as these compress and write by different ways and both have to report
    // the failed write.
    for (const char *jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        QTemporaryDir outputDir;
        ChildSetup setup;
        setup.fileSizeLimit = 100 * 1024;
        // The child starts with the default action, so it is up to the program to turn the signal
        // into an ordinary error.
        setup.ignoreFileSizeSignal = false;
        int endingSignal = 0;
        const ProgramRun result =
            waitForProgram(startProgram({QStringLiteral("--jobs"), QLatin1String(jobs), scene, out},
                                        outputDir.path(), setup),
                           outputDir.path(), &endingSignal);
        EXPECT_EQ(endingSignal, 0);
        EXPECT_EQ(result.exitCode, 1);
        // The same text as when the signal was ignored from the start.
        EXPECT_EQ(
            result.err,
            QStringLiteral("The file \"%1\" could not be written: File too large\n").arg(out));
        EXPECT_EQ(readFile(out), QByteArray("earlier"));
        EXPECT_EQ(everythingIn(dir.path()), QStringList({"grid.dbz"}));
    }
}

// Two exports of different scenes to one target at once: each checks the
// file it wrote, whichever replaces the target last, and the target is
// whole.
TEST_F(QuorbelExportJobsTest, ExportsToOneTargetAtOnceEachCheckTheirOwnFile) {
    const QString other = sceneDir.filePath(QStringLiteral("other.json"));
    // Smaller than the fixture's scene, so the two documents differ and the two exports take
    // unequal times.
    writeFile(other, gridSceneText({20, 2}));
    const QString out = path(QStringLiteral("shared.dbz"));
    // Repeated because the order in which the two finish is left to chance. From the second round
    // on, the target already holds a document.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        QTemporaryDir firstOutput;
        // A folder for each child, as both write files named stdout.txt and stderr.txt.
        QTemporaryDir secondOutput;
        const pid_t first = startProgram({scene, out}, firstOutput.path());
        // Started before the first is waited for, so that the two overlap.
        const pid_t second = startProgram({other, out}, secondOutput.path());
        const ProgramRun firstResult = waitForProgram(first, firstOutput.path());
        const ProgramRun secondResult = waitForProgram(second, secondOutput.path());
        // Both have to succeed, even the one whose document was replaced by the other's right
        // away.
        EXPECT_EQ(firstResult.exitCode, 0) << firstResult.err.toStdString();
        EXPECT_EQ(secondResult.exitCode, 0) << secondResult.err.toStdString();
        EXPECT_EQ(checkDocumentFile(out).fault, QString());
        // Two exports at work need two new files; neither may be left behind or have been taken by
        // the other.
        EXPECT_EQ(everythingIn(dir.path()), QStringList({"shared.dbz"}));
    }
}

} // namespace

namespace {

// A user id no process has: the limit of processes counts each user's
// threads, so each run is its own user (from the test's process id, so
// tests run at once don't share one).
uid_t userOfItsOwn() {
    return uid_t(200000 + getpid() % 100000);
}

// A folder the child's user may write in, and the files in it it reads.
void handOver(const QString &path, uid_t user) {
    if (geteuid() == 0) {
        ASSERT_EQ(chown(QFile::encodeName(path).constData(), user, gid_t(user)), 0);
    }
}

struct SystemLimitCase {
    const char *name;
    std::vector<const char *> arguments; // "SCENE", "OUT" and "DOCUMENT" stand for the files
    rlim_t processLimit;
    rlim_t stackLimit;
};

void PrintTo(const SystemLimitCase &value, std::ostream *out) {
    *out << value.name;
}

class QuorbelExportSystemLimitTest : public QuorbelExportJobsTest,
                                     public ::testing::WithParamInterface<SystemLimitCase> {};

// The system refuses a helper thread (a limit of processes as an ordinary
// user has it) or gives small stacks: the work is done on the threads there
// are, or in line, silently; the document is sound and nothing is left.
TEST_P(QuorbelExportSystemLimitTest, TheWorkIsDoneWithTheThreadsThereAre) {
#if defined(__SANITIZE_ADDRESS__)
    if (GetParam().stackLimit != RLIM_INFINITY)
        GTEST_SKIP() << "the address sanitizer's frames need more stack";
#endif
    const uid_t user = userOfItsOwn();
    const QString out = path(QStringLiteral("grid.dbz"));
    const QString document = sceneDir.filePath(QStringLiteral("sound.dbz"));
    const ProgramRun sound = run({scene, document});
    ASSERT_EQ(sound.exitCode, 0);
    writeFile(out, "earlier");
    handOver(dir.path(), user);
    handOver(out, user);
    handOver(sceneDir.path(), user);
    QStringList arguments;
    for (const char *argument : GetParam().arguments)
        arguments << (argument == std::string("SCENE")      ? scene
                      : argument == std::string("OUT")      ? out
                      : argument == std::string("DOCUMENT") ? document
                                                            : QString::fromUtf8(argument));
    QTemporaryDir outputDir;
    ChildSetup setup;
    setup.user = user;
    setup.processLimit = GetParam().processLimit;
    setup.stackLimit = GetParam().stackLimit;
    int endingSignal = 0;
    const ProgramRun result = waitForProgram(startProgram(arguments, outputDir.path(), setup),
                                             outputDir.path(), &endingSignal);
    EXPECT_EQ(endingSignal, 0);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Only the progress line, if asked for: no warning, no failure.
    QString err = result.err;
    err.remove(QRegularExpression(QStringLiteral("\r[^\r]*")));
    EXPECT_EQ(err, QString());
    if (arguments.contains(out)) {
        EXPECT_TRUE(savedLine(out).match(result.out.section(QLatin1Char('\n'), 0, 0)).hasMatch())
            << result.out.toStdString();
        EXPECT_EQ(checkDocumentFile(out).fault, QString());
        EXPECT_TRUE(gunzipStream(readFile(out)).text == gunzipStream(readFile(document)).text);
        // The summary, from the checks however they ran, but for the size,
        // which depends on the jobs.
        EXPECT_EQ(result.out.section(QLatin1Char('\n'), 1, -3),
                  sound.out.section(QLatin1Char('\n'), 1, -3));
    } else {
        EXPECT_TRUE(result.out.contains(QStringLiteral(": sound, entries: 1")))
            << result.out.toStdString();
    }
    EXPECT_EQ(everythingIn(dir.path()), QStringList({"grid.dbz"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuorbelExportSystemLimitTest,
    ::testing::Values(
        // One process and no thread beside it.
        SystemLimitCase{"CheckWithoutThreads", {"--check", "DOCUMENT"}, 1, RLIM_INFINITY},
        SystemLimitCase{"ProgressWithoutThreads", {"--progress", "SCENE", "OUT"}, 1, RLIM_INFINITY},
        SystemLimitCase{"OneJobWithoutThreads", {"--jobs", "1", "SCENE", "OUT"}, 1, RLIM_INFINITY},
        SystemLimitCase{
            "EightJobsWithoutThreads", {"--jobs", "8", "SCENE", "OUT"}, 1, RLIM_INFINITY},
        // A thread or a few beside the main one.
        SystemLimitCase{"CheckWithOneThread", {"--check", "DOCUMENT"}, 2, RLIM_INFINITY},
        SystemLimitCase{"ProgressWithOneThread",
                        {"--progress", "--jobs", "8", "SCENE", "OUT"},
                        2,
                        RLIM_INFINITY},
        SystemLimitCase{
            "EightJobsWithTwoThreads", {"--jobs", "8", "SCENE", "OUT"}, 3, RLIM_INFINITY},
        SystemLimitCase{"EightJobsWithThreeThreads",
                        {"--progress", "--jobs", "8", "SCENE", "OUT"},
                        4,
                        RLIM_INFINITY},
        // Stacks of 64 KiB, for the main thread and each new one.
        SystemLimitCase{
            "SmallStacksExport", {"--jobs", "4", "SCENE", "OUT"}, RLIM_INFINITY, 64 * 1024},
        SystemLimitCase{"SmallStacksOneJob",
                        {"--progress", "--jobs", "1", "SCENE", "OUT"},
                        RLIM_INFINITY,
                        64 * 1024},
        SystemLimitCase{"SmallStacksCheck", {"--check", "DOCUMENT"}, RLIM_INFINITY, 64 * 1024}),
    [](const auto &info) { return std::string(info.param.name); });

// Memory that runs out on any thread (the text's check, the inflating of the
// compressed bytes, the deflating, the checker's reading ahead) is said as
// the main thread's is: exit 1, the earlier file kept, nothing left behind;
// never an abort. Across limits, so the shortage meets each thread somewhere.
TEST_F(QuorbelExportJobsTest, MemoryThatRunsOutOnAnyThreadIsSaidSo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any such limit";
#endif
    const QString small = sceneDir.filePath(QStringLiteral("small.json"));
    writeFile(small, gridSceneText({16, 1}));
    const QString document = sceneDir.filePath(QStringLiteral("sound.dbz"));
    ASSERT_EQ(run({scene, document}).exitCode, 0);
    const QString out = path(QStringLiteral("grid.dbz"));
    writeFile(out, "earlier");
    for (rlim_t mebibytes = 80; mebibytes <= 130; mebibytes += 5) {
        for (const QStringList &arguments :
             {QStringList{QStringLiteral("--jobs"), QStringLiteral("1"), small, out},
              QStringList{QStringLiteral("--jobs"), QStringLiteral("8"), small, out},
              QStringList{QStringLiteral("--check"), document}}) {
            SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString() + " within " +
                         std::to_string(mebibytes) + " MiB");
            QTemporaryDir outputDir;
            ChildSetup setup;
            setup.addressSpaceLimit = mebibytes * 1024 * 1024;
            int endingSignal = 0;
            const ProgramRun result = waitForProgram(
                startProgram(arguments, outputDir.path(), setup), outputDir.path(), &endingSignal);
            EXPECT_EQ(endingSignal, 0);
            if (result.exitCode == 127)
                continue; // the program's libraries did not fit
            if (result.exitCode == 0) {
                if (arguments.contains(out)) {
                    EXPECT_EQ(checkDocumentFile(out).fault, QString());
                    writeFile(out, "earlier");
                }
                continue;
            }
            EXPECT_EQ(result.exitCode, 1);
            const QString expected =
                arguments.contains(out)
                    ? QStringLiteral("The file \"%1\" could not be written: out of memory while "
                                     "writing the document\n")
                          .arg(out)
                    : QStringLiteral("%1: out of memory while checking the document\n")
                          .arg(document);
            const QString whileReading =
                QStringLiteral("%1: out of memory while reading the scene\n").arg(small);
            // One job, as the address space leaves: the host's gzip device
            // can't set up its compressor.
            const QString settingUp = QStringLiteral("The file \"%1\" could not be written: the "
                                                     "compressor could not be set up: out of "
                                                     "memory\n")
                                          .arg(out);
            EXPECT_TRUE(result.err == expected || result.err == whileReading ||
                        result.err == settingUp)
                << result.err.toStdString();
            EXPECT_EQ(readFile(out), QByteArray("earlier"));
            EXPECT_EQ(everythingIn(dir.path()), QStringList({"grid.dbz"}));
        }
    }
}

// Too few file descriptors (ulimit -n) for the libraries, the scene, an OBJ
// file and the new file: said before anything starts, the earlier file
// kept; from six free on, the export and the check work.
TEST_F(QuorbelExportTest, TooFewFileDescriptorsAreSaidBeforeAnythingStarts) {
    const QString out = path(QStringLiteral("crate.dbz"));
    const QString scene = examples + QStringLiteral("/obj-mesh.json");
    const QString document = path(QStringLiteral("sound.dbz"));
    ASSERT_EQ(run({scene, document}).exitCode, 0);
    writeFile(out, "earlier");
    // The system's loader needs one to start the program at all.
    for (rlim_t limit = 4; limit <= 10; ++limit) {
        const rlim_t free = limit - 3; // beside the standard streams
        for (const QStringList &arguments : {QStringList{QStringLiteral("--progress"), scene, out},
                                             QStringList{QStringLiteral("--check"), document}}) {
            SCOPED_TRACE(std::to_string(limit) + " " +
                         arguments.join(QLatin1Char(' ')).toStdString());
            QTemporaryDir outputDir;
            ChildSetup setup;
            setup.descriptorLimit = limit;
            int endingSignal = 0;
            const ProgramRun result = waitForProgram(
                startProgram(arguments, outputDir.path(), setup), outputDir.path(), &endingSignal);
            EXPECT_EQ(endingSignal, 0);
            if (free >= 6) {
                EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
                if (arguments.contains(out)) {
                    EXPECT_EQ(checkDocumentFile(out).fault, QString());
                    writeFile(out, "earlier");
                }
            } else {
                EXPECT_EQ(result.exitCode, 1);
                EXPECT_EQ(result.err,
                          QStringLiteral("quorbel-export: too few file descriptors: %1 free under "
                                         "the limit of %2 (ulimit -n), and 6 are needed\n")
                              .arg(free == 1 ? QStringLiteral("1 is")
                                             : QStringLiteral("%1 are").arg(free))
                              .arg(limit));
                EXPECT_EQ(result.out, QString());
                EXPECT_EQ(readFile(out), QByteArray("earlier"));
            }
            EXPECT_EQ(everythingIn(dir.path()), QStringList({"crate.dbz", "sound.dbz"}));
        }
    }
}

struct ControlNameCase {
    const char *name;
    // The arguments, with "DIR" for the folder, "SCENE" for a sound scene
    // and "BADSCENE" for a refused one.
    std::vector<QByteArray> arguments;
    int exitCode;
    bool onStandardOutput; // the line is the first of standard output, else of error
    const char *line;      // "DIR" stands for the folder
};

void PrintTo(const ControlNameCase &value, std::ostream *out) {
    *out << value.name;
}

class QuorbelExportControlNameTest : public QuorbelExportTest,
                                     public ::testing::WithParamInterface<ControlNameCase> {};

// A name with a line end, a tab or an escape character is printed with them
// escaped: the message is one line, and says the name as given.
TEST_P(QuorbelExportControlNameTest, ControlCharactersInANameArePrintedEscaped) {
    const QByteArray folder = QFile::encodeName(dir.path());
    writeFile(path(QStringLiteral("scene.json")),
              readFile(examples + QStringLiteral("/prop.json")));
    writeFile(path(QStringLiteral("bad\tscene.json")), "{\"nodes\": [}");
    std::vector<QByteArray> arguments;
    for (QByteArray argument : GetParam().arguments)
        arguments.push_back(argument.replace("DIR", folder));
    QTemporaryDir outputDir;
    const ProgramRun result = runForked(arguments, outputDir.path());
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err.toStdString();
    const QString text = GetParam().onStandardOutput ? result.out : result.err;
    const QString expected =
        QString::fromUtf8(GetParam().line).replace(QStringLiteral("DIR"), dir.path());
    QString first = text.section(QLatin1Char('\n'), 0, 0);
    if (GetParam().onStandardOutput)
        first.replace(QRegularExpression(QStringLiteral("saved in \\d+ seconds")),
                      QStringLiteral("saved in N seconds"));
    // A line given up to ": " is the start of the line, its reason the system's.
    if (expected.endsWith(QLatin1String(": ")))
        EXPECT_TRUE(first.startsWith(expected)) << first.toStdString();
    else
        EXPECT_EQ(first, expected);
    EXPECT_EQ(text.count(QLatin1Char('\n')),
              GetParam().onStandardOutput ? text.count(QLatin1Char('\n')) : 1)
        << "one line";
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuorbelExportControlNameTest,
    ::testing::Values(
        ControlNameCase{"SavedLine",
                        {"DIR/scene.json", "DIR/line\nend.dbz"},
                        0,
                        true,
                        R"(File "DIR/line\nend.dbz" saved in N seconds.)"},
        ControlNameCase{"RefusedScene",
                        {"DIR/bad\tscene.json", "DIR/out.dbz"},
                        2,
                        false,
                        R"(DIR/bad\tscene.json: line 1, column 12: Invalid value.)"},
        ControlNameCase{"MissingScene",
                        {"DIR/no\x1b[31mne.json", "DIR/out.dbz"},
                        2,
                        false,
                        R"(DIR/no\u001b[31mne.json: can't be read: No such file or directory)"},
        ControlNameCase{"CheckOfAMissingFile",
                        {"--check", "DIR/a\rb.dbz"},
                        1,
                        false,
                        R"(DIR/a\rb.dbz: can't be read: No such file or directory)"},
        ControlNameCase{"UnwritableTarget",
                        {"DIR/scene.json", "DIR/no\nfolder/out.dbz"},
                        1,
                        false,
                        R"(The file "DIR/no\nfolder/out.dbz" could not be written: )"}),
    [](const auto &info) { return std::string(info.param.name); });

// Under an address-space limit (ulimit -v) the default job count is what
// the limit has room for, as --jobs 1 is: the export works, where one job
// for each core reserved more address space than the limit.
TEST_F(QuorbelExportTest, TheDefaultJobsFitTheAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any such limit";
#endif
    QTemporaryDir sceneDir;
    const QString scene = sceneDir.filePath(QStringLiteral("grid.json"));
    writeFile(scene, gridSceneText({160, 2}));
    const QString out = path(QStringLiteral("grid.dbz"));
    for (const rlim_t mebibytes : {300, 450, 600}) {
        SCOPED_TRACE(mebibytes);
        QTemporaryDir outputDir;
        ChildSetup setup;
        setup.addressSpaceLimit = mebibytes << 20;
        const ProgramRun result =
            waitForProgram(startProgram({scene, out}, outputDir.path(), setup), outputDir.path());
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(result.err, QString());
        EXPECT_EQ(checkDocumentFile(out).fault, QString());
        QFile::remove(out);
    }
}

struct DeviceInputCase {
    const char *name;
    std::vector<QByteArray> arguments; // "DIR" stands for the folder
    int exitCode;
    const char *message; // a pattern for standard error; "DIR" stands for the folder
};

void PrintTo(const DeviceInputCase &value, std::ostream *out) {
    *out << value.name;
}

class QuorbelExportDeviceInputTest : public QuorbelExportTest,
                                     public ::testing::WithParamInterface<DeviceInputCase> {};

// A device as a scene, an OBJ file or a document to check: refused at once
// with what is wrong, never read to the size limit; nothing is written and
// an earlier file is kept.
TEST_P(QuorbelExportDeviceInputTest, ADeviceIsRefusedAtOnce) {
    const QByteArray folder = QFile::encodeName(dir.path());
    writeFile(path(QStringLiteral("zero-obj.json")),
              R"({"nodes": [{"name": "A", "object": {"mesh": "/dev/zero"}}]})");
    writeFile(path(QStringLiteral("random-obj.json")),
              R"({"nodes": [{"name": "A", "object": {"mesh": "/dev/urandom"}}]})");
    const QString out = path(QStringLiteral("out.dbz"));
    writeFile(out, "earlier");
    std::vector<QByteArray> arguments;
    for (QByteArray argument : GetParam().arguments)
        arguments.push_back(argument.replace("DIR", folder));
    QTemporaryDir outputDir;
    const ProgramRun result = runForked(arguments, outputDir.path());
    EXPECT_EQ(result.exitCode, GetParam().exitCode);
    const QString pattern =
        QStringLiteral("^") +
        QString::fromUtf8(GetParam().message)
            .replace(QStringLiteral("DIR"), QRegularExpression::escape(dir.path())) +
        QStringLiteral("\n$");
    EXPECT_TRUE(QRegularExpression(pattern).match(result.err).hasMatch())
        << result.err.toStdString();
    EXPECT_EQ(result.out, QString());
    EXPECT_EQ(readFile(out), QByteArray("earlier"));
    EXPECT_EQ(everythingIn(dir.path()),
              QStringList({"out.dbz", "random-obj.json", "zero-obj.json"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuorbelExportDeviceInputTest,
    ::testing::Values(
        DeviceInputCase{"ZeroAsScene",
                        {"/dev/zero", "DIR/out.dbz"},
                        2,
                        "/dev/zero: line 1, column 1: a NUL byte, which JSON text can't hold"},
        // The first byte is random: whatever it is, the text is refused there.
        DeviceInputCase{"RandomAsScene",
                        {"/dev/urandom", "DIR/out.dbz"},
                        2,
                        "/dev/urandom: line 1, column \\d+: [^\\n]+"},
        DeviceInputCase{"NullAsScene",
                        {"/dev/null", "DIR/out.dbz"},
                        2,
                        "/dev/null: line 1, column 1: The document is empty\\."},
        DeviceInputCase{"ZeroAsObj",
                        {"DIR/zero-obj.json", "DIR/out.dbz"},
                        2,
                        "DIR/zero-obj\\.json: nodes\\[0\\]\\.object\\.mesh: /dev/zero: line 1, "
                        "column 1: binary data, not OBJ text"},
        DeviceInputCase{"RandomAsObj",
                        {"DIR/random-obj.json", "DIR/out.dbz"},
                        2,
                        "DIR/random-obj\\.json: nodes\\[0\\]\\.object\\.mesh: /dev/urandom: "
                        "line \\d+(, column \\d+)?: [^\\n]+"},
        DeviceInputCase{"ZeroToCheck",
                        {"--check", "/dev/zero"},
                        1,
                        "/dev/zero: not a sound gzip stream: incorrect header check"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// The export held by the seam (tests/support/heldstep.cpp) at a step after
// the document is written, the stretch where the handler itself removes the
// new file, and interrupted there: nothing is left beside the target, and
// what the program says is true on either side of the move.
struct HeldStepCase {
    const char *step;
    bool replaced; // the move has happened at that step
};

void PrintTo(const HeldStepCase &c, std::ostream *os) {
    *os << c.step;
}

class QuorbelExportHeldStepTest : public QuorbelExportTest,
                                  public ::testing::WithParamInterface<HeldStepCase> {};

TEST_P(QuorbelExportHeldStepTest, ASignalThereSaysWhatHappenedAndLeavesNoNewFile) {
    const HeldStepCase &c = GetParam();
    const QString out = path(QStringLiteral("party.dbz"));
    writeFile(out, "earlier");
    QTemporaryDir outputDir;
    const QString mark = outputDir.filePath(QStringLiteral("held"));
    ChildSetup setup;
    setup.environment = {
        QByteArray("LD_PRELOAD=") + QUORBEL_HELDSTEP_PATH,
        QByteArray("QUORBEL_HELD_STEP=") + c.step,
        QByteArray("QUORBEL_HELD_MARK=") + QFile::encodeName(mark),
        // The seam is loaded ahead of the sanitizers' runtime, where they are on.
        "ASAN_OPTIONS=" + qgetenv("ASAN_OPTIONS") + ":verify_asan_link_order=0",
    };
    const pid_t child =
        startProgram({QStringLiteral("--quiet"), examples + QStringLiteral("/prop.json"), out},
                     outputDir.path(), setup);
    ASSERT_GT(child, 0);
    QElapsedTimer waited;
    waited.start();
    int status = 0;
    bool ended = false;
    while (!QFileInfo::exists(mark) && waited.elapsed() < 120000 &&
           !(ended = waitpid(child, &status, WNOHANG) == child))
        usleep(2000);
    if (!QFileInfo::exists(mark)) {
        if (!ended)
            kill(child, SIGKILL);
        const ProgramRun early = waitForProgram(ended ? -1 : child, outputDir.path());
        FAIL() << "the export never reached " << c.step << ": " << early.err.toStdString();
    }
    kill(child, SIGINT);
    const ProgramRun result = waitForProgram(child, outputDir.path());
    EXPECT_EQ(result.exitCode, 128 + SIGINT);
    EXPECT_EQ(result.out, QString());
    const QString said =
        c.replaced ? QStringLiteral("Interrupted after the file \"%1\" was saved.\n").arg(out)
                   : QStringLiteral("Interrupted: the file \"%1\" was not written; an earlier "
                                    "file there is kept.\n")
                         .arg(out);
    EXPECT_EQ(result.err, said);
    EXPECT_EQ(everythingIn(dir.path()), QStringList({"party.dbz"})) << "no new file left";
    if (c.replaced)
        EXPECT_TRUE(checkDocumentFile(out).isSound()) << "the new document is in place";
    else
        EXPECT_EQ(readFile(out), QByteArray("earlier"));
}

INSTANTIATE_TEST_SUITE_P(Steps, QuorbelExportHeldStepTest,
                         ::testing::Values(HeldStepCase{"file-sync", false},
                                           HeldStepCase{"before-rename", false},
                                           HeldStepCase{"after-rename", true},
                                           HeldStepCase{"folder-sync", true}),
                         [](const ::testing::TestParamInfo<HeldStepCase> &info) {
                             std::string name = info.param.step;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

} // namespace

namespace {

// A hard-linked target: its name gets the new document, and the warning says
// that the other names still hold the earlier one.
TEST_F(QuorbelExportTest, AHardLinkedTargetSaysItsOtherNamesKeepTheEarlierContent) {
    const QString out = path(QStringLiteral("party.dbz"));
    writeFile(out, "earlier");
    ASSERT_EQ(link(QFile::encodeName(out).constData(),
                   QFile::encodeName(path(QStringLiteral("other.dbz"))).constData()),
              0);
    const ProgramRun result = run({examples + QStringLiteral("/prop.json"), out});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.err,
              QStringLiteral("Warning: \"%1\" had 1 other hard link: it still holds the earlier "
                             "content.\n")
                  .arg(out));
    EXPECT_TRUE(checkDocumentFile(out).isSound());
    EXPECT_EQ(readFile(path(QStringLiteral("other.dbz"))), QByteArray("earlier"));
}

} // namespace
