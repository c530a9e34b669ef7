#pragma once
// The document's frame: header, footer, entry heads, the dummy tail and the
// fixed lines between an entry's blocks.

#include <QString>

class DzNode;
class QIODevice;

// The kind of entry a node gets, with the lines that end its object part. A
// figure's entry goes on with its bones after the object part, so its lines
// leave the entry open. Compile-time constants: no load-order questions.
struct EntryKind {
    bool isFigure;
    const char *dummyLineEnd;  // after the line that stands where the base blocks would be
    const char *verticesClose; // after the base vertices
    const char *entryClose;    // after that
};

constexpr EntryKind plainObjectEntry = {false, "\n", "        ]", "    },"};
constexpr EntryKind figureEntry = {true, ",\n", "        ],", ""};

void writeHeader(QIODevice *device);
// The trailing dummy entry and the document's end.
void writeFooter(QIODevice *device);
void writeNodeHead(QIODevice *device, const DzNode *node);
// Stands where the base blocks would when a node's base geometry is missing.
void writeDummyTail(QIODevice *device, const EntryKind &kind);

// "lod" and "subd level", composed together.
void writeResolutionLines(QIODevice *device, int lodLevel, int subdLevel);
void writeHighResolutionVerticesClose(QIODevice *device);
void writePropertyWrapperOpen(QIODevice *device);
void writePropertyWrapperClose(QIODevice *device);
void writeObjectPartClose(QIODevice *device, const EntryKind &kind);
void writeFigureClose(QIODevice *device);
