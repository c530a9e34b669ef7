/*
 * Times quorbel-export as a child process and prints the results as table rows. runCommandLineRows
 * writes a scene into a temporary folder, has runTool export it for each job count, and takes its
 * yardsticks from the one-job file: inflateSeconds unpacks it and deflateSeconds packs the text
 * again. runTool forks the tool, polls its status for memory while it runs, then reads the phase
 * times it left on standard error. All exports share one target path, so the order of the runs
 * matters. Exit codes decide the return value; the goals in the table are only printed.
 */
#include "commandline.h"

#include "scenes/gridscene.h"
#include "tools/gunzip.h"
#include "zlibfloor.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

// The steady clock says nothing about the time of day, so only the difference of two readings
// counts. It doesn't jump when the system time is set.
double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void print(const QString &text) {
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// Takes a copy because it sorts. The list needs at least one value; an even count averages the
// middle two, so 1, 2, 4, 9 gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The phases the tool times with --times, in their order.
const char *const phaseNames[] = {"read", "subdivide", "write", "check"};
// ChildRun::phases is indexed by position in this list, and the table reads phases[2] as the write
// time, so a new order here must be carried over there.
const int phaseCount = int(sizeof phaseNames / sizeof *phaseNames);

struct ChildRun {
    // Stays -1 when fork or waitpid fails, and is -1 too for a child ended by a signal, so none of
    // these passes for a success.
    int exitCode = -1;
    double seconds = 0;
    qint64 peakBytes = 0;           // the child's resident high-water mark
    double phases[phaseCount] = {}; // seconds, from the tool's --times lines
    double rest() const {           // what no phase holds: starting, tearing down
        double rest = seconds;
        for (double phase : phases)
            rest -= phase;
        return rest;
    }
};

// The phases' seconds from the tool's "time: PHASE SECONDS s" lines.
void readPhaseTimes(const QByteArray &errorOutput, ChildRun *run) {
    for (const QByteArray &line : errorOutput.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        // "time: write 1.25 s" splits into four words and sets phases[2] to 1.25. Other error
        // output is skipped, and a phase without a line keeps its 0.
        if (words.size() != 4 || words[0] != "time:" || words[3] != "s")
            continue;
        for (int p = 0; p < phaseCount; ++p)
            if (words[1] == phaseNames[p])
                run->phases[p] = words[2].toDouble();
    }
}

// VmHWM of a running quorbel-export, or 0; 0 too before the forked child
// has become the tool, as until then its mark is a copy of this process's.
qint64 highWaterMark(const QString &statusPath) {
    QFile status(statusPath);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = status.readAll().split('\n');
    // The kernel keeps at most 15 characters of a process name; quorbel-export has 14, so the full
    // name can be compared.
    if (lines.isEmpty() || lines[0].trimmed() != "Name:\tquorbel-export")
        return 0;
    // The status file counts in kB of 1024 bytes: "VmHWM: 2048 kB" becomes 2097152. A child that
    // has ended but isn't reaped yet has no such line and gives 0.
    for (const QByteArray &line : lines)
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// quorbel-export with the arguments and --times, its output dropped but for
// the phases' times.
ChildRun runTool(const QStringList &arguments) {
    QTemporaryDir errorDir;
    const QByteArray errorPath = QFile::encodeName(errorDir.filePath(QStringLiteral("stderr")));
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationDirPath() +
                                                 QStringLiteral("/quorbel-export"));
    std::vector<QByteArray> encoded{program, "--times"};
    for (const QString &argument : arguments)
        encoded.push_back(QFile::encodeName(argument));
    // argv points into the arrays held by encoded, which must not change before the exec.
    // Everything that allocates is done before fork, leaving the child only a few system calls.
    std::vector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ChildRun run;
    const double start = wallSeconds();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        const int errors = open(errorPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 1);
        // Without the error file this output goes to /dev/null as well, and the phases stay 0.
        dup2(errors >= 0 ? errors : null, 2);
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and the flushing of output
        // buffers copied from the parent; 127 then counts as a failed run.
        _exit(127);
    }
    // The child's own high-water mark, read while it runs: its rusage would
    // count this process's memory, which a forked child starts with.
    const QString statusPath = QStringLiteral("/proc/%1/status").arg(child);
    int status = 0;
    while (child > 0) {
        // WNOHANG returns 0 while the child runs, so the loop can sample memory between checks.
        // The measured time can run over by about one sleep of 2 ms.
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            run.seconds = wallSeconds() - start;
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (done < 0)
            break;
        // The mark only rises while the tool runs, so sampling loses just the growth after the
        // last look, in the final 2 ms or so. A very short run can end with 0.
        run.peakBytes = std::max(run.peakBytes, highWaterMark(statusPath));
        usleep(2000);
    }
    QFile errors(QFile::decodeName(errorPath));
    if (errors.open(QIODevice::ReadOnly))
        readPhaseTimes(errors.readAll(), &run);
    return run;
}

// One grid of size x size quads with UVs, lodlevel 1, subdivided level times.
void writeGridScene(const QString &path, int size, int level) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(gridSceneText({size, level})) < 0)
        throw std::runtime_error("the scene file can't be written");
}

