/*
 * Builds meshes and objects by hand and writes the scene's settings out as lines of text. The two
 * meshes can be passed to meshObject as base and high-resolution geometry. sceneSettings walks the
 * nodes of dzScene in order and has appendSettings add the lines of a node, of its object's
 * resolution element and of each modifier, so that two lists can be compared line by line.
 */
#include "testscenes.h"

MeshData baseTriangle() {
    MeshData mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.materialGroups = QStringList(QStringLiteral("Skin"));
    mesh.facets = {makeFacet({0, 1, 2})};
    return mesh;
}

MeshData highResolutionQuad() {
    MeshData mesh;
    mesh.vertices = {{0, 0, 0}, {0.5f, 0, 0}, {0.5f, 0.5f, 0}, {0, 0.5f, 0}};
    mesh.hasUVMap = true;
    mesh.uvLabel = QStringLiteral("UVs");
    mesh.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    mesh.materialGroups = QStringList(QStringLiteral("Skin"));
    mesh.facets = {makeFacet({0, 1, 2, 3}, {0, 1, 2, 3})};
    return mesh;
}

DzObject *meshObject(DzElement *resolution, std::optional<MeshData> base,
                     std::optional<MeshData> high) {
    auto *object = new DzObject(QStringLiteral("Shape"));
    if (resolution)
        object->setResolutionElement(resolution);
    object->setGeometry(std::move(base), std::move(high));
    return object;
}

namespace {
void appendSettings(QStringList &out, const QString &path, const DzElement *element) {
    // An object without a resolution element adds no lines.
    if (!element)
        return;
    for (int i = 0; i < element->getNumProperties(); ++i) {
        const DzProperty *property = element->getProperty(i);
        QString value;
        if (auto *intProperty = qobject_cast<const DzIntProperty *>(property))
            value = QString::number(intProperty->getValue());
        else if (auto *floatProperty = qobject_cast<const DzFloatProperty *>(property))
            value = QString::number(floatProperty->getValue());
        else if (auto *stringProperty = qobject_cast<const DzStringProperty *>(property))
            value = stringProperty->getValue();
        // All four go into one arg call, so a percent sign in a name or value is not taken for a
        // place marker.
        out.append(QStringLiteral("%1/%2 = %3%4")
                       .arg(path, property->getName(), value,
                            property->isLocked() ? QStringLiteral(" locked") : QString()));
    }
}
} // namespace

QStringList sceneSettings() {
    QStringList out;
    for (int n = 0; n < dzScene->getNumNodes(); ++n) {
        const DzNode *node = dzScene->getNode(n);
        // The number keeps nodes with the same label apart. A property P locked at 2 on node 0,
        // labelled Fig, gives "0:Fig/P = 2 locked".
        const QString nodePath = QStringLiteral("%1:%2").arg(n).arg(node->getLabel());
        appendSettings(out, nodePath, node);
        const DzObject *object = node->getObject();
        if (!object)
            continue;
        appendSettings(out, nodePath + QStringLiteral("/resolution"),
                       object->getResolutionElement());
        for (int m = 0; m < object->getNumModifiers(); ++m)
            appendSettings(out, QStringLiteral("%1/modifier%2").arg(nodePath).arg(m),
                           object->getModifier(m));
    }
    return out;
}
