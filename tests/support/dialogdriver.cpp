#include "dialogdriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {
QString boxKind(const QMessageBox *box) {
    switch (box->icon()) {
    case QMessageBox::Information:
        return QStringLiteral("information");
    case QMessageBox::Warning:
        return QStringLiteral("warning");
    case QMessageBox::Critical:
        return QStringLiteral("critical");
    case QMessageBox::Question:
        return QStringLiteral("question");
    default:
        return QStringLiteral("message");
    }
}
} // namespace

DialogDriver::DialogDriver() {
    connect(&m_timer, &QTimer::timeout, this, &DialogDriver::poll);
    m_timer.start(5);
}

void DialogDriver::poll() {
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal == m_lastHandled || !modal->isVisible())
        return;
    m_lastHandled = modal;
    ShownDialog shown;
    shown.title = modal->windowTitle();
    shown.parent = modal->parentWidget();
    if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
        shown.kind = QStringLiteral("file dialog");
        shown.directory = dialog->directory().absolutePath();
        shown.selectedFiles = dialog->selectedFiles();
        shown.nameFilters = dialog->nameFilters();
        m_shown.append(shown);
        const QString answer = m_fileAnswers.isEmpty() ? QString() : m_fileAnswers.takeFirst();
        if (answer.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(answer);
            // What pressing Save does.
            QMetaObject::invokeMethod(dialog, "accept");
        }
    } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        shown.kind = boxKind(box);
        shown.text = box->text();
        for (QAbstractButton *button : box->buttons())
            shown.buttons.append(button->text());
        shown.hasDefaultButton = box->defaultButton() != nullptr;
        m_shown.append(shown);
        box->buttons().first()->click();
    }
}
