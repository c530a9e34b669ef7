#include "hostrecorder.h"

#include "dzapp.h"
#include "dzelement.h"
#include "dzobject.h"

#include <QAbstractEventDispatcher>

namespace {
QString propertyPath(const DzProperty &property) {
    const DzElement *owner = property.getOwner();
    // A property without an owner gets an empty label, giving /name rather than label/name.
    return (owner ? owner->getLabel() : QString()) + QLatin1Char('/') + property.getName();
}
} // namespace

HostRecorder::HostRecorder() = default;

int HostRecorder::eventPasses() const {
    return m_steps.count(QStringLiteral("events"));
}

void HostRecorder::recordValueWrite(const DzProperty &property, const QString &value,
                                    bool accepted) {
    // The strings go into one arg() call, so a percent marker inside a value stays text instead of
    // being replaced by a later argument.
    m_steps.append(QStringLiteral("value %1 = %2%3")
                       .arg(propertyPath(property), value,
                            accepted ? QString() : QStringLiteral(", refused")));
}

void HostRecorder::recordLockWrite(const DzProperty &property, bool locked) {
    m_steps.append(
        QStringLiteral("lock %1 = %2")
            .arg(propertyPath(property), locked ? QStringLiteral("on") : QStringLiteral("off")));
}

void HostRecorder::recordRebuild(const QString &objectLabel) {
    // The start of a long label: a record's memory doesn't grow with the
    // label times the rebuilds.
    const int kept = 1024;
    m_steps.append(QStringLiteral("rebuild ") + (objectLabel.size() > kept
                                                     ? objectLabel.left(kept) + QLatin1String("...")
                                                     : objectLabel));
}

void HostRecorder::watchEventPasses() {
    // Every pass of QCoreApplication::processEvents wakes the dispatcher once.
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (m_watching || !dispatcher)
        return;
    connect(dispatcher, SIGNAL(awake()), this, SLOT(recordEventPass()));
    m_watching = true;
}

void HostRecorder::rebuildAtNextEventPass(DzObject *object) {
    m_pendingRebuilds.append(object);
}

void HostRecorder::recordEventPass() {
    m_steps.append(QStringLiteral("events"));
    // Those given during this pass's listeners wait for the next pass.
    const QList<QPointer<DzObject>> pending = m_pendingRebuilds;
    m_pendingRebuilds.clear();
    emit eventPass();
    for (const QPointer<DzObject> &object : pending)
        if (object)
            object->rebuildOnEventPass();
}

HostRecorder &hostRecorder() {
    // Writes made while no application object exists (scene building in a
    // program without one) go to a recorder nobody reads.
    static HostRecorder detached;
    return dzApp ? dzApp->recorder() : detached;
}
