#pragma once
// A plain description of a scene for the stand-in host: its nodes, their
// objects with resolution elements, modifiers and meshes, bones and
// properties. Scene files, tests and the bench describe scenes this way, and
// one builder (scenebuilder.h) makes host objects from it.

#include "dzobject.h"
#include "dzvalues.h"
#include "meshdata.h"

#include <QString>

#include <optional>
#include <vector>

struct PropertyDescription {
    enum class Type { Int, Float, String };

    QString name;
    QString label; // null: the property keeps its name as its label
    Type type = Type::Int;
    int intValue = 0;
    double floatValue = 0;
    QString stringValue;
    bool locked = false;
    bool visible = true;
};

// An integer property; the label, when given, is what label queries answer.
PropertyDescription intPropertyDescription(const QString &name, int value, bool locked = false,
                                           const QString &label = QString());

// An element that only carries properties: a resolution element or a modifier.
struct ElementDescription {
    QString label;
    std::vector<PropertyDescription> properties;
};

// A resolution element labelled "Resolution" with integer "lodlevel" and
// "SubDIALevel", with their values and locks.
ElementDescription resolutionDescription(int lodLevel, bool lodLocked, int subdLevel,
                                         bool subdLocked);

struct ObjectDescription {
    QString name;
    std::optional<ElementDescription> resolution; // none: no resolution element
    std::vector<ElementDescription> modifiers;
    std::optional<MeshData> mesh; // base resolution; none: no geometry
    // High resolution: hdMesh as given, or, with a subdivider, computed from
    // mesh at the "SubDIALevel".
    std::optional<MeshData> hdMesh;
    Subdivider subdivide;
};

// The "SubDIALevel" an object's high resolution is subdivided to: the integer
// property of that name on its resolution element, else 0.
int subdivisionLevel(const ObjectDescription &object);

// Whether the object caches its high resolution: its "lodlevel" is an
// integer property whose value is not 0.
bool cachesHighResolution(const ObjectDescription &object);

// What a node or bone has besides its name; what is not given keeps the
// host's default.
struct PlacementDescription {
    QString label; // null: the name
    std::optional<DzVec3> centerPoint;
    std::optional<DzVec3> endPoint;
    std::optional<DzQuat> orientation;
    std::optional<QString> rotationOrder;
    std::optional<DzVec3> wsPos;
    std::optional<DzQuat> wsRot;
    std::optional<DzMatrix3> wsScale;
    std::optional<DzMatrix3> wsTransform;
};

struct BoneDescription {
    QString name;
    PlacementDescription placement;
};

struct NodeDescription {
    enum class Kind { Node, Figure, StrandHair, GeometryShell };

    Kind kind = Kind::Node;
    QString name;
    PlacementDescription placement;
    std::vector<PropertyDescription> properties;
    std::optional<ObjectDescription> object;
    // Figures only.
    std::vector<BoneDescription> bones;
    bool skeleton = true; // false: a figure without a skeleton
};

struct SceneDescription {
    QString filename;
    QString documentationPath;
    std::vector<NodeDescription> nodes;
};
