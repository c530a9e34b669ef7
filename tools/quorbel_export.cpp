// quorbel-export: runs the export on this machine, without the host
// application.
//
//   quorbel-export SCENE.json OUT.dbz   opens the scene file in the stand-in
//                                       host and exports it to OUT
//   quorbel-export SCENE.json           the same, to the scene's name with
//                                       the ending ".dbz", beside it
//   quorbel-export                      exports the built-in sample scene to
//                                       sample.dbz in the current folder
//   quorbel-export --check FILE.dbz     checks a document and lists its entries
//
//   --jobs N   the export deflates on N threads (default: all cores); with 1
//              it uses the host's gzip device, as the module does, and
//              composes the text in line; with more it composes the large
//              blocks ahead on up to N - 1 threads; the subdivision runs
//              on N threads too
//   --quiet    no progress line on a terminal
//   --progress the progress line also where standard error is no terminal
//
// Where standard error is a terminal, one line on it shows the work as it
// goes (reading the scene, subdividing, writing, checking) and is cleared
// before anything else is printed.
//
// While the export writes, the line shows the host's progress of the export,
// and an interrupt is the Cancel of that progress.
//
// Exit codes: 0 done (or a sound document), 1 the export failed (or the
// document has a fault), 2 a usage error or a refused scene file, 128 plus
// the signal's number when interrupted (interruption.h).

#include "documentchecker.h"
#include "format/textescape.h"
#include "interruption.h"
#include "parallelgzipdevice.h"
#include "plugin/exportcommand.h"
#include "progress.h"
#include "quorbelversion.h"
#include "scenes/scenefile.h"
#include "scenes/subdivision.h"
#include "writer/nodeentry.h"
#include "writer/piecepipeline.h"
#include "writtendocument.h"
#include "json/jsonvalues.h"

#include "dzapp.h"
#include "dznode.h"
#include "dzobject.h"
#include "dzscene.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const int exportDone = 0;
const int exportFailed = 1;
const int usageError = 2;

const char programName[] = "quorbel-export";

// The progress line while one is shown. Whatever is printed ends it first,
// so no line of output is drawn over or has the progress line beside it.
ProgressMeter *progressMeter = nullptr;

void print(FILE *stream, const QString &text) {
    if (progressMeter)
        progressMeter->stop();
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
}

QString usage() {
    return QStringLiteral("usage: quorbel-export [SCENE.json [OUT.dbz]]\n"
                          "       quorbel-export --check FILE.dbz\n"
                          "options: --jobs N   deflate on N threads (default: all cores)\n"
                          "Try 'quorbel-export --help' for more.");
}

// What the command line asks for.
struct Request {
    QString checkPath; // --check FILE: check a document, export nothing
    QString scenePath; // empty: the built-in sample scene
    QString chosenTarget;
    int jobs = 1; // threads that deflate the document
    bool quiet = false;
    bool progress = false;
};

// The options, one place to add to.
struct Options {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Shows this help and exits.")};
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("Shows the version and exits.")};
    QCommandLineOption check{QStringLiteral("check"),
                             QStringLiteral("Checks the document FILE and lists its entries."),
                             QStringLiteral("FILE")};
    QCommandLineOption jobs{QStringLiteral("jobs"),
                            QStringLiteral("Deflates on N threads (default: all cores); with 1 "
                                           "the host's gzip device writes, as in the module."),
                            QStringLiteral("N")};

    QCommandLineOption quiet{QStringLiteral("quiet"),
                             QStringLiteral("Shows no progress line on a terminal.")};
    QCommandLineOption progress{QStringLiteral("progress"),
                                QStringLiteral("Shows the progress line also where standard "
                                               "error is not a terminal (wins over --quiet).")};

    void addTo(QCommandLineParser &parser) const {
        parser.addOption(help);
        parser.addOption(version);
        parser.addOption(check);
        parser.addOption(jobs);
        parser.addOption(quiet);
        parser.addOption(progress);
    }
};

QString helpText(const QCommandLineParser &parser) {
    // The parser names the program by the path it was started with.
    QString text = parser.helpText();
    const QString started = QCoreApplication::arguments().value(0);
    const int at = text.indexOf(started);
    if (!started.isEmpty() && at >= 0)
        text.replace(at, started.size(), QString::fromLatin1(programName));
    return text +
           QStringLiteral(
               "\n"
               "Without arguments the built-in sample scene is exported to sample.dbz in the\n"
               "current folder. Without OUT the document goes beside the scene file, named\n"
               "after it: scene.json gives scene.dbz. A target ending in .duf or .dbz gets\n"
               ".dbz, any other gets .dbz appended. -- ends the options.\n"
               "\n"
               "Exit codes: 0 done (or a sound document), 1 the export failed (or the\n"
               "document has a fault), 2 a usage error or a refused scene file.");
}

