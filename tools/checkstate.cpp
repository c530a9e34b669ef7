/*
 * Keeps two first faults apart, the document's and that of the entry being read, and builds key
 * paths for messages from the open frames.
 */
#include "checkstate.h"

#include "json/jsonvalues.h"

namespace documentchecking {

void CheckState::fault(const QString &where, const QString &what) {
    const QString text = where.isEmpty() ? what : where + QStringLiteral(": ") + what;
    if (m_inEntry) {
        if (m_entry.fault.isEmpty())
            m_entry.fault = text;
    } else if (m_fault.isEmpty()) {
        m_fault = text;
    }
}

QString CheckState::pathTo(std::size_t depth) const {
    QString where;
    for (std::size_t i = 0; i < depth && i < m_frames.size(); ++i) {
        const Frame &frame = m_frames[i];
        if (frame.isObject) {
            // A frame in this role takes its step from the name set by setPropertyName, not from
            // frame.key.
            if (frame.role == Role::Properties)
                where += QStringLiteral(".\"%1\"").arg(m_propertyName);
            else
                where = json::keyPath(where, nameOf(frame.key));
        } else {
            where += QStringLiteral("[%1]").arg(frame.count);
        }
    }
    return where;
}

QString CheckState::entryPath() const {
    return QStringLiteral("figures[%1]").arg(m_entry.index);
}

void CheckState::beginEntry(quint64 index) {
    m_entry = EntryState();
    m_entry.index = index;
    m_inEntry = true;
}

void CheckState::holdEntry(const QString &dummyFault) {
    // This overwrites the entry held before, so that one must be dealt with first. Once m_inEntry
    // is cleared below, new faults go to the document.
    m_held.held = true;
    m_held.fault = m_entry.fault;
    m_held.checked = m_entry.checked;
    m_held.dummyFault = dummyFault;
    m_inEntry = false;
}

} // namespace documentchecking
