// The walk over the scene: which node gets which entry, at which resolutions,
// and the order of writes, switches and restores around each object.
#include "exportscene.h"

#include "documentlayout.h"
#include "exportprogress.h"
#include "hostinterface/hostinterface.h"
#include "meshblocks.h"
#include "nodeentry.h"
#include "propertyblock.h"
#include "resolution/resolutionswitch.h"
#include "resolution/settings.h"
#include "resolution/snapshot.h"
#include "skeletonblocks.h"

#include "format/documentformat.h"
#include "format/textescape.h"

#include <QPointer>

#include <memory>
#include <stdexcept>

namespace {

const char strandHairPropertyIndent[] = "        ";

// What every entry of one walk writes to and reads from.
struct Walk {
    QIODevice *device;
    const SavedSettings &settings;
    ExportProgress &progress;
};

// The settings the snapshot saved for the node. A node it has not seen was
// added, or deleted and replaced, while the export yielded to the host.
const NodeSettings &savedSetting(const SavedSettings &settings, const DzNode *node) {
    const NodeSettings *setting = settings.find(node);
    if (!setting)
        throw std::runtime_error(sceneChangedMessage);
    return *setting;
}

// Every node the snapshot saved is still there. The snapshot ends with an
// event pass after it has walked the scene; a node deleted then (a posted
// deletion can come in the same pass) leaves the walk a shorter scene and
// nothing else to notice.
void requireEveryNodeOfTheSnapshot(const SavedSettings &settings) {
    for (const NodeSettings &saved : settings.records()) {
        if (!saved.node)
            throw std::runtime_error(sceneChangedMessage);
    }
}

// The export yields to the host; what it holds must still be there afterwards.
template <typename T> void requireStillThere(const QPointer<T> &pointer) {
    if (!pointer)
        throw std::runtime_error(sceneChangedMessage);
}

// The switches act on the properties saved from the object the node had at
// the snapshot; a node given another object since would get that object's
// geometry written as its base.
void requireObjectOfSnapshot(const NodeSettings &saved, const DzNode *node) {
    if (!saved.object || saved.object.data() != node->getObject())
        throw std::runtime_error(sceneChangedMessage);
}

DzFacetMesh *asFacetMesh(DzVertexMesh *geometry) {
    DzFacetMesh *mesh = qobject_cast<DzFacetMesh *>(geometry);
    if (!mesh)
        throw std::runtime_error("couldn't get facetmesh");
    return mesh;
}

void writeHighResolutionPass(const Walk &walk, const DzFacetMesh *mesh, int lodLevel,
                             int subdLevel) {
    QIODevice *const device = walk.device;
    const MeshBlockKeys &keys = documentformat::highResolutionBlocks;
    writeResolutionLines(device, lodLevel, subdLevel);
    writeVerticesBlock(device, mesh, keys, &walk.progress);
    writeHighResolutionVerticesClose(device);
    writeUVBlock(device, mesh, keys, &walk.progress);
    writeFacesBlock(device, mesh, keys, &walk.progress);
    writeMaterialGroupsBlock(device, mesh, keys, &walk.progress);
}

// The steps of a node's entry, as the walk below takes them; 0 for a node
// that gets none.
int entrySteps(const DzNode *node, const SavedSettings &settings) {
    const NodeDecision decision = decideNode(node);
    const bool isFigure = entryIsFigure(decision.entry);
    int steps = isFigure ? 2 : 1; // the head, and a figure's bones
    if (!entryHasGeometry(decision.entry))
        return isFigure ? steps : 0;
    const NodeSettings *saved = settings.find(node);
    const DzFacetMesh *mesh = qobject_cast<DzFacetMesh *>(objectCachedGeometry(decision.object));
    if (!saved || !mesh)
        return steps; // the walk fails on it
    const int vertices = meshVertexCount(mesh);
    const int facets = mesh->getNumFacets();
    const int groups = mesh->getNumMaterialGroups();
    if (saved->lodLevel != 0) {
        const DzMap *uvs = meshUVMap(mesh);
        steps += blockSteps(vertices) + blockSteps(uvs ? uvs->getNumValues() : 0) +
                 blockSteps(facets) + blockSteps(groups);
    }
    // The base blocks: at base resolution the mesh read now is the base mesh.
    const bool baseKnown = saved->lodLevel == 0;
    if (decision.entry == NodeEntry::StrandHair)
        steps += 1 + (baseKnown ? blockSteps(facets) : 1);
    steps += baseKnown ? blockSteps(groups) + blockSteps(vertices) : 2;
    return steps;
}

// Where each entry of the walk ends, counted in steps.
std::vector<int> plannedEntryEnds(const SavedSettings &settings) {
    std::vector<int> ends;
    int steps = 0;
    const int count = dzScene->getNumNodes();
    for (int i = 0; i < count; ++i) {
        const DzNode *node = dzScene->getNode(i);
        if (!node)
            throw std::runtime_error(sceneChangedMessage);
        if (const int entry = entrySteps(node, settings)) {
            steps += entry;
            ends.push_back(steps);
        }
    }
    return ends;
}

void beginEntry(const Walk &walk, const DzNode *node) {
    walk.progress.beginEntry(escapeHostText(node->getName()));
}

// The object part of an entry: the geometry at the node's own resolution when
// that is high, then the base geometry read after switching to base resolution.
// A plain object's entry starts here; a figure's head is already written.
void writeObject(const Walk &walk, DzNode *node, DzObject *object, NodeEntry entry) {
    const EntryKind &kind = entryIsFigure(entry) ? figureEntry : plainObjectEntry;
    // From here on every progress call checks that the node still has the object.
    walk.progress.watch(node, object, nullptr);
    if (!kind.isFigure) {
        beginEntry(walk, node);
        writeNodeHead(walk.device, node);
        walk.progress.pieceWritten(true);
    }

    DzVertexMesh *geometry = objectCachedGeometry(object);
    if (!geometry)
        // The misspelling is the system's own message text, kept on purpose.
        throw std::runtime_error("couldn't get cahced geometry");
    const DzFacetMesh *ownResolutionMesh = asFacetMesh(geometry);
    const NodeSettings &saved = savedSetting(walk.settings, node);
    requireObjectOfSnapshot(saved, node);
    walk.progress.setPiecesAreSteps(true);
    if (saved.lodLevel != 0) {
        walk.progress.watch(node, object, ownResolutionMesh);
        writeHighResolutionPass(walk, ownResolutionMesh, saved.lodLevel, saved.subdLevel);
    }

    // The switch yields, and the host rebuilds the geometry: the mesh above is gone.
    walk.progress.watch(node, object, nullptr);
    const QPointer<DzObject> guardedObject(object);
    switchToBaseResolution(saved);
    requireStillThere(guardedObject);
    requireObjectOfSnapshot(saved, node);
    DzVertexMesh *baseGeometry = objectCachedGeometry(object);
    if (!baseGeometry) {
        walk.progress.watch(node, nullptr, nullptr);
        restoreResolutionValues(saved);
        writeDummyTail(walk.device, kind);
        return;
    }
    const DzFacetMesh *baseMesh = asFacetMesh(baseGeometry);
    walk.progress.watch(node, object, baseMesh);
    const MeshBlockKeys &baseKeys = documentformat::baseResolutionBlocks;
    // The size of the base blocks was known ahead only at base resolution.
    walk.progress.setPiecesAreSteps(saved.lodLevel == 0);
    if (entry == NodeEntry::StrandHair) {
        walk.progress.beginBlock(QString::fromLatin1(documentformat::key::node));
        writePropertyWrapperOpen(walk.device);
        writePropertyBlock(walk.device, node, QString::fromLatin1(strandHairPropertyIndent));
        writePropertyWrapperClose(walk.device);
        walk.progress.pieceWritten(true);
        writeFacesBlock(walk.device, baseMesh, baseKeys, &walk.progress);
    }
    writeMaterialGroupsBlock(walk.device, baseMesh, baseKeys, &walk.progress);
    writeVerticesBlock(walk.device, baseMesh, baseKeys, &walk.progress);
    writeObjectPartClose(walk.device, kind);
    // The restore rebuilds the geometry when the host next processes events.
    walk.progress.watch(node, nullptr, nullptr);
    restoreResolutionValues(saved);
}

void writeFigure(const Walk &walk, DzNode *figure) {
    const QPointer<DzNode> guardedFigure(figure);
    yieldToHost();
    requireStillThere(guardedFigure);
    // Every progress call from here on checks that the figure is still there.
    walk.progress.watch(figure, nullptr, nullptr);
    beginEntry(walk, figure);
    writeNodeHead(walk.device, figure);
    walk.progress.pieceWritten(true);
    // Decided after the yield: the figure's object may have changed in it.
    const NodeDecision decision = decideNode(figure);
    if (entryHasGeometry(decision.entry)) {
        writeObject(walk, figure, decision.object, decision.entry);
        requireStillThere(guardedFigure);
    }
    walk.progress.beginBlock(QString::fromLatin1(documentformat::key::bones));
    writeBonesArray(walk.device, figure);
    writeFigureClose(walk.device);
    walk.progress.pieceWritten(true);
    walk.progress.stopWatching();
    walk.progress.endEntry();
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
        if (entryHasGeometry(decision.entry)) {
            writeObject(walk, node, decision.object, decision.entry);
            walk.progress.stopWatching();
            walk.progress.endEntry();
        }
    }
}

} // namespace

void exportScene(QIODevice *device) {
    SavedSettings settings;
    // Shown from the walk's start until the scene is back, also after a
    // failure or a Cancel.
    std::unique_ptr<ExportProgress> progress;
    // The one place that puts the scene back. The snapshot runs inside it: a
    // record is saved before its property changes, so a failed snapshot is
    // undone as well.
    try {
        snapshotSettings(settings);
        progress.reset(new ExportProgress(plannedEntryEnds(settings)));
        progress->takeCancel();
        requireEveryNodeOfTheSnapshot(settings);
        writeHeader(device);
        writeNodes(Walk{device, settings, *progress});
        writeFooter(device);
        restoreSettings(settings);
    } catch (...) {
        restoreSettings(settings);
        throw;
    }
}
