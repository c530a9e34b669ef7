#include "quorbelaction.h"

#include "exportcommand.h"

#include <QMessageBox>

QuorbelAction::QuorbelAction()
    : DzEditAction(QString::fromLatin1("Quorbelic"), QString::fromLatin1("Quorbelic")) {}

QuorbelAction::~QuorbelAction() {}

void QuorbelAction::executeAction() {
    if (QWidget *mainWindow = dzApp->getInterface()) {
        entryPoint(mainWindow);
        return;
    }
    // Without a main window the dialogs would have no owner; tell the user
    // instead of exporting.
    QMessageBox::warning(nullptr, tr("Error"), tr("The main window has not been created yet."),
                         QMessageBox::Ok, QMessageBox::NoButton);
}
