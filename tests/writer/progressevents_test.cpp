// A host whose progress processes events, as a progress with a Cancel the
// user can click does: in such a pass a timer, a script or the user may
// change the mesh the export is writing. The export must never read the host
// memory it had before the pass (the composing workers least of all), and
// ends as on any changed scene, with every setting put back. It also holds
// the progress until the scene is back, and takes a Cancel pressed from
// outside between any two pieces of a block.
#include "writer/exportprogress.h"
#include "writer/exportscene.h"
#include "writer/piecepipeline.h"

#include "support/qstringprint.h"
#include "support/recordingdevice.h"
#include "support/testscenes.h"

#include "dzprogress.h"
#include "hostfaults.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

const char sceneChanged[] = "The scene changed during the export.";

// 40,000 records: two full pieces of 16,384 and a third.
const int largeCount = 40000;

// A mesh of count vertices, UV pairs and triangles, in the group "Skin".
MeshData largeMesh(int count, float offset) {
    MeshData mesh;
    mesh.hasUVMap = true;
    mesh.uvLabel = QStringLiteral("UVs");
    mesh.materialGroups = QStringList({"Skin"});
    for (int i = 0; i < count; ++i) {
        mesh.vertices.push_back({float(i) + offset, 1, 2});
        mesh.uvs.push_back({float(i) / float(count), 0.5f});
        mesh.facets.push_back(makeFacet({i, (i + 1) % count, (i + 2) % count}, {i, i, i}));
    }
    return mesh;
}

// The host's progress display processes events on every call, and once, at
// the chosen Cancel query, lets something happen to the scene before that.
class EventPassingDisplay : public DzProgressDisplay {
public:
    // What happens at the query'th Cancel query (from 1) made while the step
    // text is stepText.
    void at(const QString &stepText, int query, std::function<void()> happening) {
        m_stepText = stepText;
        m_query = query;
        m_happening = std::move(happening);
    }
    // Called once the outermost progress ends.
    std::function<void()> onFinished;

    // From now on the display asks the progress to cancel, as an interrupt
    // or a click on its Cancel does.
    void pressCancel() { m_cancelPressed = true; }
    bool happened() const { return m_happened; }
    // The Cancel queries made while the step text was the chosen one.
    int queries() const { return m_queries; }
    QStringList stepTexts() const { return m_stepTexts; }

    void progressChanged(const DzProgressView &view) override {
        if (m_stepTexts.isEmpty() || m_stepTexts.last() != view.stepText)
            m_stepTexts.append(view.stepText);
        m_current = view.stepText;
        QCoreApplication::processEvents();
    }
    void progressFinished() override {
        if (onFinished)
            onFinished();
    }
    bool cancelRequested() override {
        if (m_current == m_stepText && ++m_queries == m_query && !m_happened && m_happening) {
            m_happened = true;
            m_happening();
        }
        QCoreApplication::processEvents();
        return m_cancelPressed;
    }

private:
    QString m_stepText;
    QString m_current;
    int m_query = 0;
    int m_queries = 0;
    std::function<void()> m_happening;
    bool m_happened = false;
    bool m_cancelPressed = false;
    QStringList m_stepTexts;
};

class ProgressEvents : public ::testing::Test {
protected:
    ProgressEvents() { app.progressCenter().setDisplay(&display); }
    ~ProgressEvents() override {
        app.progressCenter().setDisplay(nullptr);
        setComposingThreads(-1);
    }

    std::string exportFailure() {
        try {
            exportScene(&device);
        } catch (const ExportCancelled &) {
            return "cancelled";
        } catch (const std::runtime_error &e) {
            return e.what();
        }
        return "";
    }

    DzApp app;
    EventPassingDisplay display;
    RecordingDevice device;
};

// The scene the export writes: "Rock", an object with large geometry at both
// resolutions, at high resolution or at base; a strand-hair node's also has
// its base faces written.
DzNode *rock(bool highResolution, bool strandHair = false) {
    DzNode *node = addToScene(strandHair ? new DzStrandHairNode(QStringLiteral("Rock"))
                                         : new DzNode(QStringLiteral("Rock")));
    DzObject *object = meshObject(resolutionElement(highResolution ? 1 : 0, true, 2, false),
                                  largeMesh(largeCount, 0), largeMesh(largeCount, 0.5f));
    object->setLabel(QStringLiteral("RockShape"));
    node->setObject(object);
    return node;
}

DzNode *rockNode() {
    return dzScene->getNode(0);
}

struct Change {
    const char *name;
    std::function<void()> make;
    bool settingsKept; // the node's settings are still in the scene afterwards
};

const Change changes[] = {
    {"resolutionChanged",
     [] {
         auto *subd = qobject_cast<DzIntProperty *>(
             rockNode()->getObject()->getResolutionElement()->findProperty(
                 QStringLiteral("SubDIALevel")));
         subd->setValue(1);
     },
     true},
    {"objectRemoved", [] { rockNode()->setObject(nullptr); }, false},
    {"geometryRebuilt",
     [] { rockNode()->getObject()->setGeometry(largeMesh(largeCount, 0), largeMesh(100, 0)); },
     true},
};

struct BlockCase {
    const char *name;
    bool highResolution; // the object's own resolution
    const char *block;   // the block's key in the step text
    bool strandHair;
};

