// The four mesh blocks, byte for byte, each reaching the device in one write.
#include "writer/meshblocks.h"

#include "support/bytestring.h"
#include "support/recordingdevice.h"

#include "dzgeometry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two vertices, three UV pairs, two facets, two groups: the UV map is longer
// than the vertex list, and the facet fields that are not written hold junk.
MeshData twoOfEach() {
    MeshData mesh;
    mesh.vertices = {{0, 1.5f, -2}, {0.1f, 1.0f / 3.0f, 2.5e8f}};
    mesh.hasUVMap = true;
    mesh.uvLabel = QStringLiteral("Base \"UV\"");
    mesh.uvs = {{0, 1}, {0.25f, 0.75f}, {1, 0.0001f}};
    DzFacet quad = makeFacet({10, 200, 2147483647, 3}, {4, 5, 6, 7}, 65535);
    quad.m_reservedFlags = 0xffff;
    for (int &reserved : quad.m_reserved)
        reserved = 9;
    mesh.facets = {quad, makeFacet({-5, 1, 0}, {}, 1)};
    mesh.materialGroups = QStringList{QStringLiteral("Skin"), QStringLiteral("Nails\\Tips \"2\"")};
    return mesh;
}

MeshData oneOfEach() {
    MeshData mesh;
    mesh.vertices = {{-1, 0, 1}};
    mesh.hasUVMap = true;
    mesh.uvLabel = QStringLiteral("UV");
    mesh.uvs = {{0.5f, 0.5f}};
    mesh.facets = {makeFacet({0, 0, 0}, {0, 0, 0})};
    mesh.materialGroups = QStringList{QStringLiteral("Hair")};
    return mesh;
}

// Nothing in any list; the UV map is there but empty.
MeshData emptyLists() {
    MeshData mesh;
    mesh.hasUVMap = true;
    mesh.uvLabel = QStringLiteral("Empty");
    return mesh;
}

MeshData withoutUVMap() {
    MeshData mesh = twoOfEach();
    mesh.hasUVMap = false;
    return mesh;
}

using BlockWriter = void (*)(QIODevice *, const DzFacetMesh *, const MeshBlockKeys &,
                             ExportProgress *, std::size_t);

struct BlockCase {
    const char *name;
    BlockWriter write;
    MeshData (*mesh)();
    const MeshBlockKeys *keys;
    const char *expected;
};

void PrintTo(const BlockCase &c, std::ostream *os) {
    *os << c.name;
}

class MeshBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(MeshBlock, IsExactlyItsTextInOneWrite) {
    const BlockCase &c = GetParam();
    const DzFacetMesh mesh(c.mesh());
    RecordingDevice device;
    c.write(&device, &mesh, *c.keys, nullptr, documentPieceSize);
    ASSERT_EQ(device.writes().size(), 1);
    EXPECT_EQ(byteString(device.bytes()), std::string(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Vertices, MeshBlock,
    ::testing::Values(BlockCase{"highResolution", writeVerticesBlock, twoOfEach,
                                &documentformat::highResolutionBlocks,
                                "        \"num hd verts\": 2,\n"
                                "        \"hd vertices\": [\n"
                                "            [0, 1.5, -2],\n"
                                "            [0.1, 0.33333334, 2.5e+08]\n"},
                      BlockCase{"base", writeVerticesBlock, twoOfEach,
                                &documentformat::baseResolutionBlocks,
                                "        \"num verts\": 2,\n"
                                "        \"vertices\": [\n"
                                "            [0, 1.5, -2],\n"
                                "            [0.1, 0.33333334, 2.5e+08]\n"},
                      BlockCase{"oneVertexHasNoComma", writeVerticesBlock, oneOfEach,
                                &documentformat::baseResolutionBlocks,
                                "        \"num verts\": 1,\n"
                                "        \"vertices\": [\n"
                                "            [-1, 0, 1]\n"},
                      BlockCase{"noVertexLeavesTheListOpen", writeVerticesBlock, emptyLists,
                                &documentformat::baseResolutionBlocks,
                                "        \"num verts\": 0,\n"
                                "        \"vertices\": [\n"}),
    [](const ::testing::TestParamInfo<BlockCase> &info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    UV, MeshBlock,
    ::testing::Values(BlockCase{"highResolutionListsEveryPairOfTheMap", writeUVBlock, twoOfEach,
                                &documentformat::highResolutionBlocks,
                                "        \"hd uvset\": \"Base \\\"UV\\\"\",\n"
                                "        \"hd uvs\": [\n"
                                "            [0, 1],\n"
                                "            [0.25, 0.75],\n"
                                "            [1, 9.9999997e-05]\n"
                                "        ],\n"},
                      BlockCase{"base", writeUVBlock, twoOfEach,
                                &documentformat::baseResolutionBlocks,
                                "        \"uvset\": \"Base \\\"UV\\\"\",\n"
                                "        \"uvs\": [\n"
                                "            [0, 1],\n"
                                "            [0.25, 0.75],\n"
                                "            [1, 9.9999997e-05]\n"
                                "        ],\n"},
                      BlockCase{"onePairHasNoComma", writeUVBlock, oneOfEach,
                                &documentformat::highResolutionBlocks,
                                "        \"hd uvset\": \"UV\",\n"
                                "        \"hd uvs\": [\n"
                                "            [0.5, 0.5]\n"
                                "        ],\n"},
                      BlockCase{"emptyMap", writeUVBlock, emptyLists,
                                &documentformat::highResolutionBlocks,
                                "        \"hd uvset\": \"Empty\",\n"
                                "        \"hd uvs\": [\n"
                                "        ],\n"},
                      BlockCase{"noMapGivesAnEmptyLabelAndList", writeUVBlock, withoutUVMap,
                                &documentformat::highResolutionBlocks,
                                "        \"hd uvset\": \"\",\n"
                                "        \"hd uvs\": [\n"
                                "        ],\n"}),
    [](const ::testing::TestParamInfo<BlockCase> &info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Faces, MeshBlock,
    ::testing::Values(
        BlockCase{"highResolutionCopiesTheFieldsUnchanged", writeFacesBlock, twoOfEach,
                  &documentformat::highResolutionBlocks,
                  "        \"hd faces\": [\n"
                  "            [[10,200,2147483647,3],[4,5,6,7],[0,0,0,0],[0,0,0,0],65535,0,0],\n"
                  "            [[-5,1,0,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0],1,0,0]\n"
                  "        ],\n"},
        BlockCase{"base", writeFacesBlock, twoOfEach, &documentformat::baseResolutionBlocks,
                  "        \"faces\": [\n"
                  "            [[10,200,2147483647,3],[4,5,6,7],[0,0,0,0],[0,0,0,0],65535,0,0],\n"
                  "            [[-5,1,0,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0],1,0,0]\n"
                  "        ],\n"},
        BlockCase{"oneFacetHasNoComma", writeFacesBlock, oneOfEach,
                  &documentformat::baseResolutionBlocks,
                  "        \"faces\": [\n"
                  "            [[0,0,0,-1],[0,0,0,-1],[0,0,0,0],[0,0,0,0],0,0,0]\n"
                  "        ],\n"},
        BlockCase{"noFacet", writeFacesBlock, emptyLists, &documentformat::highResolutionBlocks,
                  "        \"hd faces\": [\n"
                  "        ],\n"}),
    [](const ::testing::TestParamInfo<BlockCase> &info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    MaterialGroups, MeshBlock,
    ::testing::Values(BlockCase{"highResolutionEscapesTheNames", writeMaterialGroupsBlock,
                                twoOfEach, &documentformat::highResolutionBlocks,
                                "        \"hd material groups\": [\n"
                                "            \"Skin\",\n"
                                "            \"Nails\\\\Tips \\\"2\\\"\"\n"
                                "        ],\n"},
                      BlockCase{"base", writeMaterialGroupsBlock, twoOfEach,
                                &documentformat::baseResolutionBlocks,
                                "        \"material groups\": [\n"
                                "            \"Skin\",\n"
                                "            \"Nails\\\\Tips \\\"2\\\"\"\n"
                                "        ],\n"},
                      BlockCase{"oneGroupHasNoComma", writeMaterialGroupsBlock, oneOfEach,
                                &documentformat::baseResolutionBlocks,
                                "        \"material groups\": [\n"
                                "            \"Hair\"\n"
                                "        ],\n"},
                      BlockCase{"noGroup", writeMaterialGroupsBlock, emptyLists,
                                &documentformat::baseResolutionBlocks,
                                "        \"material groups\": [\n"
                                "        ],\n"}),
    [](const ::testing::TestParamInfo<BlockCase> &info) { return info.param.name; });

} // namespace
