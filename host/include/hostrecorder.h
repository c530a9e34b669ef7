#pragma once
// What the export does to the scene, in order: every property value write and
// lock write (accepted or refused), every event-processing pass and every
// rebuild of cached geometry. Tests read it to check the exact order.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class DzObject;
class DzProperty;

class HostRecorder : public QObject {
    Q_OBJECT
public:
    HostRecorder();

    // Steps are recorded as text:
    //   "value <element>/<property> = <value>" (", refused" when the property was locked)
    //   "lock <element>/<property> = on|off"
    //   "rebuild <object>" (a label of more than 1024 characters kept to its
    //   first 1024 and "...")
    //   "events"
    QStringList steps() const { return m_steps; }
    void clear() { m_steps.clear(); }
    int eventPasses() const;

    void recordValueWrite(const DzProperty &property, const QString &value, bool accepted);
    void recordLockWrite(const DzProperty &property, bool locked);
    void recordRebuild(const QString &objectLabel);

    // Starts listening for event passes; needs the application's event dispatcher.
    void watchEventPasses();

    // The object's cached geometry is rebuilt at the next event pass, after
    // the pass's listeners, in the order the objects were given. One list
    // for all, not a connection each: each connection's removal would search
    // all the others, quadratic in a scene of many objects.
    void rebuildAtNextEventPass(DzObject *object);

signals:
    // Each event pass, right after it is recorded. What the host defers to the
    // next pass (a rebuild of cached geometry) runs from here, not from a
    // posted event, so that its record follows "events" whatever the event
    // dispatcher: Qt 5's sends posted events after it wakes, Qt 4's X11
    // dispatcher before.
    void eventPass();

private slots:
    void recordEventPass();

private:
    QStringList m_steps;
    bool m_watching = false;
    QList<QPointer<DzObject>> m_pendingRebuilds;
};

// The recorder of the running host application.
HostRecorder &hostRecorder();
