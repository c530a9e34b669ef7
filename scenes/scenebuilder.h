#pragma once
// Builds stand-in host objects from scene descriptions. Each function returns
// a new object that the caller owns (or hands on to the scene).

#include "scenedescription.h"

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

// Builds every node, then replaces the open scene's nodes with them and sets
// the scene's file name and the application's documentation path.
void buildScene(const SceneDescription &description);

// The resolution element of resolutionDescription, built: for scenes made in code.
DzElement *resolutionElement(int lodLevel, bool lodLocked, int subdLevel, bool subdLocked);
