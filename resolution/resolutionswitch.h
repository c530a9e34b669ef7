#pragma once
// Switching one object between its own resolution and base resolution.

#include <QString>

class DzIntProperty;
class DzObject;
struct NodeSettings;

// The integer property of that name on the object's resolution element.
// property is written only when the object has a resolution element.
bool findIntProperty(const DzObject *object, const QString &name, DzIntProperty *&property);
// Both work on the properties the snapshot saved in the record, and on no
// others, without looking them up again: what the export changes is exactly
// what it can put back, whatever the host answers meanwhile.
//
// "SubDIALevel" then "lodlevel" to 0, locks cleared first; then an event pass.
void switchToBaseResolution(const NodeSettings &setting);
// After the object's base blocks: the record's values back, "lodlevel" first,
// locks left open for the final restore; then an event pass, so the host
// rebuilds the geometry before the walk goes on.
void restoreResolutionValues(const NodeSettings &setting);
// The final restore of one object: the record's values back, "lodlevel" first,
// each followed by its lock. No event pass: the final restore passes events
// once, after every object.
void restoreResolutionValuesAndLocks(const NodeSettings &setting);
