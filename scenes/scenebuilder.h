#pragma once
// Builds stand-in host objects from scene descriptions. Each function returns
// a new object that the caller owns (or hands on to the scene).

#include "scenedescription.h"

#include <functional>
#include <memory>

class DzElement;
class DzModifier;
class DzNode;
class DzObject;
class DzProperty;

std::unique_ptr<DzProperty> buildProperty(const PropertyDescription &description);
std::unique_ptr<DzElement> buildResolutionElement(const ElementDescription &description);
std::unique_ptr<DzModifier> buildModifier(const ElementDescription &description);
// The object with its resolution element, modifiers and geometry, which it
// caches at once, as loading a scene would.
std::unique_ptr<DzObject> buildObject(const ObjectDescription &description);
std::unique_ptr<DzNode> buildNode(const NodeDescription &description);

// Told, before each node whose high resolution is computed by subdivision as
// it is built, the node's name, the nodes subdivided before it and how many
// the scene has: the long part of building a scene.
using SubdivisionProgress = std::function<void(const QString &nodeName, int subdivided, int total)>;

// Builds every node, then replaces the open scene's nodes with them and sets
// the scene's file name and the application's documentation path.
void buildScene(const SceneDescription &description,
                const SubdivisionProgress &progress = SubdivisionProgress());

// The resolution element of resolutionDescription, built: for scenes made in code.
DzElement *resolutionElement(int lodLevel, bool lodLocked, int subdLevel, bool subdLocked);
