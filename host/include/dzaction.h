#pragma once
// Actions: what the user triggers from a menu, a tool bar or a shortcut. The
// host runs an action's executeAction() when it is triggered.

#include <QAction>
#include <QKeySequence>
#include <QString>

class DzAction : public QAction {
    Q_OBJECT
public:
    ~DzAction() override;

    QString getDescription() const { return m_description; }

    // Where the host files the action, unless the user has placed it.
    virtual QString getActionGroup() const;
    virtual QString getDefaultMenuPath() const;
    virtual QString getDefaultToolBar() const;
    virtual QKeySequence getDefaultAccel() const;

    // Called by the host once the action is in its action manager.
    virtual void init();
    // Called when the application's style changes.
    virtual void styleChange();
    // Called when the inline help needs to show the action's description.
    virtual void updateInlineHelp();

protected:
    DzAction(const QString &text, const QString &description);

    // Runs when the action is triggered.
    virtual void executeAction();
    // Runs when a checkable action changes state.
    virtual void toggleAction(bool checked);

private slots:
    void onTriggered();
    void onToggled(bool checked);

private:
    QString m_description;
};

// An action of the Edit group.
class DzEditAction : public DzAction {
    Q_OBJECT
public:
    ~DzEditAction() override;

    QString getActionGroup() const override;
    QString getDefaultMenuPath() const override;

protected:
    DzEditAction(const QString &text, const QString &description);
};
