// quorbel-bench: how long the export takes and how much memory it needs, on
// figures of growing size, measured against what zlib alone needs.
//
//   quorbel-bench [--runs N] [--sizes 10000,100000,1000000] [--keep DIR]
//                 [--command-line-only | --figures-only] [--grid N] [--grid-level L]
//                 [--compose-threads N] [--cold-geometry]
//
// --compose-threads sets the worker threads the module composes the large
// blocks on (0: in line, the main thread alone); by default the module's own
// choice from the cores.
//
// After the figures come the rows of the command line end to end (see
// commandline.h).
//
// Every size runs in a fresh process of its own: it builds one figure in the
// stand-in host and exports it N times through the real export (exportToFile:
// the gzip device at level 6 over a new file, synced and moved over the
// target). After each export the same
// process reads the document back and compresses it once more with zlib at
// level 6 and nothing else: that time is the floor. Times are medians of the
// runs; export/floor is the median of the runs' own ratios.
//
// Before each run the scene's geometry is read, as the host's viewport reads
// it after an event pass: the restore of the run before left the high
// resolution to be built when it is next asked for, and the host has it built
// when the user exports. --cold-geometry leaves it to the export (as the
// rows measured before this did in every run but the first).
//
// Peak memory is the process's resident high-water mark (VmHWM) over its
// resident size (VmRSS) right before the export; the mark is reset before
// each run through /proc/self/clear_refs.

#include "benchfigure.h"
#include "commandline.h"
#include "deflatemeter.h"
#include "plugin/exportcommand.h"
#include "tools/gunzip.h"
#include "writer/piecepipeline.h"
#include "zlibfloor.h"

