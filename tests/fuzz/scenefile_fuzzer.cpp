// libFuzzer target: hostile scene files for the stand-in host's scene-file
// reader. Every input is either refused with a SceneFileError that names the
// scene and says what is wrong, or read; a scene read is built and exported as
// well, unless its subdivision is beyond a small budget.
// Anything else (a crash, a sanitizer report, another exception, a hang) is a
// finding.
#include "hostfaults.h"
#include "scenes/scenefile.h"
#include "scenes/subdivision.h"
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

// A sound scene can ask for a great deal of geometry (a cube at subdivision
// level 9 is 1.5 million facets), which takes seconds to build and export
// under the sanitizers without being a finding: such a scene is read and
// checked, but built only when its subdivision fits in a small budget. Large
// meshes have tests and benchmarks of their own.
const long long subdivisionBudgetBytes = 64ll << 20;

bool subdivisionFitsTheBudget(const SceneDescription &scene) {
    for (const NodeDescription &node : scene.nodes) {
        const std::optional<ObjectDescription> &object = node.object;
        if (object && object->mesh && !object->hdMesh && cachesHighResolution(*object) &&
            subdivisionLevel(*object) > 0 &&
            !subdivisionSizeProblem(*object->mesh, subdivisionLevel(*object),
                                    subdivisionBudgetBytes)
                 .isEmpty())
            return false;
    }
    return true;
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
        const SceneDescription scene =
            readSceneText(text, QString::fromLatin1(sourceName), baseDir());
        if (subdivisionFitsTheBudget(scene)) {
            buildScene(scene);
            opened = true;
        }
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
