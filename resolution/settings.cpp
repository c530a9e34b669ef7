/*
 * Keeps the records in the order they were added, with an index from node address to position.
 */
#include "settings.h"

#include "hostinterface/hostinterface.h"

const NodeSettings *SavedSettings::find(const DzNode *node) const {
    const auto entry = m_index.find(node);
    if (entry == m_index.end())
        return nullptr;
    const NodeSettings &setting = m_records[entry->second];
    // A dead pointer reads null: the node saved under this address is gone.
    return setting.node.data() == node ? &setting : nullptr;
}

void SavedSettings::clear() {
    m_index.clear();
    m_records.clear();
}

NodeSettings *SavedSettings::add(DzNode *node) {
    if (find(node))
        return nullptr;
    m_records.emplace_back();
    NodeSettings &setting = m_records.back();
    setting.node = node;
    // When a new node reuses a dead one's address, this redirects the entry to the new record; the
    // old record stays in m_records.
    m_index[node] = m_records.size() - 1;
    return &setting;
}
