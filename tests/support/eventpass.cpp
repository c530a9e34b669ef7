/*
 * Counts down the host recorder's eventPass signals and runs a stored function once, when the
 * count reaches zero.
 */
#include "eventpass.h"

#include "dzapp.h"

void runInEventPass(int passes, std::function<void()> function) {
    new EventPassCall(passes, std::move(function), &dzApp->recorder());
}

EventPassCall::EventPassCall(int passes, std::function<void()> function, QObject *parent)
    : QObject(parent), m_passes(passes), m_function(std::move(function)) {
    connect(parent, SIGNAL(eventPass()), this, SLOT(countPass()));
}

void EventPassCall::countPass() {
    if (--m_passes > 0)
        return;
    // Disconnected before the call, so a pass recorded while the function runs can't run it again.
    disconnect(parent(), SIGNAL(eventPass()), this, SLOT(countPass()));
    const std::function<void()> function = std::move(m_function);
    function();
}
