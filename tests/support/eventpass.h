#pragma once
// Running test code inside one of the export's event passes.

#include <QObject>

#include <functional>

// Runs the function once, in the passes-th event pass from now (1: the next
// one), right after the stand-in host has recorded that pass. The passes are
// counted on the host's record, so the pass is the same whichever Qt and event
// dispatcher run it; a posted call's is not: a call posted from a posted call
// runs in the next pass under Qt 5, but in the same one under Qt 4's X11
// dispatcher, which sends posted events twice in a pass. Needs the host
// application (DzApp); a call whose pass never comes goes with it.
void runInEventPass(int passes, std::function<void()> function);

// The call waiting for its pass; runInEventPass makes it.
class EventPassCall : public QObject {
    Q_OBJECT
public:
    EventPassCall(int passes, std::function<void()> function, QObject *parent);

private slots:
    void countPass();

private:
    int m_passes;
    std::function<void()> m_function;
};
