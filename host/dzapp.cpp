/*
 * Publishes the application and its scene through globals, deleting the scene before clearing
 * dzApp.
 */
#include "dzapp.h"

#include "dzscene.h"

DzApp *dzApp = nullptr;

DzApp::DzApp(QObject *parent) : QObject(parent) {
    dzApp = this;
    dzScene = new DzScene(this);
    m_recorder.watchEventPasses();
}

DzApp::~DzApp() {
    delete dzScene;
    dzScene = nullptr;
    dzApp = nullptr;
}