QString versionText() {
    return QStringLiteral("%1 %2.%3.%4")
        .arg(QString::fromLatin1(programName))
        .arg(QUORBEL_VERSION_MAJOR)
        .arg(QUORBEL_VERSION_MINOR)
        .arg(QUORBEL_VERSION_PATCH);
}

// Thrown to end the program once the command line is read: after --help or
// --version, or for a usage error.
struct Finished {
    int exitCode;
};

[[noreturn]] void refuseUsage(const QString &what) {
    print(stderr, QStringLiteral("%1: %2").arg(QString::fromLatin1(programName), what));
    print(stderr, usage());
    throw Finished{usageError};
}

// An option the parser doesn't know, as it was given ("-x", "--x=1").
QString givenOption(const QStringList &arguments, const QString &name) {
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        QString bare = argument;
        while (bare.startsWith(QLatin1Char('-')))
            bare.remove(0, 1);
        if (argument.startsWith(QLatin1Char('-')) && bare.section(QLatin1Char('='), 0, 0) == name)
            return argument;
    }
    return name;
}

// The document's name for a scene file exported without OUT: beside it, its
// ".json" ending (in any letter case) left off before the target rules apply.
QString targetBesideScene(const QString &scenePath) {
    QString base = scenePath;
    if (base.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        base.chop(5);
    return base;
}

// Reads the command line; --help, --version and usage errors throw Finished.
Request readCommandLine(const QCoreApplication &application) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Exports a scene file (or the built-in sample scene) as a .dbz document "
                       "for Blender, or checks a document."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const Options options;
    options.addTo(parser);
    parser.addPositionalArgument(QStringLiteral("SCENE.json"),
                                 QStringLiteral("The scene file to export."),
                                 QStringLiteral("[SCENE.json"));
    parser.addPositionalArgument(QStringLiteral("OUT.dbz"),
                                 QStringLiteral("The document to write."),
                                 QStringLiteral("[OUT.dbz]]"));

    if (!parser.parse(application.arguments())) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            refuseUsage(
                QStringLiteral("unknown option %1")
                    .arg(json::quoted(givenOption(application.arguments().mid(1), unknown[0]))));
        refuseUsage(parser.errorText());
    }
    if (parser.isSet(options.help)) {
        print(stdout, helpText(parser));
        throw Finished{exportDone};
    }
    if (parser.isSet(options.version)) {
        print(stdout, versionText());
        throw Finished{exportDone};
    }

    Request request;
    request.jobs = QThread::idealThreadCount() > 0 ? QThread::idealThreadCount() : 1;
    if (parser.isSet(options.jobs)) {
        const QString value = parser.value(options.jobs);
        bool isNumber = false;
        request.jobs = value.toInt(&isNumber);
        if (!isNumber || request.jobs < 1)
            refuseUsage(
                QStringLiteral("--jobs needs a whole number of at least 1, not \"%1\"").arg(value));
    }
    request.quiet = parser.isSet(options.quiet);
    request.progress = parser.isSet(options.progress);
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(options.check)) {
        if (!positional.isEmpty())
            refuseUsage(QStringLiteral("--check takes one file and no scene"));
        request.checkPath = parser.value(options.check);
        if (request.checkPath.isEmpty())
            refuseUsage(QStringLiteral("the file to check is empty"));
        return request;
    }
    if (positional.size() > 2)
        refuseUsage(QStringLiteral("too many arguments"));
    if (positional.isEmpty()) {
        request.chosenTarget = QStringLiteral("sample.dbz");
        return request;
    }
    request.scenePath = positional[0];
    if (request.scenePath.isEmpty())
        refuseUsage(QStringLiteral("the scene file's name is empty"));
    if (positional.size() == 2) {
        request.chosenTarget = positional[1];
        if (request.chosenTarget.isEmpty())
            refuseUsage(QStringLiteral("the target's name is empty"));
    } else {
        request.chosenTarget = targetBesideScene(request.scenePath);
    }
    return request;
}

