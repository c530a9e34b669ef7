#pragma once
// The keys the checker knows, as bits of a set, and each part's keys in the
// order the format lists them.

#include <rapidjson/rapidjson.h>

#include <QString>

#include <vector>

namespace documentchecking {

// The keys the checker knows, as bits of a set.
enum MemberKey : unsigned {
    NoKey = 0,
    // top level
    KeyApplication,
    KeyVersion,
    KeyFigures,
    // entries
    KeyName,
    KeyCenterPoint,
    KeyEndPoint,
    KeyLod,
    KeySubdLevel,
    KeyNumHdVerts,
    KeyHdVertices,
    KeyHdUVSet,
    KeyHdUVs,
    KeyHdFaces,
    KeyHdMaterialGroups,
    KeyNode,
    KeyFaces,
    KeyMaterialGroups,
    KeyNumVerts,
    KeyVertices,
    KeyDummy,
    KeyBones,
    // bones
    KeyOrientation,
    KeyOrigin,
    KeyRotationOrder,
    KeyWsPos,
    KeyWsRot,
    KeyWsScale,
    KeyWsTransform,
    // strand-hair node
    KeyProperties,
    KeyCount
};

typedef unsigned long long KeySet;

inline KeySet bit(MemberKey key) {
    return KeySet(1) << key;
}

typedef std::vector<MemberKey> KeyList;

// The key's name in the document, or "" for NoKey.
const char *nameOf(MemberKey key);
// The key a name of the document stands for, or NoKey.
MemberKey keyOf(const char *text, rapidjson::SizeType length);

// Each part's keys, as the format lists them.
extern const KeyList topLevelOrder;
extern const KeyList entryHeadOrder;
extern const KeyList highResolutionOrder;
extern const KeyList strandHairOrder;
extern const KeyList baseOrder;
extern const KeyList boneOrder;
extern const KeyList nodeOrder;
extern const KeyList dummyOrder;

// The keys each kind of object may hold.
extern const KeySet topLevelKeys;
extern const KeySet entryKeys;
extern const KeySet boneKeys;
extern const KeySet nodeKeys;
extern const KeySet dummyKeys;

// The first of the keys that is not among those seen, or NoKey.
MemberKey firstMissing(KeySet seen, const KeyList &keys);

// "the key "K" is missing"
QString missingKey(MemberKey key);

} // namespace documentchecking
