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
//              blocks ahead on up to N - 1 threads; more than the cores is
//              taken as the cores, and no more deflating threads start than
//              the document has blocks, nor more than half the
//              address-space limit has room for (ulimit -v); the
//              subdivision runs on N threads
//   --quiet    no progress line on a terminal
//   --progress the progress line also where standard error is no terminal
//   --times    at the end, the time each phase took (reading the scene,
//              subdividing, writing, checking), a line each on standard error
//
// Where standard error is a terminal, one line on it shows the work as it
// goes (reading the scene, subdividing, writing, checking) and is cleared
// before anything else is printed.
//
// While the export writes, the line shows the host's progress of the export,
// and an interrupt is the Cancel of that progress.
//
// Exit codes: 0 done (or a sound document), 1 the export failed (or the
// document has a fault, or can't be read), 2 a usage error or a refused (or
// missing) scene file, 128 plus the signal's number when a signal ended it
// (any that ends a program but SIGKILL, interruption.h). Output that can't be
// written is exit 1.

#include "documentchecker.h"
#include "format/textescape.h"
#include "interruption.h"
#include "parallelgzipdevice.h"
#include "plugin/exportcommand.h"
#include "progress.h"
#include "quorbelversion.h"
#include "scenes/scenefile.h"
#include "scenes/subdivision.h"
#include "writer/exportscene.h"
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
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/resource.h>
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

// A line's text with its control characters (U+0000 to U+001F, DEL and
// U+0080 to U+009F) as escapes, \n, \t, \r or \u001B: a name in a message
// (a file's, a node's) can't split the line or act on the terminal, and what
// is printed is the name as given.
QString visibleText(const QString &text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const ushort unit = c.unicode();
        if (unit == '\n')
            shown += QLatin1String("\\n");
        else if (unit == '\t')
            shown += QLatin1String("\\t");
        else if (unit == '\r')
            shown += QLatin1String("\\r");
        else if (unit < 0x20 || (unit >= 0x7f && unit <= 0x9f))
            shown += QStringLiteral("\\u%1").arg(unit, 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

// Prints one line of output, its control characters escaped.
void print(FILE *stream, const QString &text) {
    if (progressMeter)
        progressMeter->stop();
    std::fputs(visibleText(text).toUtf8().constData(), stream);
    std::fputc('\n', stream);
}

// Prints a text of several lines (the help, the usage), each as a line.
void printLines(FILE *stream, const QString &text) {
    for (const QString &line : text.split(QLatin1Char('\n')))
        print(stream, line);
}

// Where the program's time went, for --times: a phase runs from its begin()
// to the next phase's begin() or to end().
class PhaseTimes {
public:
    void begin(const char *phase) {
        end();
        m_phase = phase;
        m_timer.start();
    }
    void end() {
        if (!m_phase)
            return;
        m_lines << QStringLiteral("time: %1 %2 s")
                       .arg(QLatin1String(m_phase))
                       .arg(double(m_timer.nsecsElapsed()) / 1e9, 0, 'f', 3);
        m_phase = nullptr;
    }
    // A line for each phase that ran, in their order.
    QStringList lines() {
        end();
        return m_lines;
    }

private:
    const char *m_phase = nullptr;
    QElapsedTimer m_timer;
    QStringList m_lines;
};

PhaseTimes phaseTimes;

// Ends the phase under way when it goes out of scope, however it goes.
struct PhaseEnd {
    PhaseEnd() = default;
    ~PhaseEnd() { phaseTimes.end(); }
    PhaseEnd(const PhaseEnd &) = delete;
    PhaseEnd &operator=(const PhaseEnd &) = delete;
};

// The address space one job may take: the allocator's arena of its threads
// (64 MiB), a stack for each of its three threads (deflating, subdividing,
// composing), and its blocks in flight.
long long addressSpacePerJob() {
    long long stack = 8LL << 20;
#ifdef Q_OS_UNIX
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        stack = qMin<long long>(qMax<long long>(limit.rlim_cur, 64 << 10), 64LL << 20);
#endif
    return (64LL << 20) + 3 * stack + (4LL << 20);
}

// The most jobs half the address-space limit (ulimit -v) has room for, the
// other half left for the scene and the document; no bound without a limit.
int jobsWithinAddressSpace() {
#ifdef Q_OS_UNIX
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return int(
            qBound<long long>(1, (long long)(limit.rlim_cur / 2) / addressSpacePerJob(), 1 << 16));
#endif
    return 1 << 16;
}

// Under an address-space limit, the allocator keeps no more arenas than the
// jobs: each reserves 64 MiB of address space, and by default it keeps up to
// eight for each core.
void boundAllocatorArenas(int jobs) {
#if defined(__GLIBC__)
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, qMax(1, jobs));
#else
    Q_UNUSED(jobs);
#endif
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
    long long jobs = 1; // threads that deflate the document, as asked for
    bool quiet = false;
    bool progress = false;
    bool times = false; // --times: each phase's time on standard error at the end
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
                                           "the host's gzip device writes, as in the module. "
                                           "More than the cores, or than the document's blocks "
                                           "of 512 KiB, is taken as that many. Under an "
                                           "address-space limit (ulimit -v), at most one job for "
                                           "each 184 MiB of it (with 8 MiB stacks)."),
                            QStringLiteral("N")};

    QCommandLineOption quiet{QStringLiteral("quiet"),
                             QStringLiteral("Shows no progress line on a terminal.")};
    QCommandLineOption progress{QStringLiteral("progress"),
                                QStringLiteral("Shows the progress line also where standard "
                                               "error is not a terminal (wins over --quiet).")};
    QCommandLineOption times{QStringLiteral("times"),
                             QStringLiteral("Prints at the end, on standard error, the time "
                                            "each phase took: \"time: read 0.081 s\", then "
                                            "subdivide, write and check, as far as they ran.")};

    void addTo(QCommandLineParser &parser) const {
        parser.addOption(help);
        parser.addOption(version);
        parser.addOption(check);
        parser.addOption(jobs);
        parser.addOption(quiet);
        parser.addOption(progress);
        parser.addOption(times);
    }
};

