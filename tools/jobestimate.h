#pragma once
// What the export of the open scene will write, known before it starts: the
// document's size, estimated from the meshes, for the progress line's
// percentage and the number of threads worth starting.

#include <QtGlobal>

// The estimated size of the document text in bytes: the fixed lines about,
// each block from a sample of its lines formatted as the document has them.
// It reads every object's geometry at the object's own resolution, which the
// export reads first as well.
qint64 estimatedDocumentBytes();

// The threads that deflate a document of about estimatedTextBytes in blocks
// of blockBytes: the jobs asked for, but no more than there are cores (when
// known, above 0) nor blocks, and at least one.
int deflatingThreads(long long requestedJobs, int cores, qint64 estimatedTextBytes,
                     qint64 blockBytes);
