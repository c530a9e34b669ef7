#include "snapshot.h"

#include "hostinterface/hostinterface.h"
#include "resolutionswitch.h"
#include "settings.h"

namespace {

// Saves and unlocks "lodlevel" and "SubDIALevel", when the object has both as
// integer properties; their values stay. Each is marked saved before its lock
// is cleared.
void saveObjectSettings(const DzObject *object, NodeSettings &setting) {
    DzIntProperty *lod = nullptr;
    DzIntProperty *subd = nullptr;
    if (!findIntProperty(object, QString::fromLatin1(lodLevelPropertyName), lod) ||
        !findIntProperty(object, QString::fromLatin1(subdLevelPropertyName), subd))
        return;
    setting.lodLevelLocked = propertyIsLocked(lod);
    setting.lodLevel = intPropertyValue(lod);
    setting.lodLevelProperty = lod;
    setPropertyLocked(lod, false);
    setting.subdLevelLocked = propertyIsLocked(subd);
    setting.subdLevel = intPropertyValue(subd);
    setting.subdLevelProperty = subd;
    setPropertyLocked(subd, false);
}

// Saves every "Interactive Update" integer property of the object's modifiers,
// each kept before it is unlocked and set to 1.
void saveModifierSettings(const DzObject *object, std::vector<ModifierSetting> &settings) {
    const int count = objectModifierCount(object);
    for (int i = 0; i < count; ++i) {
        DzPropertyListIterator properties = objectModifier(object, i)->propertyListIterator();
        while (properties.hasNext()) {
            DzProperty *candidate = properties.next();
            if (candidate->getLabel() != QLatin1String(interactiveUpdateLabel))
                continue;
            auto *property = qobject_cast<DzIntProperty *>(candidate);
            if (!property)
                continue;
            ModifierSetting saved;
            saved.interactiveUpdate = intPropertyValue(property);
            saved.locked = propertyIsLocked(property);
            saved.property = property;
            settings.push_back(saved);
            setPropertyLocked(property, false);
            setIntPropertyValue(property, 1);
        }
    }
}

// Every saved "Interactive Update" whose property still exists: value, then lock.
void restoreModifierSettings(const SavedSettings &settings) {
    for (const NodeSettings &setting : settings.records()) {
        for (const ModifierSetting &saved : setting.modifierSettings) {
            DzIntProperty *property = saved.property.data();
            if (!property)
                continue;
            setIntPropertyValue(property, saved.interactiveUpdate);
            setPropertyLocked(property, saved.locked);
        }
    }
}

// Every saved resolution value and lock whose property still exists.
void restoreObjectSettings(const SavedSettings &settings) {
    for (const NodeSettings &setting : settings.records())
        restoreResolutionValuesAndLocks(setting);
}

} // namespace

void snapshotSettings(SavedSettings &settings) {
    settings.clear();
    const int count = dzScene->getNumNodes();
    for (int i = 0; i < count; ++i) {
        DzNode *node = dzScene->getNode(i);
        // A node the host can't give has no settings to save.
        if (!node)
            continue;
        DzObject *object = node->getObject();
        if (!object)
            continue;
        // The record is in the map before any property changes, so a restore
        // after a failure in here finds whatever had been saved.
        NodeSettings *setting = settings.add(node);
        if (!setting)
            continue;
        setting->object = object;
        saveObjectSettings(object, *setting);
        saveModifierSettings(object, setting->modifierSettings);
    }
    yieldToHost();
}

void restoreSettings(const SavedSettings &settings) {
    // Every "Interactive Update" is back before any resolution value changes.
    restoreModifierSettings(settings);
    restoreObjectSettings(settings);
    yieldToHost();
}
