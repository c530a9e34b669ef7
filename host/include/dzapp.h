#pragma once
// The host application object. Constructing it also creates the scene; both
// are reachable through the globals dzApp and dzScene while it lives.

#include "dzprogress.h"
#include "hostfaults.h"
#include "hostrecorder.h"

#include <QMainWindow>
#include <QObject>
#include <QString>

class DzScene;

class DzMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit DzMainWindow(QWidget *parent = nullptr) : QMainWindow(parent) {}
};

class DzApp : public QObject {
    Q_OBJECT
public:
    explicit DzApp(QObject *parent = nullptr);
    ~DzApp() override;

    // The main window, or null before it is created.
    DzMainWindow *getInterface() const {
        const HostCall call(Q_FUNC_INFO, HostCall::CanReturnNothing);
        return call.returnsNothing() ? nullptr : m_mainWindow;
    }
    QString getDocumentationPath() const {
        const HostCall call(Q_FUNC_INFO);
        return m_documentationPath;
    }

    void setInterface(DzMainWindow *window) { m_mainWindow = window; }
    void setDocumentationPath(const QString &path) { m_documentationPath = path; }

    HostRecorder &recorder() { return m_recorder; }
    DzProgressCenter &progressCenter() { return m_progressCenter; }

private:
    DzMainWindow *m_mainWindow = nullptr;
    QString m_documentationPath;
    HostRecorder m_recorder;
    DzProgressCenter m_progressCenter;
};

extern DzApp *dzApp;
