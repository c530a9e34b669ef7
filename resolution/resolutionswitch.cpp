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

void switchToBaseResolution(const dazSetting &setting) {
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

void restoreResolution(const dazSetting &setting, bool valuesOnly) {
    // Each saved property that still exists gets its value back, and with the
    // full restore its lock.
    if (DzIntProperty *lod = setting.lodLevelProperty.data()) {
        setIntPropertyValue(lod, setting.lodLevel);
        if (!valuesOnly)
            setPropertyLocked(lod, setting.lodLevelLocked);
    }
    if (DzIntProperty *subd = setting.subdLevelProperty.data()) {
        setIntPropertyValue(subd, setting.subdLevel);
        if (!valuesOnly)
            setPropertyLocked(subd, setting.subdLevelLocked);
    }
    // The final restore passes events once, after every object.
    if (valuesOnly)
        yieldToHost();
}
