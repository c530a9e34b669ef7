#include "dzprogress.h"

#include "dzapp.h"

DzProgress::DzProgress(const QString &text, int totalSteps)
    : m_text(text), m_totalSteps(qMax(0, totalSteps)), m_stepsDone(0), m_inner(nullptr) {
    hostProgressCenter().started(this);
}

DzProgress::~DzProgress() {
    hostProgressCenter().finished(this);
}

void DzProgress::step(int steps) {
    // Held between 0 and the total, so with 5 steps, step(3) twice ends at 5; a progress made with
    // 0 steps stays at 0.
    m_stepsDone = qBound(0, m_stepsDone + steps, m_totalSteps);
    hostProgressCenter().advanced(*this, "step");
}

void DzProgress::update(int stepsDone) {
    m_stepsDone = qBound(0, stepsDone, m_totalSteps);
    hostProgressCenter().advanced(*this, "update");
}

void DzProgress::setStepText(const QString &text) {
    m_stepText = text;
    hostProgressCenter().textChanged(*this);
}

bool DzProgress::isCancelled() const {
    return hostProgressCenter().askCancelled();
}

double DzProgress::fraction() const {
    // Without steps of its own, a progress is its nested one's share, or none.
    const double inner = m_inner ? m_inner->fraction() : 0;
    if (m_totalSteps == 0)
        return inner;
    // The nested progress counts as part of the current step: 1 of 4 done with the inner one at
    // 0.5 gives 1.5 / 4 = 0.375. The upper bound matters when all steps are done and a nested one
    // still runs.
    return qBound(0.0, (m_stepsDone + inner) / m_totalSteps, 1.0);
}

DzProgressCenter::DzProgressCenter()
    : m_display(nullptr), m_advancesBeforeCancel(-1), m_cancelPressed(false) {}

// With 2, the first advance leaves 1 and the second presses Cancel; 0 presses at once, and a
// negative number switches the countdown off.
void DzProgressCenter::cancelAfterAdvances(int advances) {
    m_advancesBeforeCancel = advances;
    m_cancelPressed = false;
    if (advances == 0)
        pressCancel();
}

void DzProgressCenter::pressCancel() {
    m_advancesBeforeCancel = -1;
    m_cancelPressed = true;
    m_recorded.append(QString(2 * qMax(0, m_running.size() - 1), QLatin1Char(' ')) +
                      QStringLiteral("cancel"));
}

QList<const DzProgress *> DzProgressCenter::running() const {
    QList<const DzProgress *> running;
    for (const DzProgress *progress : m_running)
        running.append(progress);
    return running;
}

DzProgressView DzProgressCenter::view() const {
    DzProgressView view;
    view.fraction = 0;
    view.depth = m_running.size();
    if (m_running.isEmpty())
        return view;
    view.text = m_running.first()->text();
    view.fraction = m_running.first()->fraction();
    // Later entries overwrite earlier ones, so the innermost non-empty step text wins, while text
    // and fraction come from the outermost progress.
    for (const DzProgress *progress : m_running)
        if (!progress->stepText().isEmpty())
            view.stepText = progress->stepText();
    return view;
}

void DzProgressCenter::started(DzProgress *progress) {
    // Linked before the append, while last() is still the enclosing progress.
    if (!m_running.isEmpty())
        m_running.last()->m_inner = progress;
    m_running.append(progress);
    record(*progress,
           QStringLiteral("start %1, %2 steps").arg(progress->text()).arg(progress->totalSteps()));
    showView();
}

void DzProgressCenter::advanced(const DzProgress &progress, const char *how) {
    record(progress, QStringLiteral("%1 %2 of %3")
                         .arg(QLatin1String(how))
                         .arg(progress.stepsDone())
                         .arg(progress.totalSteps()));
    if (m_advancesBeforeCancel > 0 && --m_advancesBeforeCancel == 0)
        pressCancel();
    showView();
}

void DzProgressCenter::textChanged(const DzProgress &progress) {
    record(progress, QStringLiteral("text ") + progress.stepText());
    showView();
}

void DzProgressCenter::finished(DzProgress *progress) {
    // Recorded before the removal, so that the progress is still found and indented at its own
    // depth.
    record(*progress, QStringLiteral("finish %1 at %2 of %3")
                          .arg(progress->text())
                          .arg(progress->stepsDone())
                          .arg(progress->totalSteps()));
    const int at = m_running.indexOf(progress);
    if (at < 0)
        return;
    // The one it was nested in now spans its own steps again; one nested in
    // it (finished out of order) moves up a level.
    if (at > 0)
        m_running[at - 1]->m_inner = progress->m_inner;
    m_running.removeAt(at);
    if (m_running.isEmpty()) {
        // The work is over: a Cancel pressed for it is used up.
        m_cancelPressed = false;
        if (m_display)
            m_display->progressFinished();
        return;
    }
    showView();
}

bool DzProgressCenter::askCancelled() {
    // Once Cancel is pressed the display is no longer asked, so one press is recorded once.
    if (!m_cancelPressed && m_display && m_display->cancelRequested())
        pressCancel();
    return m_cancelPressed;
}

void DzProgressCenter::record(const DzProgress &progress, const QString &what) {
    // A record keeps the start of a long text (a node's name in a step text
    // may be megabytes long), so the record's memory doesn't grow with the
    // name times the steps.
    const int kept = 1024;
    m_recorded.append(QString(2 * depthOf(progress), QLatin1Char(' ')) +
                      (what.size() > kept ? what.left(kept) + QLatin1String("...") : what));
}

int DzProgressCenter::depthOf(const DzProgress &progress) const {
    const int at = m_running.indexOf(const_cast<DzProgress *>(&progress));
    // A progress not in the list is indented as if it were the next one nested.
    return at < 0 ? m_running.size() : at;
}

void DzProgressCenter::showView() {
    if (m_display)
        m_display->progressChanged(view());
}

DzProgressCenter &hostProgressCenter() {
    // Progress made while no application object exists goes to a center
    // nobody reads.
    static DzProgressCenter detached;
    return dzApp ? dzApp->progressCenter() : detached;
}
