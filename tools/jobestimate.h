#pragma once
// What the export of the open scene will write, known before it starts, for
// the progress line: the geometry the export reads at each object's own
// resolution is built first (the host subdivides where it computes the high
// resolution), one object after another, and the document's size is
// estimated from the meshes.

#include <QtGlobal>

class ProgressMeter;

// The objects whose geometry is built at high resolution: the units of the
// subdividing phase.
int highResolutionObjectCount();

// Asks every object that gets an entry for its geometry, at high resolution
// first, telling the meter which entry is being built (as its name is
// written) and how many are done. Returns the estimated size of the document
// text in bytes: exact for the fixed lines, and from a sample of each block's
// lines for the rest.
qint64 buildGeometryAndEstimateDocument(ProgressMeter *meter);
