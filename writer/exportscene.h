#pragma once
// The document writer's entry point.

class QIODevice;

// Writes the whole open scene to the device: the settings snapshot, the
// document, the restore. On any failure the settings are restored and the
// same exception is passed on.
void exportScene(QIODevice *device);
