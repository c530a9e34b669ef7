// Cancel in the host's progress, pressed at every step of an export in turn:
// the export ends as a failure does, with nothing lost, and the user is told
// it was cancelled, not that it failed or that the file was saved.
#include "plugin/exportcommand.h"
#include "writer/exportprogress.h"

#include "support/dialogdriver.h"
#include "support/qstringprint.h"
#include "support/testscenes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The scene's export has these many steps: "Statue" (at high resolution) its
// head, four blocks at high resolution and two at base; "Stool" its head and
// two blocks.
const int stepsOfTheExport = 10;

// The final restore, as any failure ends: every "Interactive Update" first,
// then each object's values and locks, then one event pass, in which the
// host rebuilds both objects' geometry.
const QStringList finalRestore = {
    "value Smooth/Interactive Update = 0",
    "lock Smooth/Interactive Update = on",
    "value Resolution/lodlevel = 1",
    "lock Resolution/lodlevel = on",
    "value Resolution/SubDIALevel = 2",
    "lock Resolution/SubDIALevel = off",
    "value Resolution/lodlevel = 0",
    "lock Resolution/lodlevel = off",
    "value Resolution/SubDIALevel = 1",
    "lock Resolution/SubDIALevel = on",
    "events",
    "rebuild StatueShape",
    "rebuild StoolShape",
};

class CancelAtEveryStep : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        DzObject *statue =
            meshObject(resolutionElement(1, true, 2, false), baseTriangle(), highResolutionQuad());
        statue->setLabel(QStringLiteral("StatueShape"));
        addToScene(new DzNode(QStringLiteral("Statue")))->setObject(statue);
        DzObject *stool =
            meshObject(resolutionElement(0, false, 1, true), baseTriangle(), std::nullopt);
        stool->setLabel(QStringLiteral("StoolShape"));
        auto *smooth = new DzModifier(QStringLiteral("Smooth"));
        smooth->addProperty(new DzIntProperty(QStringLiteral("Interactive Update"), 0, true));
        stool->addModifier(smooth);
        addToScene(new DzNode(QStringLiteral("Stool")))->setObject(stool);
    }

    QString target() const { return folder.filePath(QStringLiteral("party.dbz")); }

    QByteArray targetBytes() const {
        QFile file(target());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QStringList filesInFolder() const {
        return QDir(folder.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Runs the command as the user does, choosing the scene's name: the
    // target then exists without the dialog asking to replace it.
    QList<ShownDialog> runCommand() {
        DialogDriver driver;
        driver.answerFileDialog(folder.filePath(QStringLiteral("party.duf")));
        entryPoint(nullptr);
        return driver.shown();
    }

    // The host steps of the export: the event passes of the file dialog's
    // own loop, before it, and of the message box's, after it, left off
    // (how many there are depends on how soon the dialogs are answered).
    QStringList exportSteps() {
        QStringList steps = app.recorder().steps();
        while (!steps.isEmpty() && steps.first() == QLatin1String("events"))
            steps.removeFirst();
        while (!steps.isEmpty() && steps.last() == QLatin1String("events"))
            steps.removeLast();
        return steps;
    }

    QTemporaryDir folder;
    DzApp app;
};

TEST_P(CancelAtEveryStep, KeepsTheEarlierFileRestoresEverythingAndSaysCancelled) {
    const int step = GetParam();
    // A complete export, for its sequence of host steps before the restore.
    app.recorder().clear();
    ASSERT_EQ(runCommand().value(1).title, QStringLiteral("Export Successful"));
    const QStringList complete = exportSteps();
    ASSERT_EQ(complete.mid(complete.size() - finalRestore.size()), finalRestore);
    const QStringList beforeRestore = complete.mid(0, complete.size() - finalRestore.size());

    QFile earlier(target());
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();
    const QStringList settingsBefore = sceneSettings();
    app.recorder().clear();
    app.progressCenter().clearRecord();
    app.progressCenter().cancelAfterAdvances(step);
    const QList<ShownDialog> shown = runCommand();

    ASSERT_EQ(shown.size(), 2);
    const ShownDialog box = shown[1];
    EXPECT_EQ(box.kind, QStringLiteral("information"));
    EXPECT_EQ(box.title, QStringLiteral("Export cancelled"));
    EXPECT_EQ(box.text, QStringLiteral("Export cancelled"));
    EXPECT_EQ(box.buttons, QStringList({"OK"}));
    EXPECT_EQ(targetBytes(), QByteArray("earlier"));
    EXPECT_EQ(filesInFolder(), QStringList({"party.dbz"})) << "no new file left";
    EXPECT_EQ(sceneSettings(), settingsBefore) << "every value and lock back";

    // The host steps up to the Cancel are those of a complete export; then
    // the restore, as after a failure, and nothing else.
    const QStringList steps = exportSteps();
    ASSERT_GE(steps.size(), finalRestore.size());
    EXPECT_EQ(steps.mid(steps.size() - finalRestore.size()), finalRestore);
    const QStringList upToCancel = steps.mid(0, steps.size() - finalRestore.size());
    EXPECT_EQ(upToCancel, beforeRestore.mid(0, upToCancel.size()));

    // The progress stops where the Cancel was pressed.
    const QStringList progress = app.progressCenter().recorded();
    ASSERT_GE(progress.size(), 2);
    const QString finish =
        QStringLiteral("finish Exporting the scene at %1 of %2").arg(step).arg(stepsOfTheExport);
    EXPECT_EQ(progress.last(), finish);
    if (step == 0) {
        EXPECT_EQ(progress,
                  QStringList(
                      {"cancel",
                       QStringLiteral("start Exporting the scene, %1 steps").arg(stepsOfTheExport),
                       finish}));
    } else {
        EXPECT_EQ(progress.mid(progress.size() - 3),
                  QStringList({QStringLiteral("step %1 of %2").arg(step).arg(stepsOfTheExport),
                               "cancel", finish}));
    }
}

INSTANTIATE_TEST_SUITE_P(EachStep, CancelAtEveryStep, ::testing::Range(0, stepsOfTheExport + 1));

TEST(WasCancelled, OnlyForTheUsersCancel) {
    EXPECT_TRUE(wasCancelled(std::make_exception_ptr(ExportCancelled())));
    EXPECT_FALSE(wasCancelled(std::make_exception_ptr(std::runtime_error("Export cancelled"))));
    EXPECT_FALSE(wasCancelled(std::make_exception_ptr(42)));
}

} // namespace
