// Every fault point of an export: the host fails its k-th call, for every k
// from the export's first host call to its last. Whatever fails, the scene's
// settings are put back, the earlier file at the target stays, no temporary
// file is left, and the user is told what happened.
#include "plugin/exportcommand.h"

#include "documentchecker.h"
#include "hostfaults.h"
#include "support/dialogdriver.h"
#include "support/testscenes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace {

// The system's file steps, with every write to the file a fault point.
bool writeUnlessArmedToFail(platformfile::Handle handle, const char *data, std::size_t size,
                            std::string *reason) {
    if (hostFaults().writeFails()) {
        *reason = HostFaults::writeFailureReason;
        return false;
    }
    return platformfile::systemOperations().write(handle, data, size, reason);
}

const platformfile::Operations &faultingFileOperations() {
    static platformfile::Operations operations = platformfile::systemOperations();
    operations.write = writeUnlessArmedToFail;
    return operations;
}

const char apology[] = "This is not ever supposed to happen, but it did. Sorry.";
const char earlierFile[] = "the earlier export, kept on every failure";

// A modifier with an "Interactive Update" integer property, and one that is a
// float property, which the export leaves alone.
DzModifier *modifier(const char *label, int interactiveUpdate, bool locked) {
    PropertyDescription notAnInteger;
    notAnInteger.name = QStringLiteral("updateRate");
    notAnInteger.label = QStringLiteral("Interactive Update");
    notAnInteger.type = PropertyDescription::Type::Float;
    notAnInteger.floatValue = 0.25;
    notAnInteger.locked = true;
    ElementDescription modifier;
    modifier.label = QString::fromLatin1(label);
    modifier.properties = {intPropertyDescription(QStringLiteral("update"), interactiveUpdate,
                                                  locked, QStringLiteral("Interactive Update")),
                           notAnInteger};
    return buildModifier(modifier).release();
}

DzObject *object(DzElement *resolutionElement, std::optional<MeshData> base,
                 std::optional<MeshData> high, DzModifier *withModifier = nullptr) {
    DzObject *object = meshObject(resolutionElement, std::move(base), std::move(high));
    if (withModifier)
        object->addModifier(withModifier);
    return object;
}

DzSkeleton *figure(const char *name, int boneCount) {
    auto *figure = addToScene(new DzSkeleton(QString::fromLatin1(name)));
    for (int i = 0; i < boneCount; ++i)
        figure->addBone(new DzBone(QStringLiteral("bone%1").arg(i)));
    return figure;
}

DzNode *node(DzNode *node, DzObject *object) {
    addToScene(node)->setObject(object);
    return node;
}

// A base mesh whose compressed text fills the gzip device's buffer several
// times over, so that the export writes to the file more than once.
MeshData largeMesh() {
    std::mt19937 random(9);
    std::uniform_real_distribution<float> coordinate(-1, 1);
    MeshData mesh = baseTriangle();
    mesh.vertices.clear();
    for (int i = 0; i < 12000; ++i)
        mesh.vertices.push_back({coordinate(random), coordinate(random), coordinate(random)});
    return mesh;
}

// A scene with every kind of node the export tells apart, with locked and
// unlocked settings, a shared label, and, on request, a large mesh.
void buildEveryKindOfNode(bool withLargeMesh) {
    figure("Genesis", 2)
        ->setObject(object(resolutionElement(1, true, 2, false), baseTriangle(),
                           highResolutionQuad(), modifier("Morphs", 0, true)));
    figure("Skeleton", 1);
    figure("Statue", 1)->setObject(object(nullptr, baseTriangle(), highResolutionQuad()));
    figure("Ghost", 1)
        ->setObject(
            object(resolutionElement(2, false, 1, true), std::nullopt, highResolutionQuad()));
    node(new DzNode(QStringLiteral("Chair")),
         object(resolutionElement(0, false, 1, true), baseTriangle(), highResolutionQuad(),
                modifier("Smooth", 1, false)));
    node(new DzNode(QStringLiteral("Chair")),
         object(resolutionElement(1, false, 3, false), baseTriangle(), highResolutionQuad()));
    node(new DzNode(QStringLiteral("Cup")),
         object(resolutionElement(1, true, 1, true), std::nullopt, highResolutionQuad()));
    DzNode *hair =
        node(new DzStrandHairNode(QStringLiteral("Hair")),
             object(resolutionElement(1, false, 2, false), baseTriangle(), highResolutionQuad()));
    hair->addProperty(new DzFloatProperty(QStringLiteral("Density"), 0.5));
    hair->addProperty(new DzIntProperty(QStringLiteral("Segments"), 4, true));
    hair->addProperty(new DzFloatProperty(QStringLiteral("Hidden"), 1, false, false));
    node(new DzGeometryShellNode(QStringLiteral("Shell")),
         object(resolutionElement(1, true, 1, false), baseTriangle(), highResolutionQuad()));
    node(new DzNode(QStringLiteral("Lamp")), object(nullptr, baseTriangle(), std::nullopt));
    addToScene(new DzNode(QStringLiteral("Light")));
    auto *half = new DzElement(QStringLiteral("Resolution"));
    half->addProperty(new DzIntProperty(QStringLiteral("lodlevel"), 1, true));
    node(new DzNode(QStringLiteral("Half")), object(half, baseTriangle(), highResolutionQuad()));
    if (withLargeMesh)
        node(new DzNode(QStringLiteral("Rock")),
             object(resolutionElement(0, false, 0, false), largeMesh(), std::nullopt));
}