#include "dzapp.h"
#include "dznode.h"
#include "dzobject.h"
#include "dzscene.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
qint64 statusBytes(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

// Sets the high-water mark back to the current resident size.
bool resetPeakMemory() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// The exported document read back; it must be exactly the text written.
QByteArray readBack(const QByteArray &compressed, qint64 expectedSize) {
    GunzipResult read = gunzipStream(compressed, expectedSize);
    if (!read.isComplete() || read.text.size() != expectedSize)
        throw std::runtime_error("the exported file does not read back as the written document");
    return read.text;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Row {
    qint64 vertices = 0, facets = 0, textBytes = 0, gzipBytes = 0, largestBlock = 0;
    double exportSeconds = 0, cpuSeconds = 0, writerCpu = 0, deflateCpu = 0;
    double floorSeconds = 0, floorCpu = 0, ratio = 0, cpuRatio = 0;
    qint64 peakBytes = 0; // the largest of the runs
    bool peakReset = true;
    // The main thread's time: its CPU outside deflate, the file's sync, and
    // the rest of the wall time, in which it waited (for composed pieces, or
    // for a core on a busy machine).
    double mainOutsideDeflate = 0, syncSeconds = 0, mainWaiting = 0;
    // Building the geometry the previous run's restore left to be built, before
    // the run (as the host's viewport would); 0 with --cold-geometry.
    double rebuildSeconds = 0;
    qint64 rebuildBytes = 0;
};

const char *const rowFields[] = {"vertices", "facets", "text",     "gzip",    "largest",
                                 "export",   "cpu",    "writer",   "deflate", "floor",
                                 "floorcpu", "ratio",  "cpuratio", "peak",    "reset",
                                 "mainrest", "sync",   "waiting",  "rebuild", "rebuildbytes"};

QString rowLine(const Row &r) {
    return QStringLiteral("row %1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11 %12 %13 %14 %15 %16 %17 %18 "
                          "%19 %20")
        .arg(r.vertices)
        .arg(r.facets)
        .arg(r.textBytes)
        .arg(r.gzipBytes)
        .arg(r.largestBlock)
        .arg(r.exportSeconds, 0, 'g', 9)
        .arg(r.cpuSeconds, 0, 'g', 9)
        .arg(r.writerCpu, 0, 'g', 9)
        .arg(r.deflateCpu, 0, 'g', 9)
        .arg(r.floorSeconds, 0, 'g', 9)
        .arg(r.floorCpu, 0, 'g', 9)
        .arg(r.ratio, 0, 'g', 9)
        .arg(r.cpuRatio, 0, 'g', 9)
        .arg(r.peakBytes)
        .arg(r.peakReset ? 1 : 0)
        .arg(r.mainOutsideDeflate, 0, 'g', 9)
        .arg(r.syncSeconds, 0, 'g', 9)
        .arg(r.mainWaiting, 0, 'g', 9)
        .arg(r.rebuildSeconds, 0, 'g', 9)
        .arg(r.rebuildBytes);
}

bool parseRow(const QByteArray &line, Row &r) {
    const QList<QByteArray> f = line.trimmed().split(' ');
    if (f.size() != int(sizeof rowFields / sizeof *rowFields) + 1 || f[0] != "row")
        return false;
    r.vertices = f[1].toLongLong();
    r.facets = f[2].toLongLong();
    r.textBytes = f[3].toLongLong();
    r.gzipBytes = f[4].toLongLong();
    r.largestBlock = f[5].toLongLong();
    r.exportSeconds = f[6].toDouble();
    r.cpuSeconds = f[7].toDouble();
    r.writerCpu = f[8].toDouble();
    r.deflateCpu = f[9].toDouble();
    r.floorSeconds = f[10].toDouble();
    r.floorCpu = f[11].toDouble();
    r.ratio = f[12].toDouble();
    r.cpuRatio = f[13].toDouble();
    r.peakBytes = f[14].toLongLong();
    r.peakReset = f[15] == "1";
    r.mainOutsideDeflate = f[16].toDouble();
    r.syncSeconds = f[17].toDouble();
    r.mainWaiting = f[18].toDouble();
    r.rebuildSeconds = f[19].toDouble();
    r.rebuildBytes = f[20].toLongLong();
    return true;
}

// The platform's file steps, with the time the sync takes counted.
platformfile::Operations systemSync;
double syncedSeconds = 0;

bool timedSync(platformfile::Handle handle, std::string *reason) {
    const double start = wallSeconds();
    const bool synced = systemSync.sync(handle, reason);
    syncedSeconds += wallSeconds() - start;
    return synced;
}

const platformfile::Operations &timedOperations() {
    static platformfile::Operations operations = [] {
        systemSync = platformfile::systemOperations();
        platformfile::Operations timed = systemSync;
        timed.sync = timedSync;
        return timed;
    }();
    return operations;
}

// Reads every object's geometry, as the host's viewport does after an event
// pass: the previous run's restore left the high resolution to be built
// when it is next asked for.
void buildSceneGeometry() {
    for (int i = 0; i < dzScene->getNumNodes(); ++i)
        if (const DzObject *object = dzScene->getNode(i)->getObject())
            object->getCachedGeometry();
}

// One size, in this process: build the figure, export it runs times.
int runOneSize(int vertices, int runs, const QString &keepDir, bool coldGeometry) {
    DzApp host;
    const BenchFigureSize size = addBenchFigure(vertices);
    QTemporaryDir workDir;
    if (!workDir.isValid())
        throw std::runtime_error("no temporary folder");
    const QString path = workDir.filePath(QStringLiteral("figure.dbz"));

    Row row;
    row.vertices = size.highResolutionVertices;
    row.facets = size.highResolutionFacets;
    std::vector<double> exportSeconds, cpuSeconds, writerCpu, deflateCpu, floorSeconds, floorCpu,
        ratios, cpuRatios, mainOutsideDeflate, syncSeconds, mainWaiting, rebuildSeconds;
    for (int run = 0; run < runs; ++run) {
        if (!coldGeometry) {
            const qint64 before = statusBytes("VmRSS");
            const double start = wallSeconds();
            buildSceneGeometry();
            rebuildSeconds.push_back(wallSeconds() - start);
            row.rebuildBytes = std::max(row.rebuildBytes, statusBytes("VmRSS") - before);
        }
        row.peakReset = resetPeakMemory() && row.peakReset;
        const qint64 baseline = statusBytes("VmRSS");
        resetDeflateMeter();
        syncedSeconds = 0;
        const double cpu0 = processCpuSeconds();
        const double mainCpu0 = threadCpuSeconds();
        const double wall0 = wallSeconds();
        exportToFile(path, makeHostGzipDevice, timedOperations());
        const double wall = wallSeconds() - wall0;
        const double mainCpu = threadCpuSeconds() - mainCpu0;
        const double cpu = processCpuSeconds() - cpu0;
        const DeflateMeter meter = takeDeflateMeter();
        row.peakBytes = std::max(row.peakBytes, statusBytes("VmHWM") - baseline);
        if (meter.calls == 0)
            throw std::runtime_error("the export's deflate calls were not measured");

        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("the exported file cannot be read");
        const QByteArray compressed = file.readAll();
        file.close();
        const QByteArray document = readBack(compressed, meter.inputBytes);
        const double floorCpu0 = processCpuSeconds();
        const double floorWall0 = wallSeconds();
        deflateAlone(document);
        const double floor = wallSeconds() - floorWall0;
        const double floorCpuTime = processCpuSeconds() - floorCpu0;

        row.textBytes = document.size();
        row.gzipBytes = compressed.size();
        row.largestBlock = meter.largestInput;
        exportSeconds.push_back(wall);
        cpuSeconds.push_back(cpu);
        deflateCpu.push_back(meter.cpuSeconds);
        writerCpu.push_back(cpu - meter.cpuSeconds);
        floorSeconds.push_back(floor);
        floorCpu.push_back(floorCpuTime);
        ratios.push_back(wall / floor);
        cpuRatios.push_back(cpu / floorCpuTime);
        // The composing workers never call deflate: its time is the main thread's.
        mainOutsideDeflate.push_back(mainCpu - meter.cpuSeconds);
        syncSeconds.push_back(syncedSeconds);
        mainWaiting.push_back(wall - mainCpu - syncedSeconds);
        if (run == 0 && !keepDir.isEmpty()) {
            const QString kept =
                QDir(keepDir).filePath(QStringLiteral("figure-%1.dbz").arg(vertices));
            QFile::remove(kept);
            QFile::copy(path, kept);
        }
    }
    row.exportSeconds = median(exportSeconds);
    row.cpuSeconds = median(cpuSeconds);
    row.writerCpu = median(writerCpu);
    row.deflateCpu = median(deflateCpu);
    row.floorSeconds = median(floorSeconds);
    row.floorCpu = median(floorCpu);
    row.ratio = median(ratios);
    row.cpuRatio = median(cpuRatios);
    row.mainOutsideDeflate = median(mainOutsideDeflate);
    row.syncSeconds = median(syncSeconds);
    row.mainWaiting = median(mainWaiting);
    row.rebuildSeconds = rebuildSeconds.empty() ? 0 : median(rebuildSeconds);
    std::printf("%s\n", rowLine(row).toLatin1().constData());
    return 0;
}

QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / 1e6, 'f', 1) + " MB";
}
QString seconds(double s) {
    return QString::number(s, 'f', 3) + " s";
}
QString grouped(qint64 n) {
    QString digits = QString::number(n);
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return digits;
}

