#pragma once
// The document's format, written once: the header's application text and
// format version; every key with what its value holds; the parts of the
// document with their keys in the order they are written, which parts come
// all together and which exclude each other; the records' shapes and widths;
// the limits; and the texts of the messages that name a fault.
//
// The writer writes from it and the document checker reads from it; the
// Blender add-on's documentformat.py is generated from it when the project is
// built (format/pythonformat.cpp), so a key renamed here is renamed there.
//
// Plain constants, compiled into the module: Qt 4.8 API only.

#include <QString>

namespace documentformat {

// The header.
const char application[] = "export_highdef_to_blender";
// Written as it stands; a reader compares the number.
const char versionText[] = "0.8";
const double versionNumber = 0.8;

// The records a block lists.
enum class Record { None, Vertex, UV, Face };

// What a key's value is.
enum class Holds {
    Header,   // the application text or the format version
    Entries,  // the list of entries
    Text,     // a string
    Integer,  // an integer
    Count,    // an integer of 0 or more: the length of another key's list
    Zero,     // the number 0
    Numbers,  // a list of a fixed number of numbers
    Records,  // a block: a list of records of one shape
    Names,    // a list of material-group names
    Bones,    // a list of bone objects
    Node,     // a strand-hair node's object
    Settings, // the node's settings: an object of numbers
};

// Every key: its name in code and in the add-on (KEY_ and the second
// column), its name in the document, and what its value holds (the fourth
// column, one of the helpers below). A new key is a row here and a place in
// its part's list below.
#define DOCUMENTFORMAT_KEYS(X)                                                                     \
    /* top level */                                                                                \
    X(application, APPLICATION, "application", header())                                           \
    X(version, VERSION, "version", header())                                                       \
    X(figures, FIGURES, "figures", holds(Holds::Entries))                                          \
    /* an entry's head */                                                                          \
    X(name, NAME, "name", holds(Holds::Text))                                                      \
    X(centerPoint, CENTER_POINT, "center_point", numbers(3))                                       \
    X(endPoint, END_POINT, "end_point", numbers(3))                                                \
    /* the high-resolution pass */                                                                 \
    X(lod, LOD, "lod", holds(Holds::Integer))                                                      \
    X(subdLevel, SUBD_LEVEL, "subd level", holds(Holds::Integer))                                  \
    X(numHdVerts, NUM_HD_VERTS, "num hd verts", countOf(KeyId::hdVertices))                        \
    X(hdVertices, HD_VERTICES, "hd vertices", records(Record::Vertex))                             \
    X(hdUVSet, HD_UV_SET, "hd uvset", holds(Holds::Text))                                          \
    X(hdUVs, HD_UVS, "hd uvs", records(Record::UV))                                                \
    X(hdFaces, HD_FACES, "hd faces", records(Record::Face))                                        \
    X(hdMaterialGroups, HD_MATERIAL_GROUPS, "hd material groups", holds(Holds::Names))             \
    /* a strand-hair node's settings and base faces */                                             \
    X(node, NODE, "node", holds(Holds::Node))                                                      \
    X(properties, PROPERTIES, "properties", holds(Holds::Settings))                                \
    X(faces, FACES, "faces", records(Record::Face))                                                \
    /* the base blocks, or the dummy line that stands where they are missing */                    \
    X(materialGroups, MATERIAL_GROUPS, "material groups", holds(Holds::Names))                     \
    X(numVerts, NUM_VERTS, "num verts", countOf(KeyId::vertices))                                  \
    X(vertices, VERTICES, "vertices", records(Record::Vertex))                                     \
    X(dummy, DUMMY, "dummy", holds(Holds::Zero))                                                   \
    /* a figure's bones */                                                                         \
    X(bones, BONES, "bones", holds(Holds::Bones))                                                  \
    X(orientation, ORIENTATION, "orientation", numbers(4))                                         \
    X(origin, ORIGIN, "origin", numbers(3))                                                        \
    X(rotationOrder, ROTATION_ORDER, "rotation_order", holds(Holds::Text))                         \
    X(wsPos, WS_POS, "ws_pos", numbers(3))                                                         \
    X(wsRot, WS_ROT, "ws_rot", numbers(4))                                                         \
    X(wsScale, WS_SCALE, "ws_scale", numbers(12))                                                  \
    X(wsTransform, WS_TRANSFORM, "ws_transform", numbers(12))

// The keys, by their names in code.
enum class KeyId : unsigned {
#define DOCUMENTFORMAT_ID(id, python, text, value) id,
    DOCUMENTFORMAT_KEYS(DOCUMENTFORMAT_ID)
#undef DOCUMENTFORMAT_ID
};

// What a key's value holds, with its width, its records or the list it counts.
struct Value {
    Holds holds;
    int numbers = 0;                // Numbers: how many
    Record record = Record::None;   // Records: of which shape
    KeyId counted = KeyId::figures; // Count: whose list (figures: none)
};
constexpr Value holds(Holds what) {
    return Value{what};
}
constexpr Value header() {
    return Value{Holds::Header};
}
constexpr Value numbers(int count) {
    return Value{Holds::Numbers, count};
}
constexpr Value records(Record record) {
    return Value{Holds::Records, 0, record};
}
constexpr Value countOf(KeyId list) {
    return Value{Holds::Count, 0, Record::None, list};
}

// One key of the format.
struct KeyRow {
    const char *name;   // in the document
    const char *python; // the add-on's KEY_ name, without the KEY_
    Value value;
};
constexpr KeyRow keys[] = {
#define DOCUMENTFORMAT_ROW(id, python, text, value) {text, #python, value},
    DOCUMENTFORMAT_KEYS(DOCUMENTFORMAT_ROW)
#undef DOCUMENTFORMAT_ROW
};
constexpr unsigned keyCount = sizeof(keys) / sizeof(keys[0]);
constexpr const KeyRow &row(KeyId id) {
    return keys[unsigned(id)];
}

// The key names, for the writer: key::name is "name".
namespace key {
#define DOCUMENTFORMAT_NAME(id, python, text, value) const char id[] = text;
DOCUMENTFORMAT_KEYS(DOCUMENTFORMAT_NAME)
#undef DOCUMENTFORMAT_NAME
} // namespace key

// The records' widths.
const int vertexNumbers = 3; // [x, y, z]
const int uvNumbers = 2;     // [u, v]
const int pointNumbers = 3;  // center_point, end_point
// A face: [[4 vertex indices],[4 UV indices],[0,0,0,0],[0,0,0,0],group,0,0].
const int faceMembers = 7;
const int faceCorners = 4;
const int faceGroupMember = 4;
// A triangle's fourth vertex index, and a corner without a UV.
const int noIndex = -1;
// Rows 0 to 3 of a bone's 5-by-3 matrices.
const int boneMatrixRows = 4;

// A record's shape: how many numbers it has, flattened as the add-on reads
// it, and how messages show it; in Record's order.
struct RecordShape {
    const char *python; // the add-on's name of the shape
    int numbers;
    const char *shown;
};
const RecordShape recordShapes[] = {
    {"NONE", 0, ""},
    {"VERTEX", vertexNumbers, "[x, y, z]"},
    {"UV", uvNumbers, "[u, v]"},
    {"FACE", faceGroupMember *faceCorners + faceMembers - faceGroupMember,
     "[[4 vertex indices],[4 UV indices],[0,0,0,0],[0,0,0,0],group,0,0]"},
};
inline const RecordShape &shapeOf(Record record) {
    return recordShapes[int(record)];
}

// The parts of the document, each with its keys in the order they are
// written; the parts in the order an entry's are checked.
enum class PartId {
    TopLevel,
    EntryHead,      // every entry starts with these
    HighResolution, // an object at high resolution: after the head
    Base,           // the base blocks (written after StrandHair's keys)
    StrandHair,     // a strand-hair node's settings and base faces
    MissingBase,    // the line in their place where the base geometry is missing
    Figure,         // a figure's bones: last
    Bone,           // a bone's members
    NodeObject,     // a strand-hair node's "node" object
    TrailingDummy,  // the last entry of "figures"
};
struct Part {
    const char *python; // the add-on's name of the part's keys: NAME_KEYS
    const char *where;  // how a message names the part, or "" where it doesn't
    const KeyId *keys;  // in the order they are written
    unsigned count;
    bool together; // all its keys or none
    bool inEntry;  // keys of an entry
};
namespace partkeys {
using K = KeyId;
const KeyId topLevel[] = {K::application, K::version, K::figures};
const KeyId entryHead[] = {K::name, K::centerPoint, K::endPoint};
const KeyId highResolution[] = {K::lod,     K::subdLevel, K::numHdVerts, K::hdVertices,
                                K::hdUVSet, K::hdUVs,     K::hdFaces,    K::hdMaterialGroups};
const KeyId strandHair[] = {K::node, K::faces};
const KeyId base[] = {K::materialGroups, K::numVerts, K::vertices};
const KeyId missingBase[] = {K::dummy};
const KeyId figure[] = {K::bones};
const KeyId bone[] = {K::name,    K::centerPoint,   K::endPoint, K::orientation,
                      K::origin,  K::rotationOrder, K::wsPos,    K::wsRot,
                      K::wsScale, K::wsTransform};
const KeyId nodeObject[] = {K::name, K::properties};
const KeyId trailingDummy[] = {K::name, K::numVerts};
} // namespace partkeys
#define DOCUMENTFORMAT_PART(keys) partkeys::keys, sizeof(partkeys::keys) / sizeof(KeyId)
// In PartId's order.
const Part parts[] = {
    {"TOP_LEVEL", "the top level", DOCUMENTFORMAT_PART(topLevel), false, false},
    {"ENTRY_HEAD", "", DOCUMENTFORMAT_PART(entryHead), false, true},
    {"HIGH_RESOLUTION", "", DOCUMENTFORMAT_PART(highResolution), true, true},
    {"BASE", "the base blocks", DOCUMENTFORMAT_PART(base), true, true},
    {"STRAND_HAIR", "", DOCUMENTFORMAT_PART(strandHair), true, true},
    {"MISSING_BASE", "", DOCUMENTFORMAT_PART(missingBase), false, true},
    {"FIGURE", "", DOCUMENTFORMAT_PART(figure), false, true},
    {"BONE", "", DOCUMENTFORMAT_PART(bone), false, false},
    {"NODE", "", DOCUMENTFORMAT_PART(nodeObject), false, false},
    {"TRAILING_DUMMY", "", DOCUMENTFORMAT_PART(trailingDummy), false, false},
};
#undef DOCUMENTFORMAT_PART
inline const Part &part(PartId id) {
    return parts[int(id)];
}
const unsigned partCount = sizeof(parts) / sizeof(parts[0]);

// Parts of an entry that exclude each other, with the message that says so
// (its %1 the second part's first key).
struct Exclusion {
    PartId first;
    PartId second;
    const char *message;
};
const Exclusion exclusions[] = {
    {PartId::Base, PartId::MissingBase, "both the base blocks and \"%1\""},
    {PartId::Figure, PartId::StrandHair, "\"%1\" in a figure entry"},
};

// The trailing dummy entry, the last of "figures".
const char trailingDummyName[] = "dummy";
const int trailingDummyCount = 0;

// An integer of the document (a count, a level, an index) fits 32 signed bits.
const long long smallestInteger = -2147483647LL - 1;
const long long largestInteger = 2147483647LL;

// A facet keeps its material group in 16 bits, so a mesh names at most this many.
const int maximumMaterialGroups = 0x10000;

// The texts of the messages both the checker and the add-on give, %1 and on
// standing for what each names. The add-on's are MESSAGE_ and the second
// column.
#define DOCUMENTFORMAT_MESSAGES(X)                                                                 \
    X(unexpectedKey, UNEXPECTED_KEY, "unexpected key %1")                                          \
    X(missingKey, MISSING_KEY, "the key \"%1\" is missing")                                        \
    X(givenTwice, GIVEN_TWICE, "the key \"%1\" is given twice")                                    \
    X(without, WITHOUT, "\"%1\" without \"%2\"")                                                   \
    X(needsBase, NEEDS_BASE, "\"%1\" without the base blocks")                                     \
    X(neitherBase, NEITHER_BASE, "neither the base blocks nor \"%1\"")                             \
    X(expected, EXPECTED, "expected %1, found %2")                                                 \
    X(expectedZero, EXPECTED_ZERO, "expected 0")                                                   \
    X(expectedTheText, EXPECTED_THE_TEXT, "expected \"%1\"")                                       \
    X(expectedTheValue, EXPECTED_THE_VALUE, "expected %1")                                         \
    X(expectedNumbers, EXPECTED_NUMBERS, "expected %1 numbers, found %2")                          \
    X(countMismatch, COUNT_MISMATCH, "the count %1 doesn't match the %2 vertices listed")          \
    X(negativeCount, NEGATIVE_COUNT, "the count %1 is negative")                                   \
    X(indexOutOfRange, INDEX_OUT_OF_RANGE, "index %1 is out of range; the entry has %2 %3")        \
    X(groupOutOfRange, GROUP_OUT_OF_RANGE,                                                         \
      "material group %1 is out of range; the entry has %2 %3material groups")                     \
    X(tooManyGroups, TOO_MANY_GROUPS,                                                              \
      "%1 material groups are more than a facet can refer to (%2)")                                \
    X(noIndexOrMore, NO_INDEX_OR_MORE, "expected -1 or more")                                      \
    X(trailingDummyMissing, TRAILING_DUMMY_MISSING, "the trailing dummy entry is missing")         \
    X(trailingDummyMissingAfter, TRAILING_DUMMY_MISSING_AFTER,                                     \
      "the trailing dummy entry is missing after %1")                                              \
    X(notTheTrailingDummy, NOT_THE_TRAILING_DUMMY,                                                 \
      "the last entry is not the trailing dummy entry {\"%1\": \"%2\", \"%3\": %4}")

namespace message {
#define DOCUMENTFORMAT_MESSAGE(id, python, text) const char id[] = text;
DOCUMENTFORMAT_MESSAGES(DOCUMENTFORMAT_MESSAGE)
#undef DOCUMENTFORMAT_MESSAGE
} // namespace message

// What a message says a value is: "found an array". In the order of
// rapidjson::Type (null, false, true, object, array, string, number).
const char *const valueDescriptions[] = {"null",     "a boolean", "a boolean", "an object",
                                         "an array", "a string",  "a number"};
// What a member's value was expected to be, as "expected %1" says it.
const char expectedString[] = "a string";
const char expectedInteger[] = "an integer";
const char expectedNumber[] = "a number";
const char expectedArray[] = "an array";
const char expectedObject[] = "an object";

// "70000 material groups are more than a facet can refer to (65536)".
QString tooManyMaterialGroups(qint64 count);

// The keys of one resolution's mesh blocks, for the writer.
struct MeshBlockKeys {
    const char *count;
    const char *vertices;
    const char *uvSet;
    const char *uvs;
    const char *faces;
    const char *materialGroups;
};
const MeshBlockKeys highResolutionBlocks = {key::numHdVerts, key::hdVertices,
                                            key::hdUVSet,    key::hdUVs,
                                            key::hdFaces,    key::hdMaterialGroups};
// Base geometry has no UV block: these two are only the high-resolution keys
// without their "hd ", never written and no keys of the document.
const char baseUVSet[] = "uvset";
const char baseUVs[] = "uvs";
const MeshBlockKeys baseResolutionBlocks = {key::numVerts, key::vertices, baseUVSet,
                                            baseUVs,       key::faces,    key::materialGroups};
// The line that stands where an entry's base geometry is missing.
const char *const missingBaseKey = key::dummy;

} // namespace documentformat
