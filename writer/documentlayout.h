#pragma once
// The document's frame: header, footer, entry heads, the dummy tail and the
// fixed lines between an entry's blocks.

#include <QString>

class DzNode;
class QIODevice;

// The two lines that end an entry's object part.
const char plainObjectVerticesClose[] = "        ]";
const char plainObjectEntryClose[] = "    },";
const char figureVerticesClose[] = "        ],";
const char figureEntryClose[] = "";

void writeHeader(QIODevice *device);
// The trailing dummy entry and the document's end.
void writeFooter(QIODevice *device);
void writeNodeHead(QIODevice *device, const DzNode *node);
// Stands where the base blocks would when a node's base geometry is missing.
void writeDummyTail(QIODevice *device, const QString &entryClose, bool isFigure);

// "lod" and "subd level", composed together.
void writeResolutionLines(QIODevice *device, int lodLevel, int subdLevel);
void writeHighResolutionVerticesClose(QIODevice *device);
void writePropertyWrapperOpen(QIODevice *device);
void writePropertyWrapperClose(QIODevice *device);
void writeObjectPartClose(QIODevice *device, const QString &verticesClose,
                          const QString &entryClose);
void writeFigureClose(QIODevice *device);
