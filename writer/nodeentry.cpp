/*
 * Sorts a scene node into one NodeEntry by asking in a fixed order whether it is a skeleton, has
 * an object, has a resolution element and is of a specially treated class. decideNode fetches the
 * object once and returns it beside the verdict, nodeEntry drops the object, and the two
 * predicates at the end group verdicts for callers.
 */
#include "nodeentry.h"

#include "hostinterface/hostinterface.h"

namespace {
const char strandHairClassName[] = "DzStrandHairNode";
const char geometryShellClassName[] = "DzGeometryShellNode";
} // namespace

namespace {
// The order of the tests decides: a figure returns before the class checks, and a geometry shell
// without a resolution element counts as LeftOutWithoutResolution.
NodeEntry entryFor(const DzNode *node, const DzObject *object) {
    const bool hasResolution = object && objectResolutionElement(object);
    if (nodeIsFigure(node)) {
        if (!object)
            return NodeEntry::FigureWithoutObject;
        return hasResolution ? NodeEntry::Figure : NodeEntry::FigureMeshLeftOut;
    }
    if (!object)
        return NodeEntry::Nothing;
    if (!hasResolution)
        return NodeEntry::LeftOutWithoutResolution;
    const QString className = nodeClassName(node);
    if (className == QLatin1String(geometryShellClassName))
        return NodeEntry::LeftOutGeometryShell;
    if (className == QLatin1String(strandHairClassName))
        return NodeEntry::StrandHair;
    return NodeEntry::Object;
}
} // namespace

bool nodeIsFigure(const DzNode *node) {
    return qobject_cast<const DzSkeleton *>(node);
}

NodeDecision decideNode(const DzNode *node) {
    DzObject *object = node->getObject();
    const NodeDecision decision = {entryFor(node, object), object};
    return decision;
}

NodeEntry nodeEntry(const DzNode *node) {
    return decideNode(node).entry;
}

bool entryHasGeometry(NodeEntry entry) {
    return entry == NodeEntry::Object || entry == NodeEntry::StrandHair ||
           entry == NodeEntry::Figure;
}

bool entryIsFigure(NodeEntry entry) {
    return entry == NodeEntry::Figure || entry == NodeEntry::FigureWithoutObject ||
           entry == NodeEntry::FigureMeshLeftOut;
}