void print(const QString &text) {
    std::printf("%s\n", text.toUtf8().constData());
}

int runAll(const QList<int> &sizes, int runs, const QString &keepDir, int composeThreads,
           bool coldGeometry) {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    double load = -1;
    getloadavg(&load, 1);
    if (composeThreads >= 0)
        setComposingThreads(composeThreads);
    print(QStringLiteral("quorbel-bench: %1 cores, median of %2 runs per size, each size in a "
                         "fresh process; blocks composed on %3 worker threads; %4; load "
                         "average before: %5")
              .arg(cores)
              .arg(runs)
              .arg(composingThreads())
              .arg(coldGeometry ? QStringLiteral("the export builds the geometry the previous "
                                                 "run's restore left unbuilt")
                                : QStringLiteral("the geometry built before each run"))
              .arg(load, 0, 'f', 1));
    print(QString());
    print(QStringLiteral("| HD vertices | text | gzip | largest block | export | writer CPU | "
                         "deflate CPU | main thread outside deflate | sync | main thread "
                         "waiting | floor | export/floor | peak over baseline | / largest block "
                         "| geometry built before the run |"));
    print(QStringLiteral("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
                         "---:|"));
    std::fflush(stdout);

    QList<Row> rows;
    bool allReset = true;
    for (int size : sizes) {
        QStringList arguments{QStringLiteral("--child"), QString::number(size),
                              QStringLiteral("--runs"), QString::number(runs)};
        if (composeThreads >= 0)
            arguments << QStringLiteral("--compose-threads") << QString::number(composeThreads);
        if (coldGeometry)
            arguments << QStringLiteral("--cold-geometry");
        if (!keepDir.isEmpty())
            arguments << QStringLiteral("--keep") << keepDir;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        child.waitForFinished(-1);
        Row row;
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 ||
            !parseRow(child.readAllStandardOutput(), row)) {
            std::fprintf(stderr, "quorbel-bench: the run for %d vertices failed\n", size);
            return 1;
        }
        allReset = allReset && row.peakReset;
        rows.append(row);
        print(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 | %10 | %11 | %12 | "
                             "%13 | %14 | %15 |")
                  .arg(grouped(row.vertices), megabytes(row.textBytes), megabytes(row.gzipBytes),
                       megabytes(row.largestBlock), seconds(row.exportSeconds),
                       seconds(row.writerCpu), seconds(row.deflateCpu),
                       seconds(row.mainOutsideDeflate), seconds(row.syncSeconds))
                  .arg(seconds(row.mainWaiting), seconds(row.floorSeconds),
                       QString::number(row.ratio, 'f', 2), megabytes(row.peakBytes),
                       QString::number(double(row.peakBytes) / double(row.largestBlock), 'f', 2),
                       coldGeometry ? QStringLiteral("-")
                                    : seconds(row.rebuildSeconds) + QStringLiteral(", ") +
                                          megabytes(row.rebuildBytes)));
        std::fflush(stdout);
    }

    print(QString());
    QStringList perVertex;
    for (const Row &row : rows)
        perVertex << QStringLiteral("%1: %2 us")
                         .arg(grouped(row.vertices))
                         .arg(row.exportSeconds / double(row.vertices) * 1e6, 0, 'f', 3);
    print(QStringLiteral("Export time per high-resolution vertex: ") + perVertex.join("; "));
    for (int i = 1; i < rows.size(); ++i) {
        const double sizeFactor = double(rows[i].vertices) / double(rows[i - 1].vertices);
        const double timeFactor = rows[i].exportSeconds / rows[i - 1].exportSeconds;
        const double memoryFactor = double(rows[i].peakBytes) / double(rows[i - 1].peakBytes);
        print(QStringLiteral("  %1 -> %2 vertices: %3x the vertices, %4x the time, %5x the peak "
                             "memory: %6")
                  .arg(grouped(rows[i - 1].vertices), grouped(rows[i].vertices))
                  .arg(sizeFactor, 0, 'f', 1)
                  .arg(timeFactor, 0, 'f', 1)
                  .arg(memoryFactor, 0, 'f', 1)
                  .arg(timeFactor <= 1.25 * sizeFactor ? QStringLiteral("linear")
                                                       : QStringLiteral("faster than linear")));
    }
    if (!allReset)
        print(QStringLiteral("Note: /proc/self/clear_refs could not reset the peak; peaks are "
                             "since each process started."));
    return 0;
}

