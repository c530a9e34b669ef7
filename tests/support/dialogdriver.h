#pragma once
// Answers the modal dialogs and message boxes a test's code shows, in the
// order they appear, and records what each one showed.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class QWidget;

struct ShownDialog {
    QString kind; // "file dialog", "information", "warning", "critical", "question"
    QString title;
    QString text;              // a message box's text
    QString directory;         // a file dialog's directory
    QStringList selectedFiles; // a file dialog's preselection
    QStringList nameFilters;
    QStringList buttons; // a message box's buttons, by text
    bool hasDefaultButton = false;
    QWidget *parent = nullptr;
};

class DialogDriver : public QObject {
    Q_OBJECT
public:
    DialogDriver();

    // The next file dialog gets this name and is accepted; empty cancels it.
    void answerFileDialog(const QString &fileName) { m_fileAnswers.append(fileName); }
    QList<ShownDialog> shown() const { return m_shown; }

private slots:
    void poll();

private:
    void answer(QWidget *modal);
    QTimer m_timer;
    QPointer<QWidget> m_lastHandled;
    QString m_lastFileAnswer;
    QElapsedTimer m_sinceAnswered;
    QElapsedTimer m_sinceFirstAnswer;
    QStringList m_fileAnswers;
    QList<ShownDialog> m_shown;
};
