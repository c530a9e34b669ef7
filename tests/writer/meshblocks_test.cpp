// The four mesh blocks, byte for byte, each reaching the device in one write.
#include "writer/meshblocks.h"

#include "support/bytestring.h"
#include "support/documents.h"
#include "support/recordingdevice.h"

#include "dzgeometry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two vertices, three UV pairs, two facets, two groups: the UV map is longer
// than the vertex list, and the facet fields that are not written hold junk.
MeshData twoOfEach() {
    MeshData mesh;
    // With eight significant digits these cover several number forms: 1.5f prints as 1.5, a third
    // as 0.33333334, and 2.5e8f, whose decimal exponent is 8, as 2.5e+08.
    mesh.vertices = {{0, 1.5f, -2}, {0.1f, 1.0f / 3.0f, 2.5e8f}};
    mesh.hasUVMap = true;
    mesh.uvLabel = QStringLiteral("Base \"UV\"");
    // The float nearest to 0.0001 lies slightly below it, so its decimal exponent is -5 and it
    // prints as 9.9999997e-05, not as 0.0001.
    mesh.uvs = {{0, 1}, {0.25f, 0.75f}, {1, 0.0001f}};
    // The indices need not exist in the mesh: 2147483647, the largest 32-bit int, must come out
    // digit for digit although there are only two vertices. The last argument, 65535, comes out as
    // the number after the four inner lists.
    DzFacet quad = makeFacet({10, 200, 2147483647, 3}, {4, 5, 6, 7}, 65535);
    quad.m_reservedFlags = 0xffff;
    // The loop variable is a reference, so the facet itself changes. This has to happen before
    // quad is copied into the list below. No 9 occurs in the expected facet rows, so a writer that
    // copied one of these fields would fail the test.
    for (int &reserved : quad.m_reserved)
        reserved = 9;
    // The second facet gives three corners and no UV indices. The missing entries are expected as
    // -1, giving [-5,1,0,-1] and [-1,-1,-1,-1], while the given -5 must pass through unchanged.
    mesh.facets = {quad, makeFacet({-5, 1, 0}, {}, 1)};
    mesh.materialGroups = QStringList{QStringLiteral("Skin"), QStringLiteral("Nails\\Tips \"2\"")};
    return mesh;
}

// A single element is both first and last in its list, so a separator written after it instead of
// between elements shows up as a stray comma.
MeshData oneOfEach() {
    MeshData mesh;
    mesh.vertices = {{-1, 0, 1}};
    mesh.hasUVMap = true;
    mesh.uvLabel = QStringLiteral("UV");
    mesh.uvs = {{0.5f, 0.5f}};
    // With the last argument left out, the expected number after the four inner lists is 0, and
    // the fourth corner is again -1.
    mesh.facets = {makeFacet({0, 0, 0}, {0, 0, 0})};
    mesh.materialGroups = QStringList{QStringLiteral("Hair")};
    return mesh;
}

// Nothing in any list; the UV map is there but empty.
MeshData emptyLists() {
    MeshData mesh;
    // The flag is set although there are no pairs, so the label "Empty" must still be written
    // above the empty list.
    mesh.hasUVMap = true;
    mesh.uvLabel = QStringLiteral("Empty");
    return mesh;
}

// Only the flag differs from twoOfEach(): the label and three pairs stay in the data. The expected
// empty label and empty list therefore show that the flag decides, not the contents.
MeshData withoutUVMap() {
    MeshData mesh = twoOfEach();
    mesh.hasUVMap = false;
    return mesh;
}

using BlockWriter = void (*)(QIODevice *, const DzFacetMesh *, const MeshBlockKeys &,
                             ExportProgress *, std::size_t);

// One row of the tables below. The mesh is held as a function, so it is built inside the running
// test and not when the parameters are registered. The name becomes part of the test's name, so it
// must be unique within its table and contain only letters, digits and underscores.
struct BlockCase {
    const char *name;
    BlockWriter write;
    MeshData (*mesh)();
    // Only the address is taken when the tables are set up; the keys are read when the test runs,
    // so the object must live until then.
    const MeshBlockKeys *keys;
    const char *expected;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const BlockCase &c, std::ostream *os) {
    *os << c.name;
}

class MeshBlock : public ::testing::TestWithParam<BlockCase> {};

// Builds the row's mesh, lets the row's writer send its block to a recording device, then checks
// the number of writes before the bytes. The progress pointer is null, so the writers must cope
// without one.
TEST_P(MeshBlock, IsExactlyItsTextInOneWrite) {
    const BlockCase &c = GetParam();
    const DzFacetMesh mesh(c.mesh());
    RecordingDevice device;
    c.write(&device, &mesh, *c.keys, nullptr, documentPieceSize);
    // Exactly one also rules out zero: a block with an empty list still has its opening lines to
    // write.
    ASSERT_EQ(device.writes().size(), 1);
    // The expected text names its keys by their add-on names ($ID).
    EXPECT_EQ(byteString(device.bytes()), withKeyNames(std::string(c.expected)));
}