// Whether two paths name one file, also through a link or another path.
bool isSameFile(const QString &a, const QString &b) {
    const QFileInfo first(a);
    const QFileInfo second(b);
    if (!first.exists() || !second.exists())
        return false;
#ifdef Q_OS_UNIX
    struct stat firstStatus;
    struct stat secondStatus;
    if (stat(QFile::encodeName(a).constData(), &firstStatus) == 0 &&
        stat(QFile::encodeName(b).constData(), &secondStatus) == 0)
        return firstStatus.st_dev == secondStatus.st_dev &&
               firstStatus.st_ino == secondStatus.st_ino;
#endif
    return first.canonicalFilePath() == second.canonicalFilePath();
}

// The export's compressing device in this tool: the host's with one job, the
// parallel one with more; between the two tees that check what is written.
int compressingJobs = 1;
WrittenDocument *writtenDocument = nullptr;

QIODevice *makeCheckedDevice(QIODevice *beneath, int level, int bufferSize) {
    QIODevice *const compressedSide = writtenDocument->compressedSide(beneath);
    QIODevice *const compressor = compressingJobs == 1
                                      ? makeHostGzipDevice(compressedSide, level, bufferSize)
                                      : new ParallelGzipDevice(compressedSide, compressingJobs);
    return writtenDocument->textSide(compressor);
}

// The tool's Cancel is an interrupt: while the export can be cancelled, the
// handler leaves it to the export, which ends at its next step the way Cancel
// in the host ends it.
class InterruptCancel : public ToolCancel {
public:
    void begins() override { interruption::beginCancellable(); }
    void ends() override { interruption::endCancellable(); }
    bool requested() override { return interruption::takeCancel(); }
};

// From the call of the write path on, an interrupt waits for the export to
// act on it: the new file exists a moment before the handler can be told its
// path, and the export's own progress begins only after that. A signal that
// the export never got to ask about (it failed before) ends the program
// once the write path has returned.
class InterruptsWaitForTheExport {
public:
    InterruptsWaitForTheExport() { interruption::beginCancellable(); }
    ~InterruptsWaitForTheExport() { interruption::endCancellable(); }
    InterruptsWaitForTheExport(const InterruptsWaitForTheExport &) = delete;
    InterruptsWaitForTheExport &operator=(const InterruptsWaitForTheExport &) = delete;
};

QString sizeText(const DocumentCheck &check) {
    return QStringLiteral("%1 bytes (%2 bytes of text)")
        .arg(check.compressedBytes)
        .arg(check.textBytes);
}

// The check of a file, with the bytes read counted into the meter, if any.
DocumentCheck checkWithProgress(const QString &path, ProgressMeter *meter) {
    QFile file(path);
    if (!meter || !file.open(QIODevice::ReadOnly))
        return checkDocumentFile(path); // also says why a file can't be read
    meter->setPhase(ProgressPhase::Checking, file.size());
    ProgressReadingDevice reading(&file, meter);
    reading.open(QIODevice::ReadOnly);
    return checkDocumentDevice(reading);
}

int checkFile(const QString &path, ProgressMeter *meter) {
    const DocumentCheck check = checkWithProgress(path, meter);
    for (const CheckedEntry &entry : check.entries)
        print(stdout, describeEntry(entry));
    if (!check.isSound()) {
        print(stderr, QStringLiteral("%1: %2").arg(path, check.fault));
        return exportFailed;
    }
    print(stdout, QStringLiteral("%1: sound, entries: %2, %3")
                      .arg(path)
                      .arg(check.entries.size())
                      .arg(sizeText(check)));
    return exportDone;
}

QString counted(int count, const char *one, const char *many) {
    return QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf8(count == 1 ? one : many));
}

// The nodes of the open scene that the export writes no entry for, and the
// figures whose mesh it leaves out, with why: the export passes over an
// object without a resolution element, and a geometry shell's object.
QString leftOutLine() {
    int withoutResolution = 0;
    int geometryShells = 0;
    int figureMeshes = 0;
    for (int i = 0; i < dzScene->getNumNodes(); ++i) {
        switch (nodeEntry(dzScene->getNode(i))) {
        case NodeEntry::FigureMeshLeftOut:
            ++figureMeshes;
            break;
        case NodeEntry::LeftOutWithoutResolution:
            ++withoutResolution;
            break;
        case NodeEntry::LeftOutGeometryShell:
            ++geometryShells;
            break;
        default:
            break;
        }
    }
    QStringList parts;
    if (geometryShells)
        parts << counted(geometryShells, "geometry shell", "geometry shells");
    if (withoutResolution)
        parts << counted(withoutResolution, "node without a resolution element",
                         "nodes without a resolution element");
    if (figureMeshes)
        parts << QStringLiteral("the mesh of ") + counted(figureMeshes,
                                                          "figure without a resolution element",
                                                          "figures without a resolution element");
    return QStringLiteral("Left out: ") +
           (parts.isEmpty() ? QStringLiteral("nothing") : parts.join(QStringLiteral(", ")));
}