QString helpText(const QCommandLineParser &parser) {
    // The parser names the program by the path it was started with.
    QString text = parser.helpText();
    const QString started = QCoreApplication::arguments().value(0);
    const int at = text.indexOf(started);
    if (!started.isEmpty() && at >= 0)
        text.replace(at, started.size(), QString::fromLatin1(programName));
    // The parser names one form; the check is the other.
    const int firstLineEnd = text.indexOf(QLatin1Char('\n'));
    if (firstLineEnd >= 0)
        text.insert(firstLineEnd + 1, QStringLiteral("       %1 [options] --check FILE.dbz\n")
                                          .arg(QString::fromLatin1(programName)));
    return text +
           QStringLiteral(
               "\n"
               "Without arguments the built-in sample scene is exported to sample.dbz in the\n"
               "current folder. Without OUT the document goes beside the scene file, named\n"
               "after it: scene.json gives scene.dbz. A target ending in .duf or .dbz gets\n"
               ".dbz, any other gets .dbz appended. -- ends the options.\n"
               "\n"
               "Exit codes: 0 done (or a sound document), 1 the export failed (or the\n"
               "document has a fault, or can't be read), 2 a usage error or a refused (or\n"
               "missing) scene file, 128 plus the signal's number when a signal ended it\n"
               "(130 SIGINT, 143 SIGTERM, 129 SIGHUP, 131 SIGQUIT, and every other signal\n"
               "that ends a program): the new file is removed, an earlier one kept. SIGKILL\n"
               "alone can't be handled: it leaves a hidden .NAME.*.part file beside the\n"
               "target. Output that can't be written is exit 1.");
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
    printLines(stderr, usage());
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
        printLines(stdout, helpText(parser));
        throw Finished{exportDone};
    }
    if (parser.isSet(options.version)) {
        print(stdout, versionText());
        throw Finished{exportDone};
    }

    Request request;
    const int cores = QThread::idealThreadCount() > 0 ? QThread::idealThreadCount() : 1;
    request.jobs = cores;
    if (parser.isSet(options.jobs)) {
        const QString value = parser.value(options.jobs);
        const bool isWholeNumber =
            QRegularExpression(QStringLiteral("^\\+?[0-9]+$")).match(value).hasMatch();
        bool fits = false;
        const long long asked = value.toLongLong(&fits);
        if (!isWholeNumber || (fits && asked < 1))
            refuseUsage(
                QStringLiteral("--jobs needs a whole number of at least 1, not \"%1\"").arg(value));
        // More threads than cores only cost memory: a larger number is taken as the cores.
        request.jobs = fits ? qMin<long long>(asked, cores) : cores;
    }
    request.jobs = qMin<long long>(request.jobs, jobsWithinAddressSpace());
    if (parser.values(options.check).size() > 1)
        refuseUsage(QStringLiteral("--check is given more than once; check one file at a time"));
    request.quiet = parser.isSet(options.quiet);
    request.progress = parser.isSet(options.progress);
    request.times = parser.isSet(options.times);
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
CompressingDeviceMaker checkedDeviceMaker(WrittenDocument &written, int jobs) {
    return [&written, jobs](QIODevice *beneath, int level, int bufferSize) {
        QIODevice *const compressedSide = written.compressedSide(beneath);
        QIODevice *const compressor =
            jobs == 1 ? makeHostGzipDevice(compressedSide, level, bufferSize)
                      : new ParallelGzipDevice(compressedSide, jobs,
                                               ParallelGzipDevice::defaultBlockSize, level);
        return written.textSide(compressor);
    };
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
    return QStringLiteral("%1 (%2 of text)")
        .arg(json::counted(check.compressedBytes, "byte", "bytes"),
             json::counted(check.textBytes, "byte", "bytes"));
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
    DocumentCheck check;
    try {
        check = checkWithProgress(path, meter);
    } catch (const std::bad_alloc &) {
        print(stderr, QStringLiteral("%1: out of memory while checking the document").arg(path));
        return exportFailed;
    }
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
        parts << json::counted(geometryShells, "geometry shell", "geometry shells");
    if (withoutResolution)
        parts << json::counted(withoutResolution, "node without a resolution element",
                               "nodes without a resolution element");
    if (figureMeshes)
        parts << QStringLiteral("the mesh of ") +
                     json::counted(figureMeshes, "figure without a resolution element",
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
    print(stdout, QStringLiteral("High resolution: %1, %2")
                      .arg(json::counted(hdVertices, "vertex", "vertices"),
                           json::counted(hdFacets, "facet", "facets")));
    print(stdout,
          QStringLiteral("Base resolution: %1, %2 (facets are written for strand hair only)")
              .arg(json::counted(baseVertices, "vertex", "vertices"),
                   json::counted(strandHairFacets, "facet", "facets")));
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
        phaseTimes.begin("check");
        if (m_meter)
            m_meter->setPhase(ProgressPhase::Checking, 0);
        m_check = m_written.finish(*openedOn(file));
        if (!m_check.isSound())
            throw FailedCheck{m_check.fault};
    }
    void replacing() override { interruption::newFileReplacing(); }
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
    // One job is one thread for the text as well; more lend the module's
    // composing up to jobs - 1 of them.
    setComposingThreads(std::min(maximumComposingThreads, jobs - 1));
    CheckedWriteSteps steps(written, meter);
    unsigned long otherLinks = 0;
    QString folderSyncFailure;
    try {
        if (meter)
            meter->setPhase(ProgressPhase::Writing, HostProgressLine::wholeUnits);
        const ShownHostProgress shown(meter);
        const InterruptsWaitForTheExport waiting;
        phaseTimes.begin("write");
        const PhaseEnd writtenAndChecked;
        SaveFile file(path, platformfile::systemOperations(), &steps);
        openSaveFile(file);
        CompressedDocument document(file, checkedDeviceMaker(written, jobs));
        exportScene(document.device());
        document.finish();
        commitSaveFile(file);
        otherLinks = file.otherLinks();
        folderSyncFailure = file.folderSyncFailure();
    } catch (const FailedCheck &failed) {
        print(stderr,
              QStringLiteral("%1: the document fails its check: %2").arg(path, failed.fault));
        return exportFailed;
    } catch (const std::bad_alloc &) {
        // The new file is gone and an earlier one kept, as for any failure.
        print(stderr, QStringLiteral("The file \"%1\" could not be written: out of memory while "
                                     "writing the document")
                          .arg(path));
        return exportFailed;
    } catch (const std::system_error &e) {
        // The system refused what the export needs beyond the file (a
        // thread, a lock): the step and the file named, with its reason.
        print(stderr, QStringLiteral("The file \"%1\" could not be written: %2 while writing the "
                                     "document")
                          .arg(path, QString::fromLocal8Bit(e.what())));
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
    // before anything after it can fail or interrupt the program. Its line
    // break follows the quoted name; one in the name itself is printed
    // escaped.
    QString saved = successMessage(path, timer.elapsed());
    const int lineBreak = saved.indexOf(QLatin1String("\"\n"), saved.indexOf(path) + path.size());
    if (lineBreak >= 0)
        saved[lineBreak + 1] = QLatin1Char(' ');
    print(stdout, saved);
    std::fflush(stdout);
    // The move gave the target's name a new file; its other names are the
    // earlier file's still.
    if (otherLinks > 0)
        print(stderr,
              QStringLiteral("Warning: \"%1\" had %2: %3 the earlier content.")
                  .arg(path,
                       json::counted(qint64(otherLinks), "other hard link", "other hard links"),
                       otherLinks == 1 ? QStringLiteral("it still holds")
                                       : QStringLiteral("they still hold")));
    if (!folderSyncFailure.isEmpty())
        print(stderr, QStringLiteral("Warning: the folder of \"%1\" could not be synced (%2): "
                                     "after a power cut the earlier file may be back.")
                          .arg(path, folderSyncFailure));
    return printSummary(steps.check());
}

SceneDescription readSampleScene() {
    QFile sample(QStringLiteral(":/sample.json"));
    sample.open(QIODevice::ReadOnly);
    return readSceneText(sample.readAll(), QStringLiteral("the built-in sample scene"), QString());
}

// The node being subdivided, as the document will hold its name; empty
// before the first.
QString nodeSubdivided;

// The subdividing phase, told by the scene's building: the node's name as the
// document will hold it.
SubdivisionProgress subdivisionProgress(ProgressMeter *meter) {
    return [meter](const QString &nodeName, int subdivided, int total) {
        // The start of a long name: it is shown on one line, and a name of
        // megabytes would cost its size again here.
        const int shown = 1024;
        nodeSubdivided = nodeName.size() > shown
                             ? escapeHostText(nodeName.left(shown)) + QStringLiteral("...")
                             : escapeHostText(nodeName);
        if (!meter)
            return;
        if (subdivided == 0)
            meter->setPhase(ProgressPhase::Subdividing, total);
        meter->setPlace(nodeSubdivided, QString());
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

// An argument as its bytes: non-ASCII bytes as \xNN, so a name that is no
// text still shows what was given.
QString bytesShown(const QByteArray &bytes) {
    QString shown;
    for (const char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F)
            shown += QLatin1Char(c);
        else
            shown += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return shown;
}

// A name is passed on as text, and the file opened by that text's bytes: an
// argument that doesn't read as text in the system's encoding would name
// another file, so it is refused.
void refuseUnreadableArguments(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray given(argv[i]);
        if (QFile::encodeName(QFile::decodeName(given)) != given)
            refuseUsage(QStringLiteral("the argument \"%1\" is not text in the system's "
                                       "encoding (UTF-8 names only)")
                            .arg(bytesShown(given)));
    }
}

// Ends the program's output: a line that couldn't be written (a full disk, a
// closed pipe) is a failure, whatever else went well.
int finishedOutput(int exitCode) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int reason = errno;
    if (flushed && !std::ferror(stdout))
        return exitCode;
    print(stderr, QStringLiteral("%1: standard output can't be written: %2")
                      .arg(QString::fromLatin1(programName),
                           QString::fromLocal8Bit(std::strerror(reason ? reason : EIO))));
    return exportFailed;
}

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

// The file descriptors the program needs free at its start: the event loop's
// wakeup (one, or two for a pipe), the scene file and an OBJ file it names,
// the new file and its folder.
const int descriptorsNeeded = 6;

// Whether that many descriptors are free under the limit (ulimit -n); the
// libraries abort where they find none, so it is asked before they start.
// Empty when they are, else why not.
QString descriptorProblem() {
#ifdef Q_OS_UNIX
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return QString();
    int free = 0;
    for (rlim_t descriptor = 0; descriptor < limit.rlim_cur && free < descriptorsNeeded;
         ++descriptor)
        if (fcntl(int(descriptor), F_GETFD) == -1 && errno == EBADF)
            ++free;
    if (free >= descriptorsNeeded)
        return QString();
    return QStringLiteral("%1: too few file descriptors: %2 free under the limit of %3 (ulimit "
                          "-n), and %4 are needed")
        .arg(QString::fromLatin1(programName),
             free == 1 ? QStringLiteral("1 is") : QStringLiteral("%1 are").arg(free))
        .arg(qulonglong(limit.rlim_cur))
        .arg(descriptorsNeeded);
#else
    return QString();
#endif
}

// What the interrupt handler prints, with the target named.
void prepareInterruption(const QString &target) {
    const QByteArray name = visibleText(target).toUtf8();
    interruption::setMessages("Interrupted: the file \"" + name +
                                  "\" was not written; an earlier file there is kept.\n",
                              "Interrupted after the file \"" + name + "\" was saved.\n");
}

int runProgram(const QCoreApplication &application, int argc, char **argv, bool *timesAsked) {
    Request request;
    try {
        refuseUnreadableArguments(argc, argv);
        request = readCommandLine(application);
    } catch (const Finished &finished) {
        return finished.exitCode;
    }
    *timesAsked = request.times;
    // The line only once the command line is read: a usage error or the help
    // text stands alone.
    const bool shown = showsProgress(isTerminal(stderr), request.quiet, request.progress);
    std::unique_ptr<ProgressLine> line(shown ? new ProgressLine(stderr) : nullptr);
    // The line reads the width at each draw (the terminal may be resized
    // meanwhile); the interrupt handler's blanks are made once, from the
    // width at the start.
    const int width = terminalWidth(stderr);
    ProgressMeter meter(line.get(), WidthSource([] { return terminalWidth(stderr); }));
    ProgressMeter *const shownMeter = shown ? &meter : nullptr;
    const ActiveMeter active(shownMeter);
    if (shown) {
        interruption::setLineStopping(stopProgressLines);
        interruption::setLineClearing("\r" + QByteArray(qMax(0, width - 1), ' ') + "\r");
    }
    interruption::setMessages("Interrupted.\n", "Interrupted.\n");

    if (!request.checkPath.isEmpty()) {
        meter.setPhase(ProgressPhase::Checking, 0);
        meter.start();
        phaseTimes.begin("check");
        const PhaseEnd checked;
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
    boundAllocatorArenas(int(request.jobs));
    setSubdivisionThreads(int(request.jobs));
    meter.setPhase(ProgressPhase::ReadingScene, 0);
    meter.start();
    try {
        const PhaseEnd built;
        phaseTimes.begin("read");
        const SceneDescription scene =
            request.scenePath.isEmpty() ? readSampleScene() : readSceneFile(request.scenePath);
        phaseTimes.begin("subdivide");
        buildScene(scene, subdivisionProgress(shownMeter));
    } catch (const SceneFileError &e) {
        print(stderr, QString::fromUtf8(e.what()));
        return usageError;
    } catch (const std::bad_alloc &) {
        const QString scene = request.scenePath.isEmpty()
                                  ? QStringLiteral("the built-in sample scene")
                                  : request.scenePath;
        print(stderr, nodeSubdivided.isEmpty()
                          ? QStringLiteral("%1: out of memory while reading the scene").arg(scene)
                          : QStringLiteral("%1: out of memory while subdividing \"%2\"")
                                .arg(scene, nodeSubdivided));
        return exportFailed;
    }
    return exportOpenScene(target, int(request.jobs), shownMeter);
}

// Where the system starts fewer threads than asked for, the work is done on
// those there are, or in line: Qt's warning for a thread that could not
// start (a critical message, from qErrnoWarning) says nothing the user
// needs, so it is not printed.
QtMessageHandler earlierMessageHandler = nullptr;

void quietThreadStartWarnings(QtMsgType type, const QMessageLogContext &context,
                              const QString &message) {
    if ((type == QtWarningMsg || type == QtCriticalMsg) &&
        message.startsWith(QLatin1String("QThread::start: Thread creation error")))
        return;
    if (earlierMessageHandler)
        earlierMessageHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n",
                     qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

} // namespace

int main(int argc, char **argv) {
    openClosedStandardStreams();
    interruption::install();
    earlierMessageHandler = qInstallMessageHandler(quietThreadStartWarnings);
    const QString tooFewDescriptors = descriptorProblem();
    if (!tooFewDescriptors.isEmpty()) {
        print(stderr, tooFewDescriptors);
        return exportFailed;
    }
    QCoreApplication application(argc, argv);
    int exitCode = exportFailed;
    bool timesAsked = false;
    try {
        exitCode = runProgram(application, argc, argv, &timesAsked);
    } catch (const std::bad_alloc &) {
        // Where the work itself says nothing more: checking, or the summary.
        print(stderr, QStringLiteral("%1: out of memory").arg(QString::fromLatin1(programName)));
    }
    if (timesAsked)
        for (const QString &line : phaseTimes.lines())
            print(stderr, line);
    return finishedOutput(exitCode);
}
