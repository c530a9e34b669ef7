/*
 * Counts host calls and file writes by fault kind and makes the chosen one fail. arm() picks a
 * kind and a position, and enterCall() and writeFails() ask take() whether that position is
 * reached.
 */
#include "hostfaults.h"

#include <QCoreApplication>
#include <QThread>

#include <new>

const char HostFaults::writeFailureReason[] = "No space left on device";

void HostFaults::arm(HostFaultKind kind, int k) {
    disarm();
    m_armed = true;
    m_kind = kind;
    m_target = k;
}

void HostFaults::disarm() {
    m_armed = false;
    m_target = 0;
    for (int &count : m_counts)
        count = 0;
    m_firedAt.clear();
}

int HostFaults::calls(HostFaultKind kind) const {
    return m_counts[int(kind)];
}

bool HostFaults::take(HostFaultKind kind, const char *call) {
    const int count = ++m_counts[int(kind)];
    // The match is exact, so a fault fires once: armed with 3, the third call fails and the fourth
    // passes. Counting goes on while disarmed.
    if (!m_armed || m_kind != kind || count != m_target)
        return false;
    m_firedAt = QString::fromLatin1(call);
    return true;
}

void HostFaults::noteThread() {
    const QCoreApplication *application = QCoreApplication::instance();
    if (application && QThread::currentThread() != application->thread())
        ++m_callsOffMainThread;
}

bool HostFaults::enterCall(const char *call, bool canReturnNothing) {
    noteThread();
    // A call made from inside another host call is the host's own.
    if (m_depth++ > 0)
        return false;
    if (take(HostFaultKind::OutOfMemory, call)) {
        // Undone before the throw; otherwise later outermost calls would look nested and skip
        // their faults.
        --m_depth;
        throw std::bad_alloc();
    }
    return canReturnNothing && take(HostFaultKind::NothingReturned, call);
}

bool HostFaults::writeFails() {
    return take(HostFaultKind::WriteFails, "a write to the file");
}

HostFaults &hostFaults() {
    static HostFaults faults;
    return faults;
}
