#include "resolutionswitch.h"

#include "hostinterface/hostinterface.h"
#include "settings.h"

bool findIntProperty(const DzObject *object, const QString &name, DzIntProperty *&property) {
    const DzElement *element = objectResolutionElement(object);
    if (!element)
        return false;
    property = qobject_cast<DzIntProperty *>(element->findProperty(name));
    return property != nullptr;
}

void switchToBaseResolution(const NodeSettings &setting) {
    DzIntProperty *subd = setting.subdLevelProperty.data();
    DzIntProperty *lod = setting.lodLevelProperty.data();
    if (subd && lod) {
        setPropertyLocked(subd, false);
        setIntPropertyValue(subd, 0);
        setPropertyLocked(lod, false);
        setIntPropertyValue(lod, 0);
    }
    // The host rebuilds the geometry before the caller reads it.
    yieldToHost();
}

// Each saved property that still exists gets its value back.
void restoreResolutionValues(const NodeSettings &setting) {
    if (DzIntProperty *lod = setting.lodLevelProperty.data())
        setIntPropertyValue(lod, setting.lodLevel);
    if (DzIntProperty *subd = setting.subdLevelProperty.data())
        setIntPropertyValue(subd, setting.subdLevel);
    yieldToHost();
}

// Each saved property that still exists gets its value, then its lock back.
void restoreResolutionValuesAndLocks(const NodeSettings &setting) {
    if (DzIntProperty *lod = setting.lodLevelProperty.data()) {
        setIntPropertyValue(lod, setting.lodLevel);
        setPropertyLocked(lod, setting.lodLevelLocked);
    }
    if (DzIntProperty *subd = setting.subdLevelProperty.data()) {
        setIntPropertyValue(subd, setting.subdLevel);
        setPropertyLocked(subd, setting.subdLevelLocked);
    }
}
