#pragma once
// The plug-in's one action, "Quorbelic": triggered by the user, it runs the
// export command with the host's main window as the parent of its dialogs.

#include "hostinterface/hostinterface.h"

#include <QMetaType>

class QuorbelAction : public DzEditAction {
    Q_OBJECT
public:
    QuorbelAction();
    ~QuorbelAction() override;

protected:
    void executeAction() override;
};

Q_DECLARE_METATYPE(QuorbelAction *)