QList<int> parseSizes(const QString &text) {
    QList<int> sizes;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int size = part.toInt(&ok);
        if (!ok || size < 16)
            throw std::invalid_argument("sizes are whole numbers of at least 16");
        sizes.append(size);
    }
    return sizes;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    int runs = 5;
    int child = 0;
    QList<int> sizes{10000, 100000, 1000000};
    QString keepDir;
    int composeThreads = -1; // the module's own choice
    bool figures = true;
    bool coldGeometry = false;
    bool commandLine = true;
    CommandLineOptions commandLineOptions;
    try {
        for (int i = 0; i < arguments.size(); ++i) {
            const QString &argument = arguments[i];
            const bool hasValue = i + 1 < arguments.size();
            if (argument == QLatin1String("--runs") && hasValue)
                runs = std::max(1, arguments[++i].toInt());
            else if (argument == QLatin1String("--sizes") && hasValue)
                sizes = parseSizes(arguments[++i]);
            else if (argument == QLatin1String("--keep") && hasValue)
                keepDir = arguments[++i];
            else if (argument == QLatin1String("--child") && hasValue)
                child = arguments[++i].toInt();
            else if (argument == QLatin1String("--command-line-only"))
                figures = false;
            else if (argument == QLatin1String("--figures-only"))
                commandLine = false;
            else if (argument == QLatin1String("--cold-geometry"))
                coldGeometry = true;
            else if (argument == QLatin1String("--compose-threads") && hasValue)
                composeThreads = std::max(0, arguments[++i].toInt());
            else if (argument == QLatin1String("--grid") && hasValue)
                commandLineOptions.gridSize = std::max(1, arguments[++i].toInt());
            else if (argument == QLatin1String("--grid-level") && hasValue)
                commandLineOptions.gridLevel = std::max(0, arguments[++i].toInt());
            else
                throw std::invalid_argument(
                    "usage: quorbel-bench [--runs N] [--sizes 10000,100000,1000000] [--keep DIR] "
                    "[--command-line-only | --figures-only] [--grid N] [--grid-level L] "
                    "[--compose-threads N] [--cold-geometry]");
        }
        if (child > 0) {
            if (composeThreads >= 0)
                setComposingThreads(composeThreads);
            return runOneSize(child, runs, keepDir, coldGeometry);
        }
        int result = 0;
        if (figures)
            result = runAll(sizes, runs, keepDir, composeThreads, coldGeometry);
        if (commandLine && result == 0) {
            if (figures)
                print(QString());
            commandLineOptions.runs = runs;
            result = runCommandLineRows(commandLineOptions);
        }
        return result;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quorbel-bench: %s\n", e.what());
        return 2;
    }
}
