// The stand-in host's progress: steps and updates, nested progresses adding
// up, the display behind it, the record and the Cancel a test presses.
#include "dzapp.h"
#include "dzprogress.h"

#include "support/qstringprint.h"

#include <gtest/gtest.h>

namespace {

// A display that keeps what it was shown, and cancels when told to.
class KeptDisplay : public DzProgressDisplay {
public:
    void progressChanged(const DzProgressView &view) override {
        // Three decimals are enough to tell the steps apart and let a test compare whole lines as
        // text: 1.5 / 4 is kept as 0.375.
        shown.append(QStringLiteral("%1 | %2 | %3")
                         .arg(view.text, view.stepText)
                         .arg(view.fraction, 0, 'f', 3));
    }
    void progressFinished() override { shown.append(QStringLiteral("finished")); }
    bool cancelRequested() override {
        // Counted so that a test can tell a question put to the display from one answered by a
        // Cancel already known.
        ++asked;
        return cancel;
    }

    QStringList shown;
    int asked = 0;
    bool cancel = false;
};

class StandInProgress : public ::testing::Test {
protected:
    DzApp app;
    // Refers into app, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    DzProgressCenter &center = app.progressCenter();
};

TEST_F(StandInProgress, StepsAndUpdatesAreRecordedAndItFinishesWhenDestroyed) {
    {
        DzProgress progress(QStringLiteral("Exporting"), 4);
        progress.setStepText(QStringLiteral("first"));
        progress.step();
        progress.step(2);
        // One step and then two more of four: 3 / 4.
        EXPECT_DOUBLE_EQ(progress.fraction(), 0.75);
        // update() sets the count where step() adds to it, so this goes back from 3 to 1.
        progress.update(1);
        progress.update(9); // no further than the total
        EXPECT_EQ(progress.stepsDone(), 4);
        // A progress at its total still runs; it leaves the list when it is destroyed at the end
        // of this block.
        EXPECT_EQ(center.running().size(), 1);
    }
    EXPECT_TRUE(center.running().isEmpty());
    EXPECT_EQ(center.recorded(), QStringList({
                                     "start Exporting, 4 steps",
                                     "text first",
                                     "step 1 of 4",
                                     "step 3 of 4",
                                     "update 1 of 4",
                                     "update 4 of 4",
                                     "finish Exporting at 4 of 4",
                                 }));
}

TEST_F(StandInProgress, ANestedProgressSpansTheOuterOnesStepUnderWay) {
    KeptDisplay display;
    center.setDisplay(&display);
    DzProgress outer(QStringLiteral("Outer"), 4);
    outer.setStepText(QStringLiteral("a"));
    outer.step();
    {
        DzProgress inner(QStringLiteral("Inner"), 2);
        inner.setStepText(QStringLiteral("b"));
        inner.step();
        // One step of four done, and half of the second.
        EXPECT_DOUBLE_EQ(outer.fraction(), 1.5 / 4);
        EXPECT_DOUBLE_EQ(center.view().fraction, 1.5 / 4);
        // The view takes its step text from the innermost progress that has one, while its
        // fraction is that of the whole work.
        EXPECT_EQ(center.view().stepText, QStringLiteral("b"));
        EXPECT_EQ(center.view().depth, 2);
    }
    EXPECT_DOUBLE_EQ(outer.fraction(), 0.25) << "the outer one steps itself";
    outer.step();
    EXPECT_EQ(center.recorded(), QStringList({
                                     "start Outer, 4 steps",
                                     "text a",
                                     "step 1 of 4",
                                     "  start Inner, 2 steps",
                                     "  text b",
                                     "  step 1 of 2",
                                     "  finish Inner at 1 of 2",
                                     "step 2 of 4",
                                 }));
    // The fourth line is the inner start: it has no step text yet, so the outer "a" still shows,
    // under the outer title. The inner end at 1 of 2 drops the fraction from 0.375 back to 0.250,
    // and the outer step then takes it to 0.500.
    EXPECT_EQ(display.shown, QStringList({
                                 "Outer |  | 0.000",
                                 "Outer | a | 0.000",
                                 "Outer | a | 0.250",
                                 "Outer | a | 0.250",
                                 "Outer | b | 0.250",
                                 "Outer | b | 0.375",
                                 "Outer | a | 0.250",
                                 "Outer | a | 0.500",
                             }));
    // The display is a local and the center lives on in the fixture, so the center must let go of
    // it here. The outer progress is still running, so its finish is no longer shown.
    center.setDisplay(nullptr);
}

TEST_F(StandInProgress, TheDisplayHearsTheOutermostFinish) {
    KeptDisplay display;
    center.setDisplay(&display);
    { DzProgress progress(QStringLiteral("Work"), 1); }
    // The progress never stepped, yet its end is told: "finished" follows from the destruction,
    // not from reaching the total.
    EXPECT_EQ(display.shown, QStringList({"Work |  | 0.000", "finished"}));
    center.setDisplay(nullptr);
}

TEST_F(StandInProgress, ATestPressesCancelAfterTheChosenAdvances) {
    // Advances count across nested progresses: the outer step below is the first, the inner update
    // the second.
    center.cancelAfterAdvances(2);
    DzProgress progress(QStringLiteral("Work"), 5);
    progress.step();
    EXPECT_FALSE(progress.isCancelled());
    {
        DzProgress inner(QStringLiteral("Inner"), 3);
        inner.update(2);
        EXPECT_TRUE(inner.isCancelled());
    }
    EXPECT_TRUE(progress.isCancelled()) << "every running progress is cancelled";
    // Entries 0 to 2 are the outer start, its step and the inner start, so the Cancel comes
    // directly after the advance that used up the count.
    EXPECT_EQ(center.recorded().mid(3, 2), QStringList({"  update 2 of 3", "  cancel"}));
}

TEST_F(StandInProgress, CancelAtOnceIsSeenByTheFirstQuestion) {
    // With a count of 0 the Cancel is pressed before there is a progress, and it waits for the
    // next one to start.
    center.cancelAfterAdvances(0);
    DzProgress progress(QStringLiteral("Work"), 5);
    EXPECT_TRUE(progress.isCancelled());
}

TEST_F(StandInProgress, ACancelIsUsedUpWhenTheWorkFinishes) {
    center.cancelAfterAdvances(0);
    { DzProgress progress(QStringLiteral("Work"), 1); }
    // The first progress took the waiting Cancel with it when it ended, although nobody asked
    // whether it was cancelled.
    DzProgress next(QStringLiteral("Next"), 1);
    EXPECT_FALSE(next.isCancelled());
}

TEST_F(StandInProgress, TheDisplayIsAskedForTheUsersCancel) {
    KeptDisplay display;
    center.setDisplay(&display);
    DzProgress progress(QStringLiteral("Work"), 3);
    EXPECT_FALSE(progress.isCancelled());
    display.cancel = true;
    EXPECT_TRUE(progress.isCancelled());
    display.cancel = false;
    EXPECT_TRUE(progress.isCancelled()) << "a Cancel holds until the work ends";
    // Three questions but two for the display: the second answer was yes, and the third question
    // was answered from what was remembered.
    EXPECT_EQ(display.asked, 2);
    EXPECT_EQ(center.recorded().last(), QStringLiteral("cancel"));
    center.setDisplay(nullptr);
}

} // namespace
