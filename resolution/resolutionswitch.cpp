#include "resolutionswitch.h"

#include "plugin/hostinterface.h"
#include "settings.h"

namespace {

const QString lodLevelName = QString::fromLatin1(lodLevelPropertyName);
const QString subdLevelName = QString::fromLatin1(subdLevelPropertyName);

// Both resolution properties, "first" looked up first; false when either is
// missing or not an integer property.
bool findResolutionProperties(const DzObject *object, const QString &firstName,
                              DzIntProperty *&first, const QString &secondName,
                              DzIntProperty *&second) {
    first = nullptr;
    second = nullptr;
    return findIntProperty(object, firstName, first) && findIntProperty(object, secondName, second);
}

} // namespace

bool findIntProperty(const DzObject *object, const QString &name, DzIntProperty *&property) {
    const DzElement *element = objectResolutionElement(object);
    if (!element)
        return false;
    property = qobject_cast<DzIntProperty *>(element->findProperty(name));
    return property != nullptr;
}

void switchToBaseResolution(DzObject *object) {
    DzIntProperty *subd;
    DzIntProperty *lod;
    if (findResolutionProperties(object, subdLevelName, subd, lodLevelName, lod)) {
        setPropertyLocked(subd, false);
        setIntPropertyValue(subd, 0);
        setPropertyLocked(lod, false);
        setIntPropertyValue(lod, 0);
    }
    // The host rebuilds the geometry before the caller reads it.
    yieldToHost();
}

void restoreResolution(DzObject *object, const dazSetting &setting, bool valuesOnly) {
    DzIntProperty *lod;
    DzIntProperty *subd;
    if (findResolutionProperties(object, lodLevelName, lod, subdLevelName, subd)) {
        // Only what the record saved from these very properties goes back: a
        // property read by no snapshot keeps its value.
        if (lod == setting.lodLevelProperty.data()) {
            setIntPropertyValue(lod, setting.lodLevel);
            if (!valuesOnly)
                setPropertyLocked(lod, setting.lodLevelLocked);
        }
        if (subd == setting.subdLevelProperty.data()) {
            setIntPropertyValue(subd, setting.subdLevel);
            if (!valuesOnly)
                setPropertyLocked(subd, setting.subdLevelLocked);
        }
    }
    // The final restore passes events once, after every object.
    if (valuesOnly)
        yieldToHost();
}
