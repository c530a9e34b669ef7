#pragma once
// The settings the export changes, saved before it touches anything so that
// they can all be put back: per node, the values and locks of "lodlevel" and
// "SubDIALevel"; per modifier property labelled "Interactive Update", its
// value and lock.

#include <QPointer>
#include <QString>

#include <cstddef>
#include <map>
#include <vector>

class DzIntProperty;
class DzNode;
class DzObject;

const char lodLevelPropertyName[] = "lodlevel";
const char subdLevelPropertyName[] = "SubDIALevel";
const char interactiveUpdateLabel[] = "Interactive Update";

// The saved "Interactive Update" setting of one modifier property.
struct ModifierSetting {
    bool locked = false;
    int interactiveUpdate = 0;
    // The property it was read from; null once the property is gone.
    QPointer<DzIntProperty> property;
};

// The saved settings of one node's object. An object without both integer
// resolution properties saves no resolution values: they stay 0.
struct NodeSettings {
    int lodLevel = 0;
    bool lodLevelLocked = false;
    int subdLevel = 0;
    bool subdLevelLocked = false;
    // The properties whose value and lock were saved above, each set once both
    // are read and before the property is changed; null when nothing of it was
    // saved or the property is gone.
    QPointer<DzIntProperty> lodLevelProperty;
    QPointer<DzIntProperty> subdLevelProperty;
    // One entry per "Interactive Update" integer property of the object's
    // modifiers, in the order they were saved.
    std::vector<ModifierSetting> modifierSettings;
    // The node the record belongs to; null once the node is deleted.
    QPointer<DzNode> node;
    // The node's object at the snapshot, whose properties are saved above;
    // null once it is deleted. A node whose object is another one now was
    // changed while the export yielded to the host.
    QPointer<DzObject> object;
};

// The saved settings of every node, each found from the node itself. A node
// deleted since the snapshot, or added after it, has no record.
class SavedSettings {
public:
    // The node's record, or null when the snapshot has not seen this node.
    const NodeSettings *find(const DzNode *node) const;

    // Forgets every record.
    void clear();
    // A fresh record for the node, kept before anything of it is saved; null
    // when the node already has one. Valid until the next add or clear.
    NodeSettings *add(DzNode *node);
    // Every record, in the order they were added.
    const std::vector<NodeSettings> &records() const { return m_records; }

private:
    std::vector<NodeSettings> m_records;
    // Node address to its record's index. A deleted node's address may come
    // back for a new node; the record's own pointer to its node tells them apart.
    std::map<const DzNode *, std::size_t> m_index;
};
