/*
 * Translates between the key names of the document format and the checker's MemberKey values, and
 * prepares the key lists and sets that checks compare against. One table serves both directions of
 * the translation. The format's name arrays are turned into ordered key lists, and those are
 * folded into bit sets, where order no longer counts. A set of the keys seen can then be held
 * against a list to find and report what is missing.
 */
#include "checkerkeys.h"

#include "format/documentformat.h"

#include <cstring>

namespace documentchecking {

namespace {

namespace key = documentformat::key;

struct KnownKey {
    MemberKey key;
    const char *name;
};

// A key left out here has no name, and its text is read as NoKey, even when the lists below are
// built.
const KnownKey keyNames[] = {
    {KeyApplication, key::application},
    {KeyVersion, key::version},
    {KeyFigures, key::figures},
    {KeyName, key::name},
    {KeyCenterPoint, key::centerPoint},
    {KeyEndPoint, key::endPoint},
    {KeyLod, key::lod},
    {KeySubdLevel, key::subdLevel},
    {KeyNumHdVerts, key::numHdVerts},
    {KeyHdVertices, key::hdVertices},
    {KeyHdUVSet, key::hdUVSet},
    {KeyHdUVs, key::hdUVs},
    {KeyHdFaces, key::hdFaces},
    {KeyHdMaterialGroups, key::hdMaterialGroups},
    {KeyNode, key::node},
    {KeyFaces, key::faces},
    {KeyMaterialGroups, key::materialGroups},
    {KeyNumVerts, key::numVerts},
    {KeyVertices, key::vertices},
    {KeyDummy, key::dummy},
    {KeyBones, key::bones},
    {KeyOrientation, key::orientation},
    {KeyOrigin, key::origin},
    {KeyRotationOrder, key::rotationOrder},
    {KeyWsPos, key::wsPos},
    {KeyWsRot, key::wsRot},
    {KeyWsScale, key::wsScale},
    {KeyWsTransform, key::wsTransform},
    {KeyProperties, key::properties},
};

} // namespace

const char *nameOf(MemberKey key) {
    for (const KnownKey &known : keyNames)
        if (known.key == key)
            return known.name;
    return "";
}

// The text need not end in a zero. Comparing lengths first keeps memcmp within both strings and
// stops a mere prefix from matching.
MemberKey keyOf(const char *text, rapidjson::SizeType length) {
    for (const KnownKey &known : keyNames)
        if (std::strlen(known.name) == length && std::memcmp(known.name, text, length) == 0)
            return known.key;
    return NoKey;
}

namespace {

// The checker's keys for the format's key names of a part, in their order.
template <size_t n> KeyList keysOf(const char *const (&names)[n]) {
    KeyList keys;
    for (const char *name : names)
        keys.push_back(keyOf(name, rapidjson::SizeType(std::strlen(name))));
    return keys;
}

KeySet setOf(const KeyList &keys) {
    KeySet set = 0;
    for (MemberKey key : keys)
        set |= bit(key);
    return set;
}

} // namespace

const KeyList topLevelOrder = keysOf(documentformat::topLevelKeys);
const KeyList entryHeadOrder = keysOf(documentformat::entryHeadKeys);
const KeyList highResolutionOrder = keysOf(documentformat::highResolutionKeys);
const KeyList strandHairOrder = keysOf(documentformat::strandHairKeys);
const KeyList baseOrder = keysOf(documentformat::baseKeys);
const KeyList boneOrder = keysOf(documentformat::boneKeys);
const KeyList nodeOrder = keysOf(documentformat::nodeKeys);
const KeyList dummyOrder = keysOf(documentformat::trailingDummyKeys);

// The sets must stay below the lists: objects in one file are initialised in order of definition,
// and these read the finished lists.
const KeySet topLevelKeys = setOf(topLevelOrder);
// Joins the keys of every part an entry can have; a key shared by several parts simply sets the
// same bit again.
const KeySet entryKeys =
    setOf(entryHeadOrder) | setOf(highResolutionOrder) | setOf(strandHairOrder) | setOf(baseOrder) |
    bit(keyOf(documentformat::missingBaseKey,
              rapidjson::SizeType(std::strlen(documentformat::missingBaseKey)))) |
    setOf(keysOf(documentformat::figureKeys));
const KeySet boneKeys = setOf(boneOrder);
const KeySet nodeKeys = setOf(nodeOrder);
const KeySet dummyKeys = setOf(dummyOrder);

// The order of the list decides which key is named: with the second and third unseen, the second
// is returned. NoKey means that none is missing.
MemberKey firstMissing(KeySet seen, const KeyList &keys) {
    for (const MemberKey key : keys)
        if (!(seen & bit(key)))
            return key;
    return NoKey;
}

QString missingKey(MemberKey key) {
    return QStringLiteral("the key \"%1\" is missing").arg(QString::fromUtf8(nameOf(key)));
}

} // namespace documentchecking
