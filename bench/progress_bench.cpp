// quorbel-progress-bench: what the progress line costs the command-line
// export, end to end.
//
//   quorbel-progress-bench [--runs N] [--cells 256] [--level 2] [--jobs 1,0]
//
// It writes a scene file of one square grid of cells x cells quads with one
// UV pair per vertex, at high resolution by subdivision to the level, and
// runs the built quorbel-export on it N times without the line and N times
// with it (--progress, standard error to /dev/null), alternating, for each
// job count (0: the tool's default, all cores). It prints the median wall
// times and their ratio.

#include "scenes/gridscene.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

const QString program = QStringLiteral(QUORBEL_EXPORT_PATH);

double runSeconds(const QStringList &arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const auto start = std::chrono::steady_clock::now();
    process.start(program, arguments);
    process.waitForFinished(-1);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "quorbel-export %s failed\n",
                     arguments.join(QLatin1Char(' ')).toLocal8Bit().constData());
        std::exit(1);
    }
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    int runs = 5;
    int cells = 256;
    int level = 2;
    QStringList jobCounts{QStringLiteral("1"), QStringLiteral("0")};
    const QStringList arguments = application.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        const bool hasValue = i + 1 < arguments.size();
        if (arguments[i] == QLatin1String("--runs") && hasValue)
            runs = qMax(1, arguments[++i].toInt());
        else if (arguments[i] == QLatin1String("--cells") && hasValue)
            cells = qMax(1, arguments[++i].toInt());
        else if (arguments[i] == QLatin1String("--level") && hasValue)
            level = qMax(0, arguments[++i].toInt());
        else if (arguments[i] == QLatin1String("--jobs") && hasValue)
            jobCounts = arguments[++i].split(QLatin1Char(','));
        else {
            std::fprintf(stderr, "usage: quorbel-progress-bench [--runs N] [--cells 256] "
                                 "[--level 2] [--jobs 1,0]\n");
            return 2;
        }
    }

    QTemporaryDir dir;
    const QString scene = dir.filePath(QStringLiteral("grid.json"));
    QFile file(scene);
    if (!file.open(QIODevice::WriteOnly) || file.write(gridSceneText({cells, level})) < 0) {
        std::fprintf(stderr, "can't write the scene file\n");
        return 1;
    }
    file.close();
    const QString target = dir.filePath(QStringLiteral("grid.dbz"));

    std::printf("grid of %d x %d quads, subdivision level %d, %d runs each\n", cells, cells, level,
                runs);
    std::printf("| jobs | without the line | with the line | with / without |\n");
    std::printf("|---:|---:|---:|---:|\n");
    for (const QString &jobs : jobCounts) {
        QStringList plain{scene, target};
        if (jobs != QLatin1String("0"))
            plain << QStringLiteral("--jobs") << jobs;
        const QStringList shown = plain + QStringList{QStringLiteral("--progress")};
        std::vector<double> without;
        std::vector<double> with;
        runSeconds(plain); // warms the file cache
        for (int run = 0; run < runs; ++run) {
            // Alternating which goes first evens out drift of the machine.
            if (run % 2) {
                with.push_back(runSeconds(shown));
                without.push_back(runSeconds(plain));
            } else {
                without.push_back(runSeconds(plain));
                with.push_back(runSeconds(shown));
            }
        }
        const double plainSeconds = median(without);
        const double shownSeconds = median(with);
        std::printf("| %s | %.3f s | %.3f s | %.3f |\n",
                    jobs == QLatin1String("0") ? "all" : jobs.toLocal8Bit().constData(),
                    plainSeconds, shownSeconds, shownSeconds / plainSeconds);
        std::fflush(stdout);
    }
    return 0;
}
