#include "objmesh.h"

#include <QFile>
#include <QFileInfo>

#include <tiny_obj_loader.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void fail(const QString &what) {
    throw std::runtime_error(what.toStdString());
}

// What the reader's callbacks collect, in file order.
struct ObjContent {
    MeshData mesh;
    std::map<QString, int> groupIndex;
    int currentGroup = -1;
    QString fault; // the first face the host can't have
};

ObjContent &content(void *userData) {
    return *static_cast<ObjContent *>(userData);
}

void addVertex(void *userData, tinyobj::real_t x, tinyobj::real_t y, tinyobj::real_t z,
               tinyobj::real_t) {
    content(userData).mesh.vertices.push_back(DzVec3{x, y, z});
}

void addUV(void *userData, tinyobj::real_t u, tinyobj::real_t v, tinyobj::real_t) {
    content(userData).mesh.uvs.push_back(DzPnt2{u, v});
}

int groupOf(ObjContent &obj, const QString &name) {
    auto found = obj.groupIndex.find(name);
    if (found != obj.groupIndex.end())
        return found->second;
    const int index = obj.mesh.materialGroups.size();
    obj.mesh.materialGroups.append(name);
    obj.groupIndex.emplace(name, index);
    return index;
}

void useMaterial(void *userData, const char *name, int) {
    ObjContent &obj = content(userData);
    obj.currentGroup = groupOf(obj, QString::fromUtf8(name).trimmed());
}

// OBJ indices count from 1; negative ones count back from the last element
// read so far; 0 stands for no index.
int resolveIndex(int raw, size_t countSoFar) {
    if (raw > 0)
        return raw - 1;
    if (raw < 0)
        return int(countSoFar) + raw;
    return -1;
}

void addFace(void *userData, tinyobj::index_t *corners, int count) {
    ObjContent &obj = content(userData);
    const int faceNumber = int(obj.mesh.facets.size()) + 1;
    if (!obj.fault.isEmpty())
        return;
    if (count < 3 || count > 4) {
        obj.fault =
            QStringLiteral("face %1 has %2 corners; a facet has 3 or 4").arg(faceNumber).arg(count);
        return;
    }
    DzFacet facet;
    int cornersWithUVs = 0;
    for (int c = 0; c < count; ++c) {
        facet.m_vertIdx[c] = resolveIndex(corners[c].vertex_index, obj.mesh.vertices.size());
        facet.m_uvIdx[c] = resolveIndex(corners[c].texcoord_index, obj.mesh.uvs.size());
        if (corners[c].vertex_index == 0) {
            obj.fault = QStringLiteral("face %1 has a corner without a vertex").arg(faceNumber);
            return;
        }
        if (facet.m_vertIdx[c] < 0 || (corners[c].texcoord_index != 0 && facet.m_uvIdx[c] < 0)) {
            obj.fault =
                QStringLiteral("face %1 counts back past the first vertex or UV").arg(faceNumber);
            return;
        }
        if (corners[c].texcoord_index != 0)
            ++cornersWithUVs;
    }
    if (cornersWithUVs != 0 && cornersWithUVs != count) {
        obj.fault = QStringLiteral("face %1 has UVs at some corners only").arg(faceNumber);
        return;
    }
    if (obj.currentGroup < 0)
        obj.currentGroup = groupOf(obj, QStringLiteral("default"));
    facet.m_materialGroup = static_cast<unsigned short>(obj.currentGroup);
    obj.mesh.facets.push_back(facet);
}

// Indices may point forward in the file, so their range is known only at the end.
void checkIndices(const MeshData &mesh) {
    const int vertexCount = int(mesh.vertices.size());
    const int uvCount = int(mesh.uvs.size());
    for (size_t f = 0; f < mesh.facets.size(); ++f) {
        const DzFacet &facet = mesh.facets[f];
        const int corners = facetCornerCount(facet);
        for (int c = 0; c < corners; ++c) {
            const int vertex = facet.m_vertIdx[c];
            if (vertex >= vertexCount)
                fail(QStringLiteral("face %1: vertex %2 is out of range; the file has %3 vertices")
                         .arg(f + 1)
                         .arg(vertex + 1)
                         .arg(vertexCount));
            const int uv = facet.m_uvIdx[c];
            if (uv >= uvCount)
                fail(QStringLiteral("face %1: UV %2 is out of range; the file has %3 UVs")
                         .arg(f + 1)
                         .arg(uv + 1)
                         .arg(uvCount));
        }
    }
}

} // namespace

MeshData readObjMesh(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("can't be read: %1").arg(file.errorString()));
    std::istringstream stream(file.readAll().toStdString());

    tinyobj::callback_t callbacks;
    callbacks.vertex_cb = addVertex;
    callbacks.texcoord_cb = addUV;
    callbacks.index_cb = addFace;
    callbacks.usemtl_cb = useMaterial;
    ObjContent obj;
    std::string warnings;
    std::string errors;
    // Materials are only names here, so no material library is read.
    if (!tinyobj::LoadObjWithCallback(stream, callbacks, &obj, nullptr, &warnings, &errors))
        fail(QString::fromStdString(errors).trimmed());
    if (!obj.fault.isEmpty())
        fail(obj.fault);
    checkIndices(obj.mesh);

    obj.mesh.type = MeshType::Facet;
    obj.mesh.hasUVMap = !obj.mesh.uvs.empty();
    if (obj.mesh.hasUVMap)
        obj.mesh.uvLabel = QFileInfo(path).completeBaseName();
    return obj.mesh;
}
