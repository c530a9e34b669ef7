#pragma once
// Fault injection: the stand-in host can be told to fail one call, so that
// tests can show what an export does when the host lets it down at any point.
//
// Armed with a kind and a number k, the controller counts the calls of that
// kind from the moment it was armed and makes the k-th one fail:
//   NothingReturned: a query that can answer nothing (the main window, a
//     node's object or skeleton, an object's resolution element or cached
//     geometry, a mesh's UV map, a property looked up by name) answers nothing;
//   OutOfMemory: any call the plug-in makes throws std::bad_alloc;
//   WriteFails: a write to the file fails, as on a full disk, with
//     writeFailureReason as the reason. The file is the plug-in's, not the
//     host's: tests give the export file operations that ask writeFails().
// Only the plug-in's own calls count: a call the host makes while it is inside
// another host call (the recorder reading a label) or doing its own work (a
// rebuild of cached geometry during an event pass) neither counts nor fails.
// Counting goes on while disarmed, so a run without a fault tells how many
// calls of each kind an export makes.
//
// The plug-in calls the host only on the main thread (the application's);
// a call from any other thread is counted, for tests to see.

#include <QString>

#include <atomic>

enum class HostFaultKind { NothingReturned, OutOfMemory, WriteFails };

class HostFaults {
public:
    static const char writeFailureReason[];

    // Starts counting afresh; the k-th call of that kind (from 1) will fail.
    void arm(HostFaultKind kind, int k);
    // Starts counting afresh, with nothing to fail.
    void disarm();

    // Calls of the kind counted since arm() or disarm().
    int calls(HostFaultKind kind) const;
    // Whether the armed call has failed, and which call it was.
    bool fired() const { return !m_firedAt.isEmpty(); }
    QString firedAt() const { return m_firedAt; }
    // The plug-in's calls made off the main thread, ever.
    int callsOffMainThread() const { return m_callsOffMainThread.load(); }

    // Hooks for the host's classes.
    // Host code runs for the plug-in: counted when off the main thread.
    void noteThread();
    // A call of the plug-in's begins; throws std::bad_alloc when it is the one
    // armed to. True when it is to answer nothing.
    bool enterCall(const char *call, bool canReturnNothing);
    void leaveCall() { --m_depth; }
    // The host does work of its own: nothing it calls counts.
    void enterHostWork() { ++m_depth; }
    void leaveHostWork() { --m_depth; }
    // A write to the file is about to be made; true when it is to fail.
    bool writeFails();

private:
    bool take(HostFaultKind kind, const char *call);

    bool m_armed = false;
    HostFaultKind m_kind = HostFaultKind::NothingReturned;
    int m_target = 0;
    int m_counts[3] = {0, 0, 0};
    int m_depth = 0;
    QString m_firedAt;
    std::atomic<int> m_callsOffMainThread{0};
};

// The host's fault controller.
HostFaults &hostFaults();

// One call of the plug-in's into the host, alive for the length of the call:
//     const HostCall call(Q_FUNC_INFO);
//     const HostCall call(Q_FUNC_INFO, HostCall::CanReturnNothing);
//     if (call.returnsNothing()) return nullptr;
class HostCall {
public:
    enum Answer { AlwaysAnswers, CanReturnNothing };
    explicit HostCall(const char *call, Answer answer = AlwaysAnswers)
        : m_nothing(hostFaults().enterCall(call, answer == CanReturnNothing)) {}
    ~HostCall() { hostFaults().leaveCall(); }
    HostCall(const HostCall &) = delete;
    HostCall &operator=(const HostCall &) = delete;

    bool returnsNothing() const { return m_nothing; }

private:
    bool m_nothing;
};

// The host's own work, during which no call counts.
class HostWork {
public:
    HostWork() { hostFaults().enterHostWork(); }
    ~HostWork() { hostFaults().leaveHostWork(); }
    HostWork(const HostWork &) = delete;
    HostWork &operator=(const HostWork &) = delete;
};
