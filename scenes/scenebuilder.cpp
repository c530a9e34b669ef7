/*
 * Turns plain descriptions into the host's nodes, objects and properties and makes them the
 * current scene. buildScene has buildNode make each node, which works down through the object, its
 * resolution element and modifiers to their properties. Every piece is held by a unique_ptr until
 * it is released into the call that attaches it to its parent. The two queries on the resolution
 * properties tell buildScene in advance which nodes will be subdivided, so that it can report
 * progress.
 */
#include "scenebuilder.h"

#include "dzapp.h"
#include "dzelement.h"
#include "dznode.h"
#include "dzobject.h"
#include "dzproperty.h"
#include "dzscene.h"

#include <QLatin1String>

PropertyDescription intPropertyDescription(const QString &name, int value, bool locked,
                                           const QString &label) {
    // The type is not assigned: the integer is used only if the struct's default type is Int.
    PropertyDescription property;
    property.name = name;
    property.label = label;
    property.intValue = value;
    property.locked = locked;
    return property;
}

ElementDescription resolutionDescription(int lodLevel, bool lodLocked, int subdLevel,
                                         bool subdLocked) {
    ElementDescription element;
    element.label = QStringLiteral("Resolution");
    element.properties = {
        intPropertyDescription(QStringLiteral("lodlevel"), lodLevel, lodLocked),
        intPropertyDescription(QStringLiteral("SubDIALevel"), subdLevel, subdLocked)};
    return element;
}

// The level is 0 without a resolution element, without the property, or when the first match is
// not an integer. A Float "SubDIALevel" followed by an Int one of 2 therefore gives 0, not 2.
int subdivisionLevel(const ObjectDescription &object) {
    if (!object.resolution)
        return 0;
    // The first property of that name, as the host's lookup finds it.
    for (const PropertyDescription &property : object.resolution->properties)
        if (property.name == QLatin1String("SubDIALevel"))
            return property.type == PropertyDescription::Type::Int ? property.intValue : 0;
    return 0;
}

// Follows the same first-match rule; any value other than 0 counts as high resolution.
bool cachesHighResolution(const ObjectDescription &object) {
    if (!object.resolution)
        return false;
    for (const PropertyDescription &property : object.resolution->properties)
        if (property.name == QLatin1String("lodlevel"))
            return property.type == PropertyDescription::Type::Int && property.intValue != 0;
    return false;
}

std::unique_ptr<DzProperty> buildProperty(const PropertyDescription &description) {
    std::unique_ptr<DzProperty> property;
    switch (description.type) {
    case PropertyDescription::Type::Int:
        property = std::make_unique<DzIntProperty>(description.name, description.intValue,
                                                   description.locked, description.visible);
        break;
    case PropertyDescription::Type::Float:
        property = std::make_unique<DzFloatProperty>(description.name, description.floatValue,
                                                     description.locked, description.visible);
        break;
    case PropertyDescription::Type::String:
        property = std::make_unique<DzStringProperty>(description.name, description.stringValue,
                                                      description.locked, description.visible);
        break;
    }
    // Null means no label was given, and the property keeps its own; an empty but non-null label
    // is still set.
    if (!description.label.isNull())
        property->setLabel(description.label);
    return property;
}

namespace {
// Keeps the description's order, which matters when two properties share a name, since lookups
// take the first.
void addProperties(DzElement *owner, const std::vector<PropertyDescription> &properties) {
    for (const PropertyDescription &property : properties)
        owner->addProperty(buildProperty(property).release());
}

// Sets only what the description holds; anything left out stays as the node's constructor made it.
void place(DzNode *node, const PlacementDescription &placement) {
    if (!placement.label.isNull())
        node->setLabel(placement.label);
    if (placement.centerPoint)
        node->setCenterPoint(*placement.centerPoint);
    if (placement.endPoint)
        node->setEndPoint(*placement.endPoint);
    if (placement.orientation)
        node->setOrientation(*placement.orientation);
    if (placement.rotationOrder)
        node->setRotationOrder(DzRotationOrder(*placement.rotationOrder));
    if (placement.wsPos)
        node->setWSPos(*placement.wsPos);
    if (placement.wsRot)
        node->setWSRot(*placement.wsRot);
    if (placement.wsScale)
        node->setWSScale(*placement.wsScale);
    if (placement.wsTransform)
        node->setWSTransform(*placement.wsTransform);
}

// Kind::Node leaves the switch for the plain node at the end, so a new kind without a case of its
// own becomes a plain node too.
std::unique_ptr<DzNode> makeNode(NodeDescription::Kind kind, const QString &name) {
    switch (kind) {
    case NodeDescription::Kind::Figure:
        return std::make_unique<DzSkeleton>(name);
    case NodeDescription::Kind::StrandHair:
        return std::make_unique<DzStrandHairNode>(name);
    case NodeDescription::Kind::GeometryShell:
        return std::make_unique<DzGeometryShellNode>(name);
    case NodeDescription::Kind::Node:
        break;
    }
    return std::make_unique<DzNode>(name);
}
} // namespace