// What was written, from the check of the text as it was written and of the
// stored file against it, which is sound.
int printSummary(const DocumentCheck &check) {
    qint64 hdVertices = 0;
    qint64 hdFacets = 0;
    qint64 baseVertices = 0;
    qint64 strandHairFacets = 0;
    print(stdout, QStringLiteral("Entries written: %1").arg(check.entries.size()));
    for (const CheckedEntry &entry : check.entries) {
        print(stdout, QStringLiteral("    ") + describeEntry(entry));
        hdVertices += entry.hdVertices;
        hdFacets += entry.hdFacets;
        baseVertices += entry.baseVertices;
        strandHairFacets += entry.baseFacets;
    }
    print(stdout, leftOutLine());
    print(stdout,
          QStringLiteral("High resolution: %1 vertices, %2 facets").arg(hdVertices).arg(hdFacets));
    print(stdout, QStringLiteral("Base resolution: %1 vertices, %2 facets (facets are written for "
                                 "strand hair only)")
                      .arg(baseVertices)
                      .arg(strandHairFacets));
    print(stdout, QStringLiteral("Size: ") + sizeText(check));
    return exportDone;
}

// Puts the line behind the host's progress, however the export ends.
class ShownHostProgress {
public:
    explicit ShownHostProgress(ProgressMeter *meter) : m_line(meter, &m_cancel) {
        dzApp->progressCenter().setDisplay(&m_line);
    }
    ~ShownHostProgress() { dzApp->progressCenter().setDisplay(nullptr); }
    ShownHostProgress(const ShownHostProgress &) = delete;
    ShownHostProgress &operator=(const ShownHostProgress &) = delete;

private:
    InterruptCancel m_cancel;
    HostProgressLine m_line;
};

// A document that fails the tool's own checks: the export ends before its
// new file replaces the target.
struct FailedCheck {
    QString fault;
};

// The tool's steps in the write path: the new file known to the interrupt
// handler while it exists, and the checks of what was written finished
// before that file replaces the target.
class CheckedWriteSteps : public WriteObserver {
public:
    CheckedWriteSteps(WrittenDocument &written, ProgressMeter *meter)
        : m_written(written), m_meter(meter) {}

    void created(const std::string &newPath) override { interruption::newFileCreated(newPath); }
    void beforeReplacing(platformfile::Handle file) override {
        if (m_meter)
            m_meter->setPhase(ProgressPhase::Checking, 0);
        m_check = m_written.finish(*openedOn(file));
        if (!m_check.isSound())
            throw FailedCheck{m_check.fault};
    }
    void ended(bool replaced) override { interruption::newFileEnded(replaced); }

