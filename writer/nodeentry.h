#pragma once
// What the export makes of a node: decided here once, for the scene walk, the
// command line's summary of what was left out and the count of the export's
// progress steps.

class DzNode;
class DzObject;

enum class NodeEntry {
    Nothing,                  // no object and no skeleton: not a part of the document
    Object,                   // an entry with the object's geometry
    StrandHair,               // the same, with the node's settings and its base faces
    Figure,                   // an entry with the object's geometry and the bones
    FigureWithoutObject,      // an entry with the bones only
    FigureMeshLeftOut,        // the bones only: the object has no resolution element
    LeftOutGeometryShell,     // no entry: a geometry shell's object
    LeftOutWithoutResolution, // no entry: the object has no resolution element
};

// What the node becomes, and the object it was decided from (null without
// one). Each host query is asked once: the object is the one to write.
struct NodeDecision {
    NodeEntry entry;
    DzObject *object;
};
NodeDecision decideNode(const DzNode *node);
NodeEntry nodeEntry(const DzNode *node);
// A skeleton: a figure's entry, whatever its object.
bool nodeIsFigure(const DzNode *node);

// The entry has an object part: the geometry at the node's resolutions.
bool entryHasGeometry(NodeEntry entry);
// The entry is a figure's, with its bones.
bool entryIsFigure(NodeEntry entry);