const char *kindName(HostFaultKind kind) {
    switch (kind) {
    case HostFaultKind::NothingReturned:
        return "a call answers nothing";
    case HostFaultKind::OutOfMemory:
        return "a call throws std::bad_alloc";
    case HostFaultKind::WriteFails:
        return "a write to the file fails";
    }
    return "";
}

struct FaultCase {
    const char *name;
    HostFaultKind kind;
    bool withLargeMesh;
};

void PrintTo(const FaultCase &c, std::ostream *os) {
    *os << c.name;
}

// How one export ended: the text the user is shown, or empty for success.
struct Outcome {
    QString failure;
    QString firedAt;
};

class EveryFaultPoint : public ::testing::TestWithParam<FaultCase> {
protected:
    QString target() const { return folder.filePath(QStringLiteral("party.dbz")); }

    QStringList filesInFolder() const {
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QByteArray targetBytes() const {
        QFile file(target());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A fresh scene, and the earlier file at the target.
    void prepare() {
        dzScene->clear();
        buildEveryKindOfNode(GetParam().withLargeMesh);
        QFile earlier(target());
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly | QIODevice::Truncate));
        earlier.write(earlierFile);
    }

    // One export with the k-th call of the kind failing (k 0: none).
    Outcome exportWithFault(int k) {
        Outcome outcome;
        if (k > 0)
            hostFaults().arm(GetParam().kind, k);
        else
            hostFaults().disarm();
        try {
            exportToFile(target(), makeHostGzipDevice, faultingFileOperations());
        } catch (...) {
            outcome.failure = failureMessage(std::current_exception());
        }
        outcome.firedAt = hostFaults().firedAt();
        return outcome;
    }

    // What the user may be told when this call fails, empty for success.
    QStringList acceptedOutcomes(const QString &call) const {
        switch (GetParam().kind) {
        case HostFaultKind::OutOfMemory:
            return {QString::fromLatin1(apology)};
        case HostFaultKind::WriteFails:
            return {QStringLiteral("The file \"%1\" could not be written: %2")
                        .arg(target(), QString::fromLatin1(HostFaults::writeFailureReason))};
        case HostFaultKind::NothingReturned:
            // The first fetch of the geometry is needed; a second one that
            // finds nothing gives the dummy tail. The check after a progress
            // call that the geometry being written is still the object's
            // finds it gone: a changed scene.
            if (call.contains(QLatin1String("DzObject::getCachedGeometry")))
                return {QString(), QStringLiteral("couldn't get cahced geometry"),
                        QStringLiteral("The scene changed during the export.")};
            // The UV map asked for again for a piece of its block is gone.
            if (call.contains(QLatin1String("DzFacetMesh::getUVs")))
                return {QString(), QStringLiteral("The scene changed during the export.")};
            // An object the snapshot did not see is a changed scene.
            if (call.contains(QLatin1String("DzNode::getObject")))
                return {QString(), QStringLiteral("The scene changed during the export.")};
            return {QString()};
        }
        return {};
    }

    QTemporaryDir folder;
    DzApp app;
};