    const DocumentCheck &check() const { return m_check; }

private:
    // The file as written, read through the handle that wrote it: the bytes
    // the move puts in place, whatever else writes at the target's path.
    std::unique_ptr<QFile> openedOn(platformfile::Handle file) {
        std::unique_ptr<QFile> stored(new QFile);
        stored->open(int(file), QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
        return stored;
    }

    WrittenDocument &m_written;
    ProgressMeter *m_meter;
    DocumentCheck m_check;
};

int exportOpenScene(const QString &path, int jobs, ProgressMeter *meter) {
    QElapsedTimer timer;
    timer.start();
    WrittenDocument written;
    writtenDocument = &written;
    compressingJobs = jobs;
    // One job is one thread for the text as well; more lend the module's
    // composing up to jobs - 1 of them.
    setComposingThreads(std::min(maximumComposingThreads, jobs - 1));
    CheckedWriteSteps steps(written, meter);
    try {
        if (meter)
            meter->setPhase(ProgressPhase::Writing, HostProgressLine::wholeUnits);
        const ShownHostProgress shown(meter);
        const InterruptsWaitForTheExport waiting;
        exportToFile(path, makeCheckedDevice, platformfile::systemOperations(), &steps);
    } catch (const FailedCheck &failed) {
        print(stderr,
              QStringLiteral("%1: the document fails its check: %2").arg(path, failed.fault));
        return exportFailed;
    } catch (...) {
        const std::exception_ptr outcome = std::current_exception();
        if (wasCancelled(outcome)) {
            // The new file is gone and the scene is back: the line cleared,
            // the handler's own words.
            if (progressMeter)
                progressMeter->stop();
            interruption::tellCancelled();
            return 128 + interruption::interruptingSignal();
        }
        print(stderr, failureMessage(outcome));
        return exportFailed;
    }
    // The box's text on one line, once the document is in place; out at once,
    // before anything after it can fail or interrupt the program.
    print(stdout,
          successMessage(path, timer.elapsed()).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    std::fflush(stdout);
    return printSummary(steps.check());
}

void openSampleScene(const SubdivisionProgress &progress) {
    QFile sample(QStringLiteral(":/sample.json"));
    sample.open(QIODevice::ReadOnly);
    openSceneText(sample.readAll(), QStringLiteral("the built-in sample scene"), QString(),
                  progress);
}

// The subdividing phase, told by the scene's building: the node's name as the
// document will hold it.
SubdivisionProgress subdivisionProgress(ProgressMeter *meter) {
    if (!meter)
        return SubdivisionProgress();
    return [meter](const QString &nodeName, int subdivided, int total) {
        if (subdivided == 0)
            meter->setPhase(ProgressPhase::Subdividing, total);
        meter->setPlace(escapeHostText(nodeName), QString());
        meter->setDone(subdivided);
    };
}

// Makes the meter the one print() ends, while it exists.
struct ActiveMeter {
    explicit ActiveMeter(ProgressMeter *meter) { progressMeter = meter; }
    ~ActiveMeter() { progressMeter = nullptr; }
    ActiveMeter(const ActiveMeter &) = delete;
    ActiveMeter &operator=(const ActiveMeter &) = delete;
};

// A program started with standard input, output or error closed would get
// that descriptor for the first file it opens, the new document among them,
// and print into it: each closed one gets /dev/null first.
void openClosedStandardStreams() {
#ifdef Q_OS_UNIX
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor) {
            dup2(opened, descriptor);
            close(opened);
        }
    }
#endif
}

// What the interrupt handler prints, with the target named.
void prepareInterruption(const QString &target) {
    const QByteArray name = target.toUtf8();
    interruption::setMessages("Interrupted: the file \"" + name +
                                  "\" was not written; an earlier file there is kept.\n",
                              "Interrupted after the file \"" + name + "\" was saved.\n");
}

} // namespace

int main(int argc, char **argv) {
    openClosedStandardStreams();
    interruption::install();
    QCoreApplication application(argc, argv);
    Request request;
    try {
        request = readCommandLine(application);
    } catch (const Finished &finished) {
        return finished.exitCode;
    }
    // The line only once the command line is read: a usage error or the help
    // text stands alone.
    const bool shown = showsProgress(isTerminal(stderr), request.quiet, request.progress);
    std::unique_ptr<ProgressLine> line(shown ? new ProgressLine(stderr) : nullptr);
    const int width = terminalWidth(stderr);
    ProgressMeter meter(line.get(), width);
    ProgressMeter *const shownMeter = shown ? &meter : nullptr;
    const ActiveMeter active(shownMeter);
    if (shown)
        interruption::setLineClearing("\r" + QByteArray(qMax(0, width - 1), ' ') + "\r");
    interruption::setMessages("Interrupted.\n", "Interrupted.\n");

    if (!request.checkPath.isEmpty()) {
        meter.setPhase(ProgressPhase::Checking, 0);
        meter.start();
        return checkFile(request.checkPath, shownMeter);
    }

    QString target;
    try {
        target = targetPathFor(request.chosenTarget);
    } catch (...) {
        print(stderr, failureMessage(std::current_exception()));
        return exportFailed;
    }
    prepareInterruption(target);
    if (!request.scenePath.isEmpty() && isSameFile(request.scenePath, target)) {
        print(stderr, QStringLiteral("%1: the target %2 is the scene file itself")
                          .arg(QString::fromLatin1(programName), target));
        return usageError;
    }

    DzApp host;
    setSubdivisionThreads(request.jobs);
    meter.setPhase(ProgressPhase::ReadingScene, 0);
    meter.start();
    try {
        if (!request.scenePath.isEmpty())
            openSceneFile(request.scenePath, subdivisionProgress(shownMeter));
        else
            openSampleScene(subdivisionProgress(shownMeter));
    } catch (const SceneFileError &e) {
        print(stderr, QString::fromUtf8(e.what()));
        return usageError;
    }
    return exportOpenScene(target, request.jobs, shownMeter);
}