const BlockCase blocks[] = {
    {"hdVertices", true, "hd vertices", false},
    {"hdUVs", true, "hd uvs", false},
    {"hdFaces", true, "hd faces", false},
    // Base blocks after the switch from high resolution: pieces are not steps.
    {"baseVerticesAfterHighResolution", true, "vertices", false},
    {"baseFacesOfStrandHairAfterHighResolution", true, "faces", true},
    // At base resolution pieces are steps.
    {"baseVertices", false, "vertices", false},
    {"baseFacesOfStrandHair", false, "faces", true},
};

struct ChangeCase {
    BlockCase block;
    Change change;
    int threads;
};

void PrintTo(const ChangeCase &c, std::ostream *os) {
    *os << c.block.name << ", " << c.change.name << ", " << c.threads << " threads";
}

std::vector<ChangeCase> changeCases() {
    std::vector<ChangeCase> cases;
    for (const BlockCase &block : blocks)
        for (const Change &change : changes)
            for (int threads : {0, 1, 3})
                cases.push_back(ChangeCase{block, change, threads});
    return cases;
}

class SceneChangedInAProgressCall : public ProgressEvents,
                                    public ::testing::WithParamInterface<ChangeCase> {};

// The change is made at the first Cancel query inside the block, after its
// first piece of three: the workers have the next ones composed or under way.
TEST_P(SceneChangedInAProgressCall, EndsTheExportWithEverySettingPutBack) {
    const ChangeCase &c = GetParam();
    rock(c.block.highResolution, c.block.strandHair);
    const QStringList before = sceneSettings();
    setComposingThreads(c.threads);
    const int offThreadBefore = hostFaults().callsOffMainThread();
    display.at(QStringLiteral("\"Rock\" ") + QLatin1String(c.block.block), 1, c.change.make);

    EXPECT_EQ(exportFailure(), sceneChanged);
    EXPECT_TRUE(display.happened());
    EXPECT_EQ(sceneSettings(), c.change.settingsKept ? before : QStringList());
    EXPECT_EQ(hostFaults().callsOffMainThread(), offThreadBefore);
    // Nothing of the block after the change reached the device: at most its
    // first piece.
    const QByteArray key = QByteArray("\"") + c.block.block + "\": [\n";
    const int at = device.bytes().lastIndexOf(key);
    if (at >= 0) {
        EXPECT_LE(device.bytes().mid(at).count("\n            ["), 16384);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SceneChangedInAProgressCall, ::testing::ValuesIn(changeCases()),
                         [](const ::testing::TestParamInfo<ChangeCase> &info) {
                             return std::string(info.param.block.name) + "_" +
                                    info.param.change.name + "_" +
                                    std::to_string(info.param.threads) + "threads";
                         });

// Inside the base blocks of an object at high resolution the pieces are not
// steps (their size was not known when the steps were counted); the Cancel is
// still taken after every piece. Pressed from outside after the first piece of
// the base vertices (40,000 records, three pieces), it ends the export there.
TEST_F(ProgressEvents, ACancelInsideABaseBlockAtHighResolutionIsTakenAfterThePiece) {
    rock(true);
    const QStringList before = sceneSettings();
    app.progressCenter().clearRecord();
    display.at(QStringLiteral("\"Rock\" vertices"), 1, [this] { display.pressCancel(); });

    EXPECT_EQ(exportFailure(), "cancelled");
    EXPECT_EQ(display.queries(), 1) << "no piece after the Cancel";
    EXPECT_EQ(sceneSettings(), before);
    const QStringList recorded = app.progressCenter().recorded();
    ASSERT_GE(recorded.size(), 3);
    EXPECT_EQ(
        recorded.mid(recorded.size() - 3),
        QStringList({"text \"Rock\" vertices", "cancel", "finish Exporting the scene at 12 of 13"}))
        << "the Cancel inside the block, before its one step";
}

// The progress is shown until the scene is back: when it ends, every value
// and lock the export changed is already put back, after a complete export,
// a failure and a Cancel alike.
struct EndCase {
    const char *name;
    std::function<void(EventPassingDisplay &)> during;
    const char *outcome;
};

void PrintTo(const EndCase &c, std::ostream *os) {
    *os << c.name;
}

class ProgressEnd : public ProgressEvents, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ProgressEnd, ComesOnceTheSceneIsBack) {
    rock(true);
    DzNode *locked = addToScene(new DzNode(QStringLiteral("Stone")));
    locked->setObject(
        meshObject(resolutionElement(1, true, 2, true), baseTriangle(), highResolutionQuad()));
    const QStringList before = sceneSettings();
    QStringList atTheEnd;
    int ends = 0;
    display.onFinished = [&] {
        ++ends;
        atTheEnd = sceneSettings();
    };
    GetParam().during(display);

    EXPECT_EQ(exportFailure(), GetParam().outcome);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(atTheEnd, before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgressEnd,
    ::testing::Values(EndCase{"complete", [](EventPassingDisplay &) {}, ""},
                      EndCase{"cancelled",
                              [](EventPassingDisplay &display) {
                                  display.at(QStringLiteral("\"Rock\" hd faces"), 1,
                                             [&display] { display.pressCancel(); });
                              },
                              "cancelled"},
                      EndCase{"sceneChanged",
                              [](EventPassingDisplay &display) {
                                  display.at(QStringLiteral("\"Rock\" hd uvs"), 1, changes[0].make);
                              },
                              sceneChanged}),
    [](const ::testing::TestParamInfo<EndCase> &info) { return info.param.name; });

} // namespace