// count nodes, each with a one-quad mesh at base resolution.
void writeTinyNodesScene(const QString &path, int count) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("the scene file can't be written");
    QByteArray text = "{\"nodes\":[";
    // The comma goes before each node but the first, so the list doesn't end in one, and a count
    // of 0 leaves an empty array.
    for (int i = 0; i < count; ++i)
        text += QByteArray(i ? "," : "") + "{\"name\":\"N" + QByteArray::number(i) +
                "\",\"object\":{\"resolution\":{\"lodlevel\":{\"value\":0},\"SubDIALevel\":"
                "{\"value\":1}},\"mesh\":{\"vertices\":[[0,0,0],[1,0,0],[1,1,0],[0,1,0]],"
                "\"materialGroups\":[\"a\"],\"faces\":[{\"vertices\":[0,1,2,3]}]}}}";
    text += "]}";
    file.write(text);
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Seconds zlib takes to inflate the compressed document.
double inflateSeconds(const QByteArray &compressed, QByteArray *text) {
    const double start = wallSeconds();
    GunzipResult read = gunzipStream(compressed);
    // The clock stops before the check and the copy into text, so only the inflating is timed.
    const double seconds = wallSeconds() - start;
    if (!read.isComplete())
        throw std::runtime_error("the document does not inflate");
    *text = read.text;
    return seconds;
}

// Seconds zlib alone takes for the text at level 6, the host's parameters,
// on one thread.
double deflateSeconds(const QByteArray &text) {
    const double start = wallSeconds();
    deflateAlone(text);
    return wallSeconds() - start;
}

QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / 1e6, 'f', 0) + QStringLiteral(" MB");
}

QString seconds(double s) {
    return QString::number(s, 'f', 2) + QStringLiteral(" s");
}

double load() {
    double average = 0;
    // A load of -1 in the heading means the system gave no average.
    if (getloadavg(&average, 1) != 1)
        return -1;
    return average;
}

} // namespace

