// libFuzzer target: hostile scene files for the stand-in host's scene-file
// reader. Every input is either refused with a SceneFileError that names the
// scene and says what is wrong, or opened; an opened scene is exported as well.
// Anything else (a crash, a sanitizer report, another exception, a hang) is a
// finding.
#include "hostfaults.h"
#include "scenes/scenefile.h"
#include "writer/exportscene.h"

#include "dzapp.h"
#include "dzscene.h"

#include <QBuffer>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace {

const char sourceName[] = "hostile.json";

// OBJ paths in the scene are relative to the examples, so the seeds' meshes
// are found.
QString baseDir() {
    return QStringLiteral(QUORBEL_EXAMPLES_DIR);
}

[[noreturn]] void finding(const char *what, const char *detail) {
    std::fprintf(stderr, "finding: %s: %s\n", what, detail);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    static QCoreApplication application(*argc, *argv);
    static DzApp app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    bool opened = false;
    try {
        openSceneText(text, QString::fromLatin1(sourceName), baseDir());
        opened = true;
    } catch (const SceneFileError &e) {
        // A refusal names the scene and says what is wrong.
        const std::string message = e.what();
        if (message.rfind(std::string(sourceName) + ": ", 0) != 0 ||
            message.size() <= sizeof(sourceName) + 1)
            finding("a refusal without a clear message", e.what());
    } catch (const std::exception &e) {
        finding("an exception that is not a refusal", e.what());
    } catch (...) {
        finding("an exception that is not a refusal", "(not a std::exception)");
    }
    if (opened) {
        // The export may fail with its own messages; it must not crash.
        QBuffer device;
        device.open(QIODevice::WriteOnly);
        try {
            exportScene(&device);
        } catch (const std::runtime_error &) {
        }
    }
    dzScene->clear();
    return 0;
}
