/*
 * Builds a made-up figure from formulas alone, so the same vertex count gives the same figure each
 * time. addBenchFigure runs tube twice, for a dense mesh and a coarser one, notes their sizes and
 * moves both into an ObjectDescription, which buildObject turns into the figure's object. The node
 * itself comes from skeleton. dzScene must already exist, since the finished figure goes straight
 * into it.
 */
#include "benchfigure.h"

#include "dzelement.h"
#include "dznode.h"
#include "dzobject.h"
#include "dzscene.h"
#include "meshdata.h"
#include "scenes/scenebuilder.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

const int boneCount = 120;
const float figureHeight = 175.0f;
const double pi = 3.14159265358979323846;

const QStringList groupNames = {QStringLiteral("Torso"), QStringLiteral("Face"),
                                QStringLiteral("Lips"),  QStringLiteral("Arms"),
                                QStringLiteral("Hands"), QStringLiteral("Legs"),
                                QStringLiteral("Feet"),  QStringLiteral("Toenails")};

// A closed tube of rows × columns vertices, shaped a little like a body, so
// that the coordinates have the digits of real ones.
MeshData tube(int rows, int columns) {
    MeshData mesh;
    mesh.vertices.reserve(size_t(rows) * size_t(columns));
    mesh.uvs.reserve(mesh.vertices.capacity());
    for (int row = 0; row < rows; ++row) {
        // Both the height and the second UV coordinate divide by rows - 1, so the last row lands
        // exactly on the top and on 1; rows must be at least 2.
        const double height = figureHeight * row / (rows - 1);
        const double radius = 11.0 + 3.0 * std::sin(height * 0.071) + 1.5 * std::cos(height * 0.23);
        for (int column = 0; column < columns; ++column) {
            const double angle = 2 * pi * column / columns;
            const double bulge = 1.0 + 0.08 * std::sin(5 * angle + height * 0.05);
            mesh.vertices.push_back(DzVec3{float(radius * bulge * std::cos(angle)), float(height),
                                           float(radius * bulge * std::sin(angle) - 1.25)});
            mesh.uvs.push_back(
                DzPnt2{float(column) / float(columns), float(row) / float(rows - 1)});
        }
    }
    mesh.hasUVMap = true;
    mesh.uvLabel = QStringLiteral("Base Multi UDIM");
    mesh.materialGroups = groupNames;
    mesh.facets.reserve(size_t(rows - 1) * size_t(columns));
    for (int row = 0; row + 1 < rows; ++row) {
        // row stops at rows - 2, so the integer division stays below the number of groups: with 71
        // rows, row 69 gives 69 * 8 / 70 = 7, the last of the 8.
        const auto group = static_cast<unsigned short>(row * groupNames.size() / (rows - 1));
        for (int column = 0; column < columns; ++column) {
            // The last column joins back to column 0, which closes the tube without a doubled seam
            // vertex.
            const int next = (column + 1) % columns;
            const int a = row * columns + column;
            const int b = row * columns + next;
            const int c = (row + 1) * columns + next;
            const int d = (row + 1) * columns + column;
            mesh.facets.push_back(makeFacet({a, b, c, d}, {a, b, c, d}, group));
        }
    }
    return mesh;
}

DzSkeleton *skeleton(int bones) {
    auto *figure = new DzSkeleton(QStringLiteral("Genesis 8 Female"));
    figure->setEndPoint(DzVec3{0, figureHeight, 0});
    for (int i = 0; i < bones; ++i) {
        auto *bone = new DzBone(QStringLiteral("bone%1").arg(i));
        // Bones are spread evenly from the bottom: of 120, bone 60 sits at 87.5.
        const float y = figureHeight * float(i) / float(bones);
        bone->setCenterPoint(DzVec3{0.37f * float(i % 7), y, -0.91f});
        bone->setEndPoint(DzVec3{0.37f * float(i % 7), y + 1.7f, -0.88f});
        bone->setOrientation(DzQuat{0.0137 * i, -0.21, 0.05, 0.97});
        bone->setWSPos(DzVec3{0.37f * float(i % 7), y, -0.91f});
        bone->setWSRot(DzQuat{0.0, 0.0123 * i, 0.0, 0.99992});
        figure->addBone(bone);
    }
    return figure;
}

} // namespace

BenchFigureSize addBenchFigure(int highResolutionVertices) {
    // Rows up the body, twice as many columns around it.
    const int rows = std::max(3, int(std::lround(std::sqrt(highResolutionVertices / 2.0))));
    const int columns = std::max(4, highResolutionVertices / rows);
    MeshData high = tube(rows, columns);
    MeshData base = tube((rows + 1) / 2, columns / 2);

    BenchFigureSize size;
    // Counted here because the meshes are moved away below.
    size.highResolutionVertices = int(high.vertices.size());
    size.highResolutionFacets = int(high.facets.size());
    size.baseVertices = int(base.vertices.size());
    size.bones = boneCount;

    ObjectDescription object;
    object.name = QStringLiteral("Shape");
    object.resolution = resolutionDescription(1, false, 1, false);
    object.mesh = std::move(base);
    object.hdMesh = std::move(high);

    DzSkeleton *figure = skeleton(boneCount);
    figure->setObject(buildObject(object).release());
    dzScene->addNode(figure);
    return size;
}
