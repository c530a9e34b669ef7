// The walk over the scene: which node gets which entry, at which resolutions,
// and the order of writes, switches and restores around each object.
#include "exportscene.h"

#include "documentlayout.h"
#include "meshblocks.h"
#include "plugin/hostinterface.h"
#include "resolution/resolutionswitch.h"
#include "resolution/settings.h"
#include "resolution/snapshot.h"
#include "skeletonblocks.h"

#include <QPointer>

#include <stdexcept>

namespace {

const char strandHairClassName[] = "DzStrandHairNode";
const char geometryShellClassName[] = "DzGeometryShellNode";
const char sceneChangedMessage[] = "The scene changed during the export.";
const QString strandHairPropertyIndent = QString::fromLatin1("        ");

// The settings the snapshot saved for the node. A node it has not seen was
// added, or deleted and replaced, while the export yielded to the host.
const dazSetting &savedSetting(const dazSettings &settings, const DzNode *node) {
    const dazSetting *setting = settings.find(node);
    if (!setting)
        throw std::runtime_error(sceneChangedMessage);
    return *setting;
}

// The export yields to the host; what it holds must still be there afterwards.
template <typename T> void requireStillThere(const QPointer<T> &pointer) {
    if (!pointer)
        throw std::runtime_error(sceneChangedMessage);
}

DzFacetMesh *asFacetMesh(DzVertexMesh *geometry) {
    DzFacetMesh *mesh = qobject_cast<DzFacetMesh *>(geometry);
    if (!mesh)
        throw std::runtime_error("couldn't get facetmesh");
    return mesh;
}

void writeHighResolutionPass(QIODevice *device, const DzFacetMesh *mesh, int lodLevel,
                             int subdLevel) {
    const QString prefix = QString::fromLatin1(highResolutionPrefix);
    writeResolutionLines(device, lodLevel, subdLevel);
    writeVerticesBlock(device, mesh, prefix);
    writeHighResolutionVerticesClose(device);
    writeUVBlock(device, mesh, prefix);
    writeFacesBlock(device, mesh, prefix);
    writeMaterialGroupsBlock(device, mesh, prefix);
}

// The object part of an entry: the geometry at the node's own resolution when
// that is high, then the base geometry read after switching to base resolution.
void writeObject(QIODevice *device, DzObject *object, bool writeHead, DzNode *node,
                 const QString &verticesClose, const QString &entryClose,
                 const dazSettings &settings) {
    if (!objectResolutionElement(object))
        return;
    const QString className = nodeClassName(node);
    if (className == QLatin1String(geometryShellClassName))
        return;
    if (writeHead)
        writeNodeHead(device, node);

    DzVertexMesh *geometry = objectCachedGeometry(object);
    if (!geometry)
        throw std::runtime_error("couldn't get cahced geometry");
    const DzFacetMesh *ownResolutionMesh = asFacetMesh(geometry);
    const dazSetting &saved = savedSetting(settings, node);
    if (saved.lodLevel != 0)
        writeHighResolutionPass(device, ownResolutionMesh, saved.lodLevel, saved.subdLevel);

    // The switch yields, and the host rebuilds the geometry: the mesh above is gone.
    const QPointer<DzObject> guardedObject(object);
    switchToBaseResolution(saved);
    requireStillThere(guardedObject);
    DzVertexMesh *baseGeometry = objectCachedGeometry(object);
    if (!baseGeometry) {
        restoreResolution(saved, true);
        writeDummyTail(device, entryClose, !writeHead);
        return;
    }
    const DzFacetMesh *baseMesh = asFacetMesh(baseGeometry);
    const QString basePrefix = QString::fromLatin1(baseResolutionPrefix);
    if (className == QLatin1String(strandHairClassName)) {
        writePropertyWrapperOpen(device);
        writePropertyBlock(device, node, strandHairPropertyIndent);
        writePropertyWrapperClose(device);
        writeFacesBlock(device, baseMesh, basePrefix);
    }
    writeMaterialGroupsBlock(device, baseMesh, basePrefix);
    writeVerticesBlock(device, baseMesh, basePrefix);
    writeObjectPartClose(device, verticesClose, entryClose);
    restoreResolution(saved, true);
}

void writeFigure(QIODevice *device, DzNode *figure, const dazSettings &settings) {
    const QPointer<DzNode> guardedFigure(figure);
    yieldToHost();
    requireStillThere(guardedFigure);
    writeNodeHead(device, figure);
    if (DzObject *object = figure->getObject()) {
        writeObject(device, object, false, figure, QString::fromLatin1(figureVerticesClose),
                    QString::fromLatin1(figureEntryClose), settings);
        requireStillThere(guardedFigure);
    }
    writeBonesArray(device, figure);
    writeFigureClose(device);
}

void writeNodes(QIODevice *device, const dazSettings &settings) {
    const int count = dzScene->getNumNodes();
    for (int i = 0; i < count; ++i) {
        DzNode *node = dzScene->getNode(i);
        if (!node)
            throw std::runtime_error(sceneChangedMessage);
        if (qobject_cast<DzSkeleton *>(node))
            writeFigure(device, node, settings);
        else if (DzObject *object = node->getObject())
            writeObject(device, object, true, node, QString::fromLatin1(plainObjectVerticesClose),
                        QString::fromLatin1(plainObjectEntryClose), settings);
    }
}

} // namespace

void exportScene(QIODevice *device) {
    dazSettings settings;
    // The one place that puts the scene back. The snapshot runs inside it: a
    // record is saved before its property changes, so a failed snapshot is
    // undone as well.
    try {
        snapshotSettings(settings);
        writeHeader(device);
        writeNodes(device, settings);
        writeFooter(device);
        restoreSettings(settings);
    } catch (...) {
        restoreSettings(settings);
        throw;
    }
}
