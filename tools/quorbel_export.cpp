// quorbel-export: runs the export on this machine, without the host
// application.
//
//   quorbel-export SCENE.json OUT.dbz   opens the scene file in the stand-in
//                                       host and exports it to OUT
//   quorbel-export                      exports the built-in sample scene to
//                                       sample.dbz in the current folder
//   quorbel-export --check FILE.dbz     checks a document and lists its entries
//
//   --jobs N   the export deflates on N threads (default: all cores); with 1
//              it uses the host's gzip device, as the module does
//
// Exit codes: 0 done (or a sound document), 1 the export failed (or the
// document has a fault), 2 a usage error or a refused scene file.

#include "documentchecker.h"
#include "parallelgzipdevice.h"
#include "plugin/exportcommand.h"
#include "scenes/scenefile.h"
#include "writtendocument.h"

#include "dzapp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <exception>

namespace {

const int exportDone = 0;
const int exportFailed = 1;
const int usageError = 2;

void print(FILE *stream, const QString &text) {
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
}

QString usage() {
    return QStringLiteral("usage: quorbel-export SCENE.json OUT.dbz\n"
                          "       quorbel-export                   (exports the built-in sample "
                          "scene to sample.dbz)\n"
                          "       quorbel-export --check FILE.dbz\n"
                          "options: --jobs N   deflate on N threads (default: all cores)");
}

// Takes "--jobs N" or "--jobs=N" out of the arguments. False, with a reason,
// for a value that is not a whole number of at least 1.
bool takeJobsOption(QStringList &arguments, int *jobs, QString *problem) {
    for (int i = 0; i < arguments.size(); ++i) {
        QString value;
        if (arguments[i] == QLatin1String("--jobs")) {
            if (i + 1 == arguments.size()) {
                *problem = QStringLiteral("--jobs needs a number");
                return false;
            }
            value = arguments[i + 1];
            arguments.erase(arguments.begin() + i, arguments.begin() + i + 2);
        } else if (arguments[i].startsWith(QLatin1String("--jobs="))) {
            value = arguments[i].mid(7);
            arguments.removeAt(i);
        } else {
            continue;
        }
        bool isNumber = false;
        *jobs = value.toInt(&isNumber);
        if (!isNumber || *jobs < 1) {
            *problem =
                QStringLiteral("--jobs needs a whole number of at least 1, not \"%1\"").arg(value);
            return false;
        }
        --i;
    }
    return true;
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

QString sizeText(const DocumentCheck &check) {
    return QStringLiteral("%1 bytes (%2 bytes of text)")
        .arg(check.compressedBytes)
        .arg(check.textBytes);
}

int checkFile(const QString &path) {
    const DocumentCheck check = checkDocumentFile(path);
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

// What was written, from the check of the text as it was written and of the
// stored file against it.
int printSummary(const QString &path, const DocumentCheck &check) {
    if (!check.isSound()) {
        print(stderr,
              QStringLiteral("%1: the document fails its check: %2").arg(path, check.fault));
        return exportFailed;
    }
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
    print(stdout,
          QStringLiteral("High resolution: %1 vertices, %2 facets").arg(hdVertices).arg(hdFacets));
    print(stdout, QStringLiteral("Base resolution: %1 vertices, %2 facets (facets are written for "
                                 "strand hair only)")
                      .arg(baseVertices)
                      .arg(strandHairFacets));
    print(stdout, QStringLiteral("Size: ") + sizeText(check));
    return exportDone;
}

int exportOpenScene(const QString &chosenName, int jobs) {
    const QString path = targetPathFor(chosenName);
    QElapsedTimer timer;
    timer.start();
    WrittenDocument written;
    writtenDocument = &written;
    compressingJobs = jobs;
    try {
        exportToFile(path, makeCheckedDevice);
    } catch (...) {
        print(stderr, failureMessage(std::current_exception()));
        return exportFailed;
    }
    // The box's text on one line, out before anything after it can fail.
    print(stdout,
          successMessage(path, timer.elapsed()).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    std::fflush(stdout);
    return printSummary(path, written.finish(path));
}

void openSampleScene() {
    QFile sample(QStringLiteral(":/sample.json"));
    sample.open(QIODevice::ReadOnly);
    openSceneText(sample.readAll(), QStringLiteral("the built-in sample scene"), QString());
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    int jobs = QThread::idealThreadCount();
    QString jobsProblem;
    if (!takeJobsOption(arguments, &jobs, &jobsProblem)) {
        print(stderr, jobsProblem);
        print(stderr, usage());
        return usageError;
    }
    if (jobs < 1)
        jobs = 1;

    if (arguments.size() == 1 &&
        (arguments[0] == QLatin1String("--help") || arguments[0] == QLatin1String("-h"))) {
        print(stdout, usage());
        return exportDone;
    }
    if (arguments.size() == 2 && arguments[0] == QLatin1String("--check"))
        return checkFile(arguments[1]);
    const bool sceneAndTarget = arguments.size() == 2 && !arguments[0].startsWith(QLatin1Char('-'));
    if (!arguments.isEmpty() && !sceneAndTarget) {
        print(stderr, usage());
        return usageError;
    }

    DzApp host;
    try {
        if (sceneAndTarget)
            openSceneFile(arguments[0]);
        else
            openSampleScene();
    } catch (const SceneFileError &e) {
        print(stderr, QString::fromUtf8(e.what()));
        return usageError;
    }
    return exportOpenScene(sceneAndTarget ? arguments[1] : QStringLiteral("sample.dbz"), jobs);
}
