#include "dialogdriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <gtest/gtest.h>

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
    connect(&m_timer, SIGNAL(timeout()), this, SLOT(poll()));
    m_timer.start(5);
}

// A dialog still open a while after its answer (a file dialog can take its
// name before its view of the folder is ready, and then not accept it) is
// answered again, so that a test waits for it rather than hanging; it is
// recorded once. One that has not taken its answer for long is closed and
// fails the test, which then ends instead of waiting for good.
const qint64 answerAgainAfterMs = 250;
const qint64 giveUpAfterMs = 10000;

void DialogDriver::poll() {
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (modal == m_lastHandled) {
        if (m_sinceFirstAnswer.elapsed() >= giveUpAfterMs) {
            ADD_FAILURE() << "the dialog \"" << modal->windowTitle().toUtf8().constData()
                          << "\" did not take its answer in " << giveUpAfterMs << " ms";
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->done(QDialog::Rejected);
            else
                modal->close();
        } else if (m_sinceAnswered.elapsed() >= answerAgainAfterMs) {
            answer(modal);
        }
        return;
    }
    m_lastHandled = modal;
    m_sinceFirstAnswer.start();
    ShownDialog shown;
    shown.title = modal->windowTitle();
    shown.parent = modal->parentWidget();
    if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
        shown.kind = QStringLiteral("file dialog");
        shown.directory = dialog->directory().absolutePath();
        shown.selectedFiles = dialog->selectedFiles();
        shown.nameFilters = dialog->nameFilters();
        m_lastFileAnswer = m_fileAnswers.isEmpty() ? QString() : m_fileAnswers.takeFirst();
    } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        shown.kind = boxKind(box);
        shown.text = box->text();
        for (QAbstractButton *button : box->buttons())
            shown.buttons.append(button->text());
        shown.hasDefaultButton = box->defaultButton() != nullptr;
    } else {
        return;
    }
    m_shown.append(shown);
    answer(modal);
}

void DialogDriver::answer(QWidget *modal) {
    m_sinceAnswered.start();
    if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
        if (m_lastFileAnswer.isEmpty()) {
            dialog->reject();
        } else {
            // A file dialog takes a selected name into its name field only
            // while that field has no focus (it would overwrite what the
            // user is typing), and the field has it once the application
            // has an active window: take the focus away, as a click on the
            // folder view would.
            if (QWidget *focused = dialog->focusWidget())
                focused->clearFocus();
            dialog->selectFile(m_lastFileAnswer);
            // What pressing Save does.
            QMetaObject::invokeMethod(dialog, "accept");
        }
    } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        box->buttons().first()->click();
    }
}
