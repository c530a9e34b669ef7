/*
 * Adds up what each exported node would take as document text while formatting only a small sample
 * of each mesh block. The block functions pass estimatedLines() a formatter that appends one
 * record with its separator, and it scales the length of the sample up to the whole block. Nodes
 * come from the global dzScene and are chosen by decideNode(). The sum is a plain byte count of
 * the kind deflatingThreads() divides into blocks to limit the threads. Nothing is kept between
 * calls.
 */
#include "jobestimate.h"

#include "format/textescape.h"
#include "writer/documenttext.h"
#include "writer/meshblocks.h"
#include "writer/nodeentry.h"

#include "dzgeometry.h"
#include "dznode.h"
#include "dzobject.h"
#include "dzproperty.h"
#include "dzscene.h"

#include <QList>

namespace {

// Lines sampled from each block to estimate its length.
const int sampledLines = 64;
// The fixed lines of an entry, its bones and a strand-hair setting, about.
const qint64 entryFixedBytes = 400;
const qint64 boneBytes = 700;
const qint64 documentFrameBytes = 150;

// 0 also stands for an object without a resolution element or without this property, so the caller
// then treats its mesh as the base resolution.
int lodLevelOf(const DzObject *object) {
    const DzElement *resolution = object->getResolutionElement();
    if (!resolution)
        return 0;
    if (auto *property =
            qobject_cast<DzIntProperty *>(resolution->findProperty(QStringLiteral("lodlevel"))))
        return property->getValue();
    return 0;
}

// count lines, each as long as the average of the sample that format gives
// for the element at an index.
template <typename Format> qint64 estimatedLines(qint64 count, Format format) {
    if (count <= 0)
        return 0;
    const qint64 samples = qMin<qint64>(count, sampledLines);
    DocumentText text;
    for (qint64 i = 0; i < samples; ++i)
        format(text, int(i * count / samples));
    // Multiplying first keeps the precision: 64 sampled lines of 1920 bytes for a count of 1000
    // give 30000. Up to 64 lines, every line is sampled and the result is exact.
    return text.text().size() * count / samples;
}

qint64 verticesBytes(const DzVertexMesh *mesh, qint64 count) {
    const DzVec3 *positions = mesh->getVerticesPtr();
    const qint64 known = mesh->getNumVertices();
    return estimatedLines(count, [&](DocumentText &text, int i) {
        appendVertexRecord(text, positions[qint64(i) * known / count]);
        text << ",\n";
    });
}

qint64 uvBytes(const DzFacetMesh *mesh) {
    const DzMap *map = mesh->getUVs();
    if (!map)
        return 0;
    const DzPnt2 *pairs = map->getPnt2ArrayPtr();
    return estimatedLines(map->getNumValues(), [&](DocumentText &text, int i) {
        appendUVRecord(text, pairs[i]);
        text << ",\n";
    });
}

qint64 facesBytes(const DzFacetMesh *mesh, qint64 count) {
    const DzFacet *facets = mesh->getFacetsPtr();
    const qint64 known = mesh->getNumFacets();
    return estimatedLines(count, [&](DocumentText &text, int i) {
        appendFaceRecord(text, facets[qint64(i) * known / count]);
        text << ",\n";
    });
}

qint64 groupsBytes(const DzFacetMesh *mesh) {
    qint64 bytes = 0;
    for (int i = 0; i < mesh->getNumMaterialGroups(); ++i)
        bytes += 16 + escapeHostText(mesh->getMaterialGroup(i)->getName()).size();
    return bytes;
}

// The base blocks of an object at high resolution, estimated from its high
// resolution: each subdivision level makes about four of every vertex.
qint64 baseBytesFromHigh(const DzFacetMesh *high, int subdLevel, bool strandHair) {
    // Level 2 gives 16, so 16000 high vertices count as 1000. The bound keeps a huge level from
    // overflowing; the count then falls to 0 and the block adds nothing.
    qint64 shrink = 1;
    for (int level = 0; level < subdLevel && shrink < (1LL << 40); ++level)
        shrink *= 4;
    qint64 bytes = verticesBytes(high, high->getNumVertices() / shrink) + groupsBytes(high);
    if (strandHair)
        bytes += facesBytes(high, high->getNumFacets() / shrink);
    return bytes;
}

// Needs a resolution element, which is not tested here: call it only after lodLevelOf() gave
// something other than 0.
int subdLevelOf(const DzObject *object) {
    const DzElement *resolution = object->getResolutionElement();
    if (auto *property =
            qobject_cast<DzIntProperty *>(resolution->findProperty(QStringLiteral("SubDIALevel"))))
        return property->getValue();
    return 0;
}

} // namespace

qint64 estimatedDocumentBytes() {
    qint64 bytes = documentFrameBytes;
    for (int i = 0; i < dzScene->getNumNodes(); ++i) {
        DzNode *node = dzScene->getNode(i);
        const NodeDecision decision = decideNode(node);
        const NodeEntry entry = decision.entry;
        // Counted before the geometry test, so a figure without geometry still adds its entry and
        // bones; the later test for non-figures keeps the fixed lines from being added twice.
        if (entryIsFigure(entry)) {
            QList<DzBone *> bones;
            qobject_cast<DzSkeleton *>(node)->getAllBones(bones);
            bytes += entryFixedBytes + bones.size() * boneBytes;
        }
        if (!entryHasGeometry(entry))
            continue;
        DzObject *object = decision.object;
        if (!entryIsFigure(entry))
            bytes += entryFixedBytes;
        const bool highResolution = lodLevelOf(object) != 0;
        const DzFacetMesh *mesh = qobject_cast<DzFacetMesh *>(object->getCachedGeometry());
        if (!mesh)
            continue;
        const bool strandHair = entry == NodeEntry::StrandHair;
        // Such an object has both its high and its base blocks counted, though only the high mesh
        // is at hand.
        if (highResolution) {
            bytes += verticesBytes(mesh, mesh->getNumVertices()) + uvBytes(mesh) +
                     facesBytes(mesh, mesh->getNumFacets()) + groupsBytes(mesh) +
                     baseBytesFromHigh(mesh, subdLevelOf(object), strandHair);
        } else {
            bytes += verticesBytes(mesh, mesh->getNumVertices()) + groupsBytes(mesh);
            if (strandHair)
                bytes += facesBytes(mesh, mesh->getNumFacets());
        }
    }
    return bytes;
}

int deflatingThreads(long long requestedJobs, int cores, qint64 estimatedTextBytes,
                     qint64 blockBytes) {
    long long threads = qMax(1LL, requestedJobs);
    if (cores > 0)
        threads = qMin<long long>(threads, cores);
    if (blockBytes > 0) {
        // Rounds up: 2500 bytes in blocks of 1000 make 3, so 8 jobs on 4 cores give 3 threads. An
        // estimate of 0 or less still counts as one block.
        const qint64 blocks =
            qMax<qint64>(1, (qMax<qint64>(0, estimatedTextBytes) + blockBytes - 1) / blockBytes);
        threads = qMin<long long>(threads, blocks);
    }
    return int(threads);
}
