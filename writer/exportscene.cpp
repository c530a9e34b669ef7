// The walk over the scene: which node gets which entry, at which resolutions,
// and the order of writes, switches and restores around each object.
#include "exportscene.h"

#include "documentlayout.h"
#include "hostinterface/hostinterface.h"
#include "meshblocks.h"
#include "nodeentry.h"
#include "resolution/resolutionswitch.h"
#include "resolution/settings.h"
#include "resolution/snapshot.h"
#include "skeletonblocks.h"

#include <QPointer>

#include <stdexcept>

namespace {

const char sceneChangedMessage[] = "The scene changed during the export.";
const char strandHairPropertyIndent[] = "        ";

// What every entry of one walk writes to and reads from.
struct Walk {
    QIODevice *device;
    const dazSettings &settings;
};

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

// The switches act on the properties saved from the object the node had at
// the snapshot; a node given another object since would get that object's
// geometry written as its base.
void requireObjectOfSnapshot(const dazSetting &saved, const DzNode *node) {
    if (!saved.object || saved.object.data() != node->getObject())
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
    const MeshBlockKeys &keys = documentformat::highResolutionBlocks;
    writeResolutionLines(device, lodLevel, subdLevel);
    writeVerticesBlock(device, mesh, keys);
    writeHighResolutionVerticesClose(device);
    writeUVBlock(device, mesh, keys);
    writeFacesBlock(device, mesh, keys);
    writeMaterialGroupsBlock(device, mesh, keys);
}

// The object part of an entry: the geometry at the node's own resolution when
// that is high, then the base geometry read after switching to base resolution.
// A plain object's entry starts here; a figure's head is already written.
void writeObject(const Walk &walk, DzNode *node, DzObject *object, NodeEntry entry) {
    const EntryKind &kind = entryIsFigure(entry) ? figureEntry : plainObjectEntry;
    if (!kind.isFigure)
        writeNodeHead(walk.device, node);

    DzVertexMesh *geometry = objectCachedGeometry(object);
    if (!geometry)
        // The misspelling is the system's own message text, kept on purpose.
        throw std::runtime_error("couldn't get cahced geometry");
    const DzFacetMesh *ownResolutionMesh = asFacetMesh(geometry);
    const dazSetting &saved = savedSetting(walk.settings, node);
    requireObjectOfSnapshot(saved, node);
    if (saved.lodLevel != 0)
        writeHighResolutionPass(walk.device, ownResolutionMesh, saved.lodLevel, saved.subdLevel);

    // The switch yields, and the host rebuilds the geometry: the mesh above is gone.
    const QPointer<DzObject> guardedObject(object);
    switchToBaseResolution(saved);
    requireStillThere(guardedObject);
    requireObjectOfSnapshot(saved, node);
    DzVertexMesh *baseGeometry = objectCachedGeometry(object);
    if (!baseGeometry) {
        restoreResolutionValues(saved);
        writeDummyTail(walk.device, kind);
        return;
    }
    const DzFacetMesh *baseMesh = asFacetMesh(baseGeometry);
    const MeshBlockKeys &baseKeys = documentformat::baseResolutionBlocks;
    if (entry == NodeEntry::StrandHair) {
        writePropertyWrapperOpen(walk.device);
        writePropertyBlock(walk.device, node, QString::fromLatin1(strandHairPropertyIndent));
        writePropertyWrapperClose(walk.device);
        writeFacesBlock(walk.device, baseMesh, baseKeys);
    }
    writeMaterialGroupsBlock(walk.device, baseMesh, baseKeys);
    writeVerticesBlock(walk.device, baseMesh, baseKeys);
    writeObjectPartClose(walk.device, kind);
    restoreResolutionValues(saved);
}

void writeFigure(const Walk &walk, DzNode *figure) {
    const QPointer<DzNode> guardedFigure(figure);
    yieldToHost();
    requireStillThere(guardedFigure);
    writeNodeHead(walk.device, figure);
    // Decided after the yield: the figure's object may have changed in it.
    const NodeDecision decision = decideNode(figure);
    if (entryHasGeometry(decision.entry)) {
        writeObject(walk, figure, decision.object, decision.entry);
        requireStillThere(guardedFigure);
    }
    writeBonesArray(walk.device, figure);
    writeFigureClose(walk.device);
}

void writeNodes(const Walk &walk) {
    const int count = dzScene->getNumNodes();
    for (int i = 0; i < count; ++i) {
        DzNode *node = dzScene->getNode(i);
        if (!node)
            throw std::runtime_error(sceneChangedMessage);
        // A figure's object is asked for after the figure's yield.
        if (nodeIsFigure(node)) {
            writeFigure(walk, node);
            continue;
        }
        const NodeDecision decision = decideNode(node);
        if (entryHasGeometry(decision.entry))
            writeObject(walk, node, decision.object, decision.entry);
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
        writeNodes(Walk{device, settings});
        writeFooter(device);
        restoreSettings(settings);
    } catch (...) {
        restoreSettings(settings);
        throw;
    }
}
