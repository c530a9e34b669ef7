#pragma once
// Small scenes for tests, built through the stand-in host's public API and
// the scene builder.

#include "scenes/scenebuilder.h"

#include "dzapp.h"
#include "dzgeometry.h"
#include "dzobject.h"
#include "dzscene.h"

#include <optional>

// One triangle in the material group "Skin", without UVs.
MeshData baseTriangle();
// One quad with a UV set "UVs" of four pairs, in the group "Skin".
MeshData highResolutionQuad();

// An object with that resolution element (or none) and geometry.
DzObject *meshObject(DzElement *resolution, std::optional<MeshData> base,
                     std::optional<MeshData> high);

// Takes ownership of the node and puts it into the scene.
template <typename Node> Node *addToScene(Node *node) {
    dzScene->addNode(node);
    return node;
}

// Every property's value and lock in the scene, as text, to compare a scene
// before and after an export.
QStringList sceneSettings();
