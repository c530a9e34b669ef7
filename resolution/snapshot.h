#pragma once
// The snapshot of every node's settings before the export, and the restore.

class SavedSettings;

// Saves and unlocks every object's resolution properties, saves, unlocks and
// sets to 1 every modifier's "Interactive Update"; then one event pass.
// Every setting is in the map before its property is changed, so a restore
// after a failure anywhere in here undoes exactly what had been changed.
void snapshotSettings(SavedSettings &settings);
// Writes back every saved setting of every node that still exists, modifiers
// first, then objects; then one event pass. Never stops halfway and never
// throws for a missing record; running it twice does no harm.
void restoreSettings(const SavedSettings &settings);
