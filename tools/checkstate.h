#pragma once
// What the checker's rules share while they read a document: the open
// containers, the entry being read and the one held, and the first fault,
// with the key paths its messages name.

#include "containerframe.h"
#include "documentchecker.h"
#include "entrystate.h"

#include <QString>

#include <cstddef>
#include <vector>

namespace documentchecking {

class CheckState {
public:
    explicit CheckState(DocumentCheck &check) : m_check(check) {}

    // The structure's first fault, empty while there is none.
    const QString &fault() const { return m_fault; }
    bool checking() const { return m_fault.isEmpty(); }

    // Records a fault: an entry's faults wait for the entry's end (the last
    // entry is checked as the trailing dummy instead), all others are final.
    void fault(const QString &where, const QString &what);

    // The open containers, the outermost first.
    std::vector<Frame> &frames() { return m_frames; }
    // The frame steps out from the last one (0: the last one).
    const Frame &outer(std::size_t steps) const { return m_frames[m_frames.size() - 1 - steps]; }

    // The value being read now.
    QString here() const { return pathTo(m_frames.size()); }
    // The container being read now.
    QString container() const { return pathTo(m_frames.size() - 1); }

    // Inside an entry that has a fault, only the trailing-dummy check goes on:
    // the rules of a container in it are not asked.
    bool entryFaulted() const { return m_inEntry && !m_entry.fault.isEmpty(); }
    bool asks(const Frame &frame) const { return !entryFaulted() || frame.role == Role::Entry; }

    // The entry being read.
    EntryState &entry() { return m_entry; }
    // figures[i], of the entry being read.
    QString entryPath() const;
    void beginEntry(quint64 index);
    // The entry has ended: it is held until it is known whether it was the
    // last; dummyFault is its fault as the trailing dummy entry.
    void holdEntry(const QString &dummyFault);
    HeldEntry &held() { return m_held; }
    // A sound entry, for the listing.
    void list(const CheckedEntry &entry) { m_check.entries.append(entry); }

    // The key being read, as cutFrom of a Scalar.
    qint64 keyCutFrom() const { return m_keyCutFrom; }
    void setKeyCutFrom(qint64 cutFrom) { m_keyCutFrom = cutFrom; }
    // The current member of the properties being read, for a message.
    void setPropertyName(const QString &name) { m_propertyName = name; }

private:
    // The key path of the value at m_frames[0 .. depth), with each frame's
    // current step.
    QString pathTo(std::size_t depth) const;

    DocumentCheck &m_check;
    std::vector<Frame> m_frames;
    QString m_fault;
    bool m_inEntry = false;
    EntryState m_entry;
    HeldEntry m_held;
    qint64 m_keyCutFrom = -1;
    QString m_propertyName;
};

} // namespace documentchecking