int runCommandLineRows(const CommandLineOptions &options) {
    QTemporaryDir dir;
    const QString scene = dir.filePath(QStringLiteral("grid.json"));
    const QString out = dir.filePath(QStringLiteral("grid.dbz"));
    writeGridScene(scene, options.gridSize, options.gridLevel);
    const int cores = QThread::idealThreadCount();
    print(QStringLiteral("The command line on a %1 x %1 quad grid with UVs, SubDIALevel %2, "
                         "lodlevel 1; median of %3 runs; load average before: %4")
              .arg(options.gridSize)
              .arg(options.gridLevel)
              .arg(options.runs)
              .arg(load(), 0, 'f', 1));
    print(QString());

    // Each run's ratios are taken against the floor and the inflate time
    // measured right after it; the medians are of those ratios.
    // The job counts: 1, then 2, 4, 8 and all cores, as far as there are cores.
    std::vector<int> jobCounts{1};
    // The core count is added separately below, so the strict comparison avoids a double entry: 8
    // cores give 1, 2, 4, 8; 6 cores give 1, 2, 4, 6.
    for (int jobs : {2, 4, 8})
        if (jobs < cores)
            jobCounts.push_back(jobs);
    if (cores > 1)
        jobCounts.push_back(cores);
    std::vector<std::vector<ChildRun>> runs(jobCounts.size());
    std::vector<std::vector<double>> ratios(jobCounts.size()), writeRatios(jobCounts.size());
    std::vector<double> check, floors, inflates, checkRatios;
    qint64 checkPeak = 0, textBytes = 0, gzipBytes = 0;
    bool allExited = true;
    for (int run = 0; run < options.runs; ++run) {
        // One job must come first: it fills floors and inflates for this run, and the later job
        // counts divide by floors.back(). Going through all job counts within each run also
        // spreads slow drift of the machine over them.
        for (std::size_t i = 0; i < jobCounts.size(); ++i) {
            const ChildRun exported =
                runTool({QStringLiteral("--jobs"), QString::number(jobCounts[i]), scene, out});
            allExited = allExited && exported.exitCode == 0;
            if (i == 0) {
                // The floor of this run: zlib alone on the text one job wrote.
                const QByteArray compressed = readFile(out);
                QByteArray text;
                inflates.push_back(inflateSeconds(compressed, &text));
                floors.push_back(deflateSeconds(text));
                textBytes = text.size();
                gzipBytes = compressed.size();
            }
            runs[i].push_back(exported);
            ratios[i].push_back(exported.seconds / floors.back());
            writeRatios[i].push_back(exported.phases[2] / floors.back());
        }
        // Checks the file left at the target, which the run with the last job count was told to
        // write.
        const ChildRun checked = runTool({QStringLiteral("--check"), out});
        allExited = allExited && checked.exitCode == 0;
        check.push_back(checked.seconds);
        checkRatios.push_back(checked.seconds / inflates.back());
        checkPeak = std::max(checkPeak, checked.peakBytes);
    }
    const double floor = median(floors);
    const double inflate = median(inflates);
    print(QStringLiteral("Text %1, gzip %2; zlib-6 floor (one thread, the same text) %3; "
                         "inflating the file %4")
              .arg(megabytes(textBytes), megabytes(gzipBytes), seconds(floor), seconds(inflate)));
    print(QStringLiteral("Each phase as the tool's --times gives it; rest: the wall time no "
                         "phase holds (starting, tearing the scene down); medians of the runs"));
    print(QString());
    print(QStringLiteral("| run | wall | read | subdivide | write | check | rest | write / floor "
                         "| wall / floor | goal | peak RSS | goal |"));
    print(QStringLiteral("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"));
    for (std::size_t i = 0; i < jobCounts.size(); ++i) {
        const auto medianOf = [&runs, i](double (*of)(const ChildRun &)) {
            std::vector<double> values;
            for (const ChildRun &run : runs[i])
                values.push_back(of(run));
            return seconds(median(values));
        };
        // Memory is shown as the highest of the runs, not the median, as a limit has to hold for
        // each.
        qint64 peak = 0;
        for (const ChildRun &run : runs[i])
            peak = std::max(peak, run.peakBytes);
        const int jobs = jobCounts[i];
        // Goals exist for one job and for all cores on a machine with at least 8; with 4 cores the
        // last row shows none. A missed goal doesn't change the return value.
        const QString goal = jobs == 1                     ? QStringLiteral("<= 1.10")
                             : jobs == cores && cores >= 8 ? QStringLiteral("<= 0.25")
                                                           : QString();
        // arg() fills the lowest-numbered marker left, so the calls must keep the order of the
        // columns.
        print(QStringLiteral("| end to end, %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 | %10 | "
                             "%11 | %12 |")
                  .arg(jobs == 1 ? QStringLiteral("1 job") : QStringLiteral("%1 jobs").arg(jobs))
                  .arg(medianOf([](const ChildRun &r) { return r.seconds; }))
                  .arg(medianOf([](const ChildRun &r) { return r.phases[0]; }))
                  .arg(medianOf([](const ChildRun &r) { return r.phases[1]; }))
                  .arg(medianOf([](const ChildRun &r) { return r.phases[2]; }))
                  .arg(medianOf([](const ChildRun &r) { return r.phases[3]; }))
                  .arg(medianOf([](const ChildRun &r) { return r.rest(); }))
                  .arg(median(writeRatios[i]), 0, 'f', 2)
                  .arg(median(ratios[i]), 0, 'f', 2)
                  .arg(goal)
                  .arg(megabytes(peak))
                  .arg(jobs == 1 ? QStringLiteral("<= 450 MB") : QString()));
    }
    print(QStringLiteral("| --check | %1 | | | | | | | %2 (inflate) | <= 2.0 | %3 | <= 200 MB |")
              .arg(seconds(median(check)))
              .arg(median(checkRatios), 0, 'f', 2)
              .arg(megabytes(checkPeak)));

    if (options.deeperLevel) {
        print(QString());
        // Overwrites the grid scene, so this has to come after the rows above.
        writeGridScene(scene, options.gridSize, options.gridLevel + 1);
        const ChildRun deeper = runTool({scene, out});
        const qint64 deeperBytes = QFile(out).size();
        const ChildRun deeperCheck = runTool({QStringLiteral("--check"), out});
        allExited = allExited && deeper.exitCode == 0 && deeperCheck.exitCode == 0;
        print(QStringLiteral("SubDIALevel %1 (one run, %2 jobs): export exit %3 in %4, peak %5, "
                             "gzip %6; --check exit %7 in %8, peak %9")
                  .arg(options.gridLevel + 1)
                  .arg(cores)
                  .arg(deeper.exitCode)
                  .arg(seconds(deeper.seconds), megabytes(deeper.peakBytes), megabytes(deeperBytes))
                  .arg(deeperCheck.exitCode)
                  .arg(seconds(deeperCheck.seconds), megabytes(deeperCheck.peakBytes)));
    }

    if (!options.tinyNodes.isEmpty()) {
        print(QString());
        QStringList parts;
        // The first count is the yardstick for the rest; 0 means not yet set. With 25000 nodes in
        // 0.50 s and 100000 in 2.10 s the second prints 4.2x, where 4.0x would be linear.
        double first = 0;
        for (int count : options.tinyNodes) {
            const QString nodes = dir.filePath(QStringLiteral("nodes.json"));
            writeTinyNodesScene(nodes, count);
            const ChildRun run = runTool({nodes, out});
            allExited = allExited && run.exitCode == 0;
            if (first == 0)
                first = run.seconds;
            parts << QStringLiteral("%1: %2 (%3x)")
                         .arg(count)
                         .arg(seconds(run.seconds))
                         .arg(run.seconds / first, 0, 'f', 1);
        }
        print(QStringLiteral("Tiny nodes, end to end (one run each): ") +
              parts.join(QStringLiteral("; ")));
    }
    if (!allExited)
        print(QStringLiteral("Note: a run did not exit with 0."));
    return allExited ? 0 : 1;
}
