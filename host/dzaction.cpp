/*
 * Turns Qt's action signals into calls a host action can act on: triggered reaches executeAction
 * and toggled reaches toggleAction, both empty here. The group, menu, toolbar and shortcut
 * defaults are empty too, and the edit action fills in the first two.
 */
#include "dzaction.h"

DzAction::DzAction(const QString &text, const QString &description)
    : QAction(text, nullptr), m_description(description) {
    setStatusTip(description);
    connect(this, SIGNAL(triggered()), this, SLOT(onTriggered()));
    // Clicking a checkable action emits toggled before triggered, so toggleAction runs ahead of
    // executeAction; a setChecked that changes the state emits toggled alone.
    connect(this, SIGNAL(toggled(bool)), this, SLOT(onToggled(bool)));
}

DzAction::~DzAction() = default;

QString DzAction::getActionGroup() const {
    return QString();
}
QString DzAction::getDefaultMenuPath() const {
    return QString();
}
QString DzAction::getDefaultToolBar() const {
    return QString();
}
QKeySequence DzAction::getDefaultAccel() const {
    return QKeySequence();
}

void DzAction::init() {}
void DzAction::styleChange() {}
void DzAction::updateInlineHelp() {
    setWhatsThis(m_description);
}

void DzAction::executeAction() {}
void DzAction::toggleAction(bool) {}

void DzAction::onTriggered() {
    executeAction();
}
void DzAction::onToggled(bool checked) {
    toggleAction(checked);
}

DzEditAction::DzEditAction(const QString &text, const QString &description)
    : DzAction(text, description) {}

DzEditAction::~DzEditAction() = default;

QString DzEditAction::getActionGroup() const {
    return QStringLiteral("Edit");
}
QString DzEditAction::getDefaultMenuPath() const {
    return QStringLiteral("&Edit");
}
