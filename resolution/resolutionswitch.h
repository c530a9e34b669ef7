#pragma once
// Switching one object between its own resolution and base resolution.

#include <QString>

class DzIntProperty;
class DzObject;
struct dazSetting;

// The integer property of that name on the object's resolution element.
// property is written only when the object has a resolution element.
bool findIntProperty(const DzObject *object, const QString &name, DzIntProperty *&property);
// "SubDIALevel" then "lodlevel" to 0, locks cleared first; then an event pass.
void switchToBaseResolution(DzObject *object);
// The record's values back, "lodlevel" first; unless valuesOnly, each value's
// lock after it. With valuesOnly it ends with an event pass.
void restoreResolution(DzObject *object, const dazSetting &setting, bool valuesOnly);
