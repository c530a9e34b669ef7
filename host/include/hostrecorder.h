#pragma once
// What the export does to the scene, in order: every property value write and
// lock write (accepted or refused), every event-processing pass and every
// rebuild of cached geometry. Tests read it to check the exact order.

#include <QObject>
#include <QString>
#include <QStringList>

class DzProperty;

class HostRecorder : public QObject {
    Q_OBJECT
public:
    HostRecorder();

    // Steps are recorded as text:
    //   "value <element>/<property> = <value>" (", refused" when the property was locked)
    //   "lock <element>/<property> = on|off"
    //   "rebuild <object>"
    //   "events"
    QStringList steps() const { return m_steps; }
    void clear() { m_steps.clear(); }
    int eventPasses() const;

    void recordValueWrite(const DzProperty &property, const QString &value, bool accepted);
    void recordLockWrite(const DzProperty &property, bool locked);
    void recordRebuild(const QString &objectLabel);

    // Starts listening for event passes; needs the application's event dispatcher.
    void watchEventPasses();

private:
    void recordEventPass();
    QStringList m_steps;
    bool m_watching = false;
};

// The recorder of the running host application.
HostRecorder &hostRecorder();