// These texts stop after the last vertex, with no closing bracket, unlike the three other blocks,
// which end in "],". Whatever is written next has to close the list. The count comes before the
// list and is written even when it is 0.
INSTANTIATE_TEST_SUITE_P(
    Vertices, MeshBlock,
    ::testing::Values(BlockCase{"highResolution", writeVerticesBlock, twoOfEach,
                                &documentformat::highResolutionBlocks,
                                "        \"$NUM_HD_VERTS\": 2,\n"
                                "        \"$HD_VERTICES\": [\n"
                                "            [0, 1.5, -2],\n"
                                "            [0.1, 0.33333334, 2.5e+08]\n"},
                      BlockCase{"base", writeVerticesBlock, twoOfEach,
                                &documentformat::baseResolutionBlocks,
                                "        \"$NUM_VERTS\": 2,\n"
                                "        \"$VERTICES\": [\n"
                                "            [0, 1.5, -2],\n"
                                "            [0.1, 0.33333334, 2.5e+08]\n"},
                      BlockCase{"oneVertexHasNoComma", writeVerticesBlock, oneOfEach,
                                &documentformat::baseResolutionBlocks,
                                "        \"$NUM_VERTS\": 1,\n"
                                "        \"$VERTICES\": [\n"
                                "            [-1, 0, 1]\n"},
                      BlockCase{"noVertexLeavesTheListOpen", writeVerticesBlock, emptyLists,
                                &documentformat::baseResolutionBlocks,
                                "        \"$NUM_VERTS\": 0,\n"
                                "        \"$VERTICES\": [\n"}),
    [](const ::testing::TestParamInfo<BlockCase> &info) { return info.param.name; });

// Three pairs are expected although the mesh has two vertices, so the length must come from the UV
// map. Both key sets must give the same values under different keys.
INSTANTIATE_TEST_SUITE_P(
    UV, MeshBlock,
    ::testing::Values(BlockCase{"highResolutionListsEveryPairOfTheMap", writeUVBlock, twoOfEach,
                                &documentformat::highResolutionBlocks,
                                "        \"$HD_UV_SET\": \"Base \\\"UV\\\"\",\n"
                                "        \"$HD_UVS\": [\n"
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
                                "        \"$HD_UV_SET\": \"UV\",\n"
                                "        \"$HD_UVS\": [\n"
                                "            [0.5, 0.5]\n"
                                "        ],\n"},
                      BlockCase{"emptyMap", writeUVBlock, emptyLists,
                                &documentformat::highResolutionBlocks,
                                "        \"$HD_UV_SET\": \"Empty\",\n"
                                "        \"$HD_UVS\": [\n"
                                "        ],\n"},
                      BlockCase{"noMapGivesAnEmptyLabelAndList", writeUVBlock, withoutUVMap,
                                &documentformat::highResolutionBlocks,
                                "        \"$HD_UV_SET\": \"\",\n"
                                "        \"$HD_UVS\": [\n"
                                "        ],\n"}),
    [](const ::testing::TestParamInfo<BlockCase> &info) { return info.param.name; });

// A row is four lists of four integers followed by three numbers, with no spaces after the commas,
// unlike the vertex and UV rows. Both resolutions expect identical rows; only the key differs.
INSTANTIATE_TEST_SUITE_P(
    Faces, MeshBlock,
    ::testing::Values(
        BlockCase{"highResolutionCopiesTheFieldsUnchanged", writeFacesBlock, twoOfEach,
                  &documentformat::highResolutionBlocks,
                  "        \"$HD_FACES\": [\n"
                  "            [[10,200,2147483647,3],[4,5,6,7],[0,0,0,0],[0,0,0,0],65535,0,0],\n"
                  "            [[-5,1,0,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0],1,0,0]\n"
                  "        ],\n"},
        BlockCase{"base", writeFacesBlock, twoOfEach, &documentformat::baseResolutionBlocks,
                  "        \"$FACES\": [\n"
                  "            [[10,200,2147483647,3],[4,5,6,7],[0,0,0,0],[0,0,0,0],65535,0,0],\n"
                  "            [[-5,1,0,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0],1,0,0]\n"
                  "        ],\n"},
        BlockCase{"oneFacetHasNoComma", writeFacesBlock, oneOfEach,
                  &documentformat::baseResolutionBlocks,
                  "        \"$FACES\": [\n"
                  "            [[0,0,0,-1],[0,0,0,-1],[0,0,0,0],[0,0,0,0],0,0,0]\n"
                  "        ],\n"},
        BlockCase{"noFacet", writeFacesBlock, emptyLists, &documentformat::highResolutionBlocks,
                  "        \"$HD_FACES\": [\n"
                  "        ],\n"}),
    [](const ::testing::TestParamInfo<BlockCase> &info) { return info.param.name; });

// The escapes here are doubled, once for C++ and once for the document: four backslashes in the
// source are two in the output, which stand for one in the group's name.
INSTANTIATE_TEST_SUITE_P(
    MaterialGroups, MeshBlock,
    ::testing::Values(BlockCase{"highResolutionEscapesTheNames", writeMaterialGroupsBlock,
                                twoOfEach, &documentformat::highResolutionBlocks,
                                "        \"$HD_MATERIAL_GROUPS\": [\n"
                                "            \"Skin\",\n"
                                "            \"Nails\\\\Tips \\\"2\\\"\"\n"
                                "        ],\n"},
                      BlockCase{"base", writeMaterialGroupsBlock, twoOfEach,
                                &documentformat::baseResolutionBlocks,
                                "        \"$MATERIAL_GROUPS\": [\n"
                                "            \"Skin\",\n"
                                "            \"Nails\\\\Tips \\\"2\\\"\"\n"
                                "        ],\n"},
                      BlockCase{"oneGroupHasNoComma", writeMaterialGroupsBlock, oneOfEach,
                                &documentformat::baseResolutionBlocks,
                                "        \"$MATERIAL_GROUPS\": [\n"
                                "            \"Hair\"\n"
                                "        ],\n"},
                      BlockCase{"noGroup", writeMaterialGroupsBlock, emptyLists,
                                &documentformat::baseResolutionBlocks,
                                "        \"$MATERIAL_GROUPS\": [\n"
                                "        ],\n"}),
    [](const ::testing::TestParamInfo<BlockCase> &info) { return info.param.name; });

} // namespace