std::unique_ptr<DzElement> buildResolutionElement(const ElementDescription &description) {
    auto element = std::make_unique<DzElement>(description.label);
    addProperties(element.get(), description.properties);
    return element;
}

std::unique_ptr<DzModifier> buildModifier(const ElementDescription &description) {
    auto modifier = std::make_unique<DzModifier>(description.label);
    addProperties(modifier.get(), description.properties);
    return modifier;
}

std::unique_ptr<DzObject> buildObject(const ObjectDescription &description) {
    auto object = std::make_unique<DzObject>(description.name);
    // The resolution element is attached before the geometry, because its "lodlevel" and
    // "SubDIALevel" decide whether the base mesh is subdivided, and how far.
    if (description.resolution)
        object->setResolutionElement(buildResolutionElement(*description.resolution).release());
    for (const ElementDescription &modifier : description.modifiers)
        object->addModifier(buildModifier(modifier).release());
    // With a subdivide function, hdMesh is not used: the high resolution is to be computed from
    // the base mesh.
    if (description.subdivide)
        object->setGeometryBySubdivision(description.mesh, description.subdivide);
    else
        object->setGeometry(description.mesh, description.hdMesh);
    return object;
}

std::unique_ptr<DzNode> buildNode(const NodeDescription &description) {
    std::unique_ptr<DzNode> node = makeNode(description.kind, description.name);
    place(node.get(), description.placement);
    addProperties(node.get(), description.properties);
    if (description.object)
        node->setObject(buildObject(*description.object).release());
    if (description.kind == NodeDescription::Kind::Figure) {
        // The cast holds because makeNode creates a DzSkeleton for Kind::Figure; the two must stay
        // in step. Bones described for another kind are ignored.
        auto *figure = static_cast<DzSkeleton *>(node.get());
        for (const BoneDescription &boneDescription : description.bones) {
            auto bone = std::make_unique<DzBone>(boneDescription.name);
            place(bone.get(), boneDescription.placement);
            figure->addBone(bone.release());
        }
        // The bones are added first, even for a figure whose skeleton is then detached.
        if (!description.skeleton)
            figure->detachSkeleton();
    }
    return node;
}

namespace {
// Whether building the node's object subdivides its base mesh: the object
// caches its high resolution, computed, at a level that changes the mesh.
bool isSubdividedWhenBuilt(const NodeDescription &node) {
    if (!node.object)
        return false;
    const ObjectDescription &object = *node.object;
    // These conditions must match what buildObject hands to the object, or the progress total no
    // longer fits the work done.
    return object.subdivide && object.mesh && cachesHighResolution(object) &&
           subdivisionLevel(object) > 0;
}
} // namespace

void buildScene(const SceneDescription &description, const SubdivisionProgress &progress) {
    int toSubdivide = 0;
    // The total goes into every progress call, so it takes a pass of its own before the first node
    // is built.
    if (progress)
        for (const NodeDescription &node : description.nodes)
            toSubdivide += isSubdividedWhenBuilt(node);
    int subdivided = 0;
    std::vector<std::unique_ptr<DzNode>> nodes;
    for (const NodeDescription &node : description.nodes) {
        // Reports before the work, with the number of subdivisions already done. If the first and
        // third of three nodes subdivide, the calls carry 0 of 2 and then 1 of 2; none carries 2
        // of 2.
        if (progress && isSubdividedWhenBuilt(node))
            progress(node.name, subdivided++, toSubdivide);
        nodes.push_back(buildNode(node));
    }
    // The old scene goes only once every new node exists. If a build or the progress callback
    // throws, the scene is untouched and the nodes built so far are freed with the vector.
    dzScene->clear();
    dzScene->setFilename(description.filename);
    dzApp->setDocumentationPath(description.documentationPath);
    for (std::unique_ptr<DzNode> &node : nodes)
        dzScene->addNode(node.release());
}

// The caller gets a bare pointer and must hand it to an owner or delete it.
DzElement *resolutionElement(int lodLevel, bool lodLocked, int subdLevel, bool subdLocked) {
    return buildResolutionElement(resolutionDescription(lodLevel, lodLocked, subdLevel, subdLocked))
        .release();
}
