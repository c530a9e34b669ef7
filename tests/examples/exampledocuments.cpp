// Writes the document of every example scene (examples/*.json) into a folder
// as NAME.dbz, through the export's write path and the host's gzip device, as
// the host's export writes it. The build against Qt 5 and the one against
// Qt 4.8 both run it (the test example_documents), and CI compares their
// folders byte for byte: the documents must not depend on the Qt the module
// runs with.
// usage: quorbel-example-documents FOLDER
#include "plugin/exportcommand.h"
#include "scenes/scenefile.h"

#include "dzapp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <exception>

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QFile::decodeName(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "%s: can't be made\n", argv[1]);
        return 1;
    }
    const QDir examples(QStringLiteral(QUORBEL_EXAMPLES_DIR));
    const QStringList scenes =
        examples.entryList(QStringList(QStringLiteral("*.json")), QDir::Files, QDir::Name);
    if (scenes.isEmpty()) {
        std::fprintf(stderr, "no example scenes in %s\n", QUORBEL_EXAMPLES_DIR);
        return 1;
    }
    DzApp host;
    for (const QString &scene : scenes) {
        const QString target = folder + QLatin1Char('/') + QFileInfo(scene).completeBaseName() +
                               QStringLiteral(".dbz");
        try {
            openSceneFile(examples.filePath(scene));
            exportToFile(target);
        } catch (const std::exception &failure) {
            std::fprintf(stderr, "%s: %s\n", scene.toUtf8().constData(), failure.what());
            return 1;
        }
        std::printf("%s\n", target.toUtf8().constData());
    }
    return 0;
}
