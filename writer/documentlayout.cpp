#include "documentlayout.h"

#include "documenttext.h"
#include "hostinterface/hostinterface.h"

namespace {
const char applicationTag[] = "export_highdef_to_blender";
const char formatVersion[] = "0.8";

void writePoint(DocumentText &text, const DzVec3 &point) {
    text << point.m_x << "," << point.m_y << "," << point.m_z;
}
} // namespace

void writeHeader(QIODevice *device) {
    DocumentText text;
    text << "{\n"
         << "    \"application\": \"" << applicationTag << "\",\n"
         << "    \"version\": " << formatVersion << ",\n"
         << "    \"figures\": [\n";
    text.writeTo(device);
}

void writeFooter(QIODevice *device) {
    DocumentText text;
    text << "    {\n"
         << "        \"name\": \"dummy\",\n"
         << "        \"num verts\": 0\n"
         << "    }\n"
         << "    ]\n"
         << "}\n";
    text.writeTo(device);
}

void writeNodeHead(QIODevice *device, const DzNode *node) {
    DocumentText text;
    text << "    {\n"
         << "        \"name\": \"" << hostText(node->getName()) << "\",\n";
    text << "        \"center_point\": [";
    writePoint(text, nodeCenterPoint(node));
    text << "],\n";
    text << "        \"end_point\": [";
    writePoint(text, nodeEndPoint(node));
    text << "],\n";
    text.writeTo(device);
}

void writeDummyTail(QIODevice *device, const EntryKind &kind) {
    writeFixedLine(device, kind.dummyLine);
    writeFixedLine(device, kind.entryClose);
    writeFixedLine(device, "\n");
}

void writeResolutionLines(QIODevice *device, int lodLevel, int subdLevel) {
    DocumentText text;
    text << "        \"lod\": " << lodLevel << ",\n"
         << "        \"subd level\": " << subdLevel << ",\n";
    text.writeTo(device);
}

void writeHighResolutionVerticesClose(QIODevice *device) {
    writeFixedLine(device, "        ],\n");
}

void writePropertyWrapperOpen(QIODevice *device) {
    writeFixedLine(device, "        \"node\": {\n");
}

void writePropertyWrapperClose(QIODevice *device) {
    writeFixedLine(device, "        },\n");
}

void writeObjectPartClose(QIODevice *device, const EntryKind &kind) {
    writeFixedLine(device, kind.verticesClose);
    writeFixedLine(device, "\n");
    writeFixedLine(device, kind.entryClose);
    writeFixedLine(device, "\n");
}

void writeFigureClose(QIODevice *device) {
    writeFixedLine(device, "    },\n");
}
