/*
 * Writes the JSON frame around a document's entries, as fragments that are valid only in order:
 * the header leaves the figures array open, a node head leaves its entry open, and the footer
 * closes the array and the document. The functions share no state; what the device has received so
 * far decides which call may follow.
 */
#include "documentlayout.h"

#include "documenttext.h"
#include "format/documentformat.h"
#include "hostinterface/hostinterface.h"

namespace key = documentformat::key;

namespace {
void writePoint(DocumentText &text, const DzVec3 &point) {
    text << point.m_x << "," << point.m_y << "," << point.m_z;
}
} // namespace

void writeHeader(QIODevice *device) {
    DocumentText text;
    text << "{\n"
         << "    \"" << key::application << "\": \"" << documentformat::application << "\",\n"
         << "    \"" << key::version << "\": " << documentformat::versionText << ",\n"
         << "    \"" << key::figures << "\": [\n";
    text.writeTo(device);
}

// Entries before this one end in a comma, so the array needs a last entry without one to stay
// valid JSON.
void writeFooter(QIODevice *device) {
    DocumentText text;
    text << "    {\n"
         << "        \"" << key::name << "\": \"" << documentformat::trailingDummyName << "\",\n"
         << "        \"" << key::numVerts << "\": " << documentformat::trailingDummyCount << "\n"
         << "    }\n"
         << "    ]\n"
         << "}\n";
    text.writeTo(device);
}

void writeNodeHead(QIODevice *device, const DzNode *node) {
    DocumentText text;
    text << "    {\n"
         << "        \"" << key::name << "\": \"" << hostText(node->getName()) << "\",\n";
    text << "        \"" << key::centerPoint << "\": [";
    writePoint(text, nodeCenterPoint(node));
    text << "],\n";
    text << "        \"" << key::endPoint << "\": [";
    writePoint(text, nodeEndPoint(node));
    text << "],\n";
    text.writeTo(device);
}

// A plain object gets 0 without a comma and its entry is closed; a figure gets "0," and an empty
// line, so its bones can follow.
void writeDummyTail(QIODevice *device, const EntryKind &kind) {
    DocumentText line;
    line << "        \"" << documentformat::missingBaseKey << "\": 0" << kind.dummyLineEnd;
    line.writeTo(device);
    writeFixedLine(device, kind.entryClose);
    writeFixedLine(device, "\n");
}

void writeResolutionLines(QIODevice *device, int lodLevel, int subdLevel) {
    DocumentText text;
    text << "        \"" << key::lod << "\": " << lodLevel << ",\n"
         << "        \"" << key::subdLevel << "\": " << subdLevel << ",\n";
    text.writeTo(device);
}

void writeHighResolutionVerticesClose(QIODevice *device) {
    writeFixedLine(device, "        ],\n");
}

void writePropertyWrapperOpen(QIODevice *device) {
    DocumentText text;
    text << "        \"" << key::node << "\": {\n";
    text.writeTo(device);
}

void writePropertyWrapperClose(QIODevice *device) {
    writeFixedLine(device, "        },\n");
}

// For a figure entryClose is empty: the vertices end with "]," and the entry stays open until
// writeFigureClose.
void writeObjectPartClose(QIODevice *device, const EntryKind &kind) {
    writeFixedLine(device, kind.verticesClose);
    writeFixedLine(device, "\n");
    writeFixedLine(device, kind.entryClose);
    writeFixedLine(device, "\n");
}

// Only for figures; a plain object's entryClose has already written this brace.
void writeFigureClose(QIODevice *device) {
    writeFixedLine(device, "    },\n");
}
