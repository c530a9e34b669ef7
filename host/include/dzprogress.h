#pragma once
// The host's progress for long work: a text, a number of steps, and a Cancel
// the user can press while the work runs.
//
// A progress is made with its text and its number of steps, advanced with
// step() or moved to an absolute position with update(), and given a text for
// the step under way with setStepText(). The work asks isCancelled() between
// its steps. Destroying a progress finishes it.
//
// A progress made while another runs is nested in it: it spans the step of
// the outer one that is under way, so the outer one's share of the whole
// moves on as the inner one advances, and the steps add up. Cancel ends all of
// them: once the user cancels, every running progress says so.
//
// What shows the progress is the host's: the stand-in draws nothing itself. A
// program puts its own display behind it (DzProgressDisplay), and the
// stand-in records every progress for tests and lets a test press Cancel
// after a chosen number of steps (DzProgressCenter).

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class DzProgress {
public:
    DzProgress(const QString &text, int totalSteps);
    ~DzProgress();

    // Advances by steps; update() moves to stepsDone (from 0 to the total).
    void step(int steps = 1);
    void update(int stepsDone);
    // The text of the step under way, shown below the progress's own.
    void setStepText(const QString &text);
    // Whether the user pressed Cancel.
    bool isCancelled() const;

    QString text() const { return m_text; }
    QString stepText() const { return m_stepText; }
    int stepsDone() const { return m_stepsDone; }
    int totalSteps() const { return m_totalSteps; }
    // The share done, from 0 to 1, a nested progress's share of the step under
    // way included.
    double fraction() const;

private:
    Q_DISABLE_COPY(DzProgress)
    friend class DzProgressCenter;

    QString m_text;
    QString m_stepText;
    int m_totalSteps;
    int m_stepsDone;
    DzProgress *m_inner;
};

// What a display is told of the running progresses: the outermost one's
// text, the text of the innermost step that has one, and the share of the
// whole that is done.
struct DzProgressView {
    QString text;
    QString stepText;
    double fraction;
    // How many progresses run, the outermost counted.
    int depth;
};

// A program's display behind the host's progress. Every call comes on the
// thread that runs the work, from inside the progress's own calls.
class DzProgressDisplay {
public:
    virtual ~DzProgressDisplay() {}
    // A progress started, advanced, changed its text or a nested one finished.
    virtual void progressChanged(const DzProgressView &view) = 0;
    // The outermost progress finished.
    virtual void progressFinished() = 0;
    // Asked whenever the work asks whether the user cancelled: true when the
    // user asked the display to cancel.
    virtual bool cancelRequested() = 0;
};

// The stand-in's side of every progress: the running ones, the display, the
// record for tests, and the Cancel a test presses.
class DzProgressCenter {
public:
    DzProgressCenter();

    // The display behind every progress, or null; not owned.
    void setDisplay(DzProgressDisplay *display) { m_display = display; }
    DzProgressDisplay *display() const { return m_display; }

    // Every progress call, in order, nested ones indented by two blanks a level:
    //   "start <text>, <total> steps"
    //   "text <step text>"
    //   "step <done> of <total>"
    //   "update <done> of <total>"
    //   "cancel" (the user presses Cancel)
    //   "finish <text> at <done> of <total>"
    // A text longer than 1024 characters is kept to its first 1024 and "...".
    QStringList recorded() const { return m_recorded; }
    void clearRecord() { m_recorded.clear(); }

    // The user presses Cancel once that many steps and updates have been
    // made from now on, of any progress; 0 presses it at once. A negative
    // count never presses it.
    void cancelAfterAdvances(int advances);
    bool cancelPressed() const { return m_cancelPressed; }

    // The running progresses, the outermost first.
    QList<const DzProgress *> running() const;
    DzProgressView view() const;

private:
    friend class DzProgress;
    void started(DzProgress *progress);
    void advanced(const DzProgress &progress, const char *how);
    void textChanged(const DzProgress &progress);
    void finished(DzProgress *progress);
    bool askCancelled();
    void pressCancel();
    void record(const DzProgress &progress, const QString &what);
    int depthOf(const DzProgress &progress) const;
    void showView();

    QList<DzProgress *> m_running;
    DzProgressDisplay *m_display;
    QStringList m_recorded;
    int m_advancesBeforeCancel;
    bool m_cancelPressed;
};

// The progress side of the running host application (a detached one while no
// application object exists).
DzProgressCenter &hostProgressCenter();