TEST_P(EveryFaultPoint, LeavesTheSceneAndTheEarlierFileAndSaysWhatHappened) {
    // A run without a fault counts the calls and gives the sound document.
    prepare();
    const Outcome clean = exportWithFault(0);
    ASSERT_EQ(clean.failure, QString()) << clean.failure.toStdString();
    const DocumentCheck cleanDocument = checkDocumentFile(target());
    ASSERT_TRUE(cleanDocument.isSound()) << cleanDocument.fault.toStdString();
    const int points = hostFaults().calls(GetParam().kind);
    ASSERT_GT(points, 0);
    const int cleanTails = std::count_if(cleanDocument.entries.begin(), cleanDocument.entries.end(),
                                         [](const CheckedEntry &e) { return e.baseMissing; });
    int failures = 0;
    int successes = 0;
    int faultyPoints = 0;

    for (int k = 1; k <= points && faultyPoints < 10; ++k) {
        prepare();
        const QStringList before = sceneSettings();
        const Outcome outcome = exportWithFault(k);
        hostFaults().disarm();
        ASSERT_FALSE(outcome.firedAt.isEmpty())
            << "fault point " << k << ": the export makes the same calls every time";

        QStringList problems;
        if (sceneSettings() != before)
            problems << QStringLiteral("settings not put back:\n  ") +
                            sceneSettings().join(QLatin1String("\n  "));
        if (filesInFolder() != QStringList({"party.dbz"}))
            problems << QStringLiteral("files left: ") + filesInFolder().join(QLatin1String(", "));
        if (!acceptedOutcomes(outcome.firedAt).contains(outcome.failure))
            problems << QStringLiteral("told: \"%1\"").arg(outcome.failure);
        if (!outcome.failure.isEmpty()) {
            ++failures;
            if (targetBytes() != QByteArray(earlierFile))
                problems << QStringLiteral("the earlier file was not kept");
        } else {
            ++successes;
            const DocumentCheck document = checkDocumentFile(target());
            if (outcome.firedAt.contains(QLatin1String("DzFacetMesh::getUVs"))) {
                // The faces still name their UVs; the document says what the host said.
                // The count of the progress's steps asks for the map too, before the
                // walk: a map missing there only makes the UV block one step.
                if (!document.isSound() && !document.fault.endsWith(QLatin1String(
                                               "is out of range; the entry has 0 hd UVs")))
                    problems << QStringLiteral("document: ") + document.fault;
            } else if (!document.isSound()) {
                problems << QStringLiteral("document: ") + document.fault;
            }
            // A second fetch of the geometry that finds nothing gives the dummy
            // tail, which an object without base geometry has anyway.
            const int tails = std::count_if(document.entries.begin(), document.entries.end(),
                                            [](const CheckedEntry &e) { return e.baseMissing; });
            if (outcome.firedAt.contains(QLatin1String("DzObject::getCachedGeometry")) &&
                tails != cleanTails && tails != cleanTails + 1)
                problems << QStringLiteral("%1 dummy tails, not %2 or one more")
                                .arg(tails)
                                .arg(cleanTails);
        }
        if (!problems.isEmpty()) {
            ++faultyPoints;
            ADD_FAILURE() << "fault point " << k << " of " << points << " ("
                          << kindName(GetParam().kind) << "): " << outcome.firedAt.toStdString()
                          << "\n"
                          << problems.join(QStringLiteral("\n")).toStdString();
        }
    }
    std::printf("[ fault points ] %s: %d tried, %d failed with a message, %d harmless\n",
                kindName(GetParam().kind), points, failures, successes);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EveryFaultPoint,
    ::testing::Values(FaultCase{"nothingReturned", HostFaultKind::NothingReturned, false},
                      FaultCase{"outOfMemory", HostFaultKind::OutOfMemory, false},
                      FaultCase{"writeFails", HostFaultKind::WriteFails, true}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return info.param.name; });

// The command's own host calls before the export (the scene's file name for
// the dialog's start) fail too: the user is told, and nothing is written.
TEST(CommandFaultPoints, AFailureBeforeTheExportIsShownInTheCriticalBox) {
    QTemporaryDir folder;
    DzApp app;
    buildEveryKindOfNode(false);
    const QStringList before = sceneSettings();
    {
        // The calls the command makes up to the dialog, counted with a cancel.
        DialogDriver driver;
        driver.answerFileDialog(QString());
        hostFaults().disarm();
        entryPoint(nullptr);
    }
    const int points = hostFaults().calls(HostFaultKind::OutOfMemory);
    ASSERT_GT(points, 0);
    for (int k = 1; k <= points; ++k) {
        SCOPED_TRACE("fault point " + std::to_string(k));
        DialogDriver driver;
        driver.answerFileDialog(folder.filePath(QStringLiteral("party.dbz")));
        hostFaults().arm(HostFaultKind::OutOfMemory, k);
        entryPoint(nullptr);
        hostFaults().disarm();
        ASSERT_EQ(driver.shown().size(), 1);
        const ShownDialog box = driver.shown().last();
        EXPECT_EQ(box.kind, QStringLiteral("critical"));
        EXPECT_EQ(box.title, QStringLiteral("Export Not Successful"));
        EXPECT_EQ(box.text, QString::fromLatin1(apology));
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        EXPECT_EQ(sceneSettings(), before);
    }
    std::printf("[ fault points ] the command before the export: %d tried\n", points);
}

} // namespace
