#pragma once
// The keys the checker knows, as the format lists them (format/
// documentformat.h), and sets of them as bits.

#include "format/documentformat.h"

#include <rapidjson/rapidjson.h>

#include <QString>

namespace documentchecking {

// A key of the format, or NoKey for a name the format doesn't have.
typedef documentformat::KeyId MemberKey;
const MemberKey NoKey = MemberKey(documentformat::keyCount);
using K = documentformat::KeyId;

typedef unsigned long long KeySet;
static_assert(documentformat::keyCount < 64, "more keys than a KeySet holds");

inline KeySet bit(MemberKey key) {
    return KeySet(1) << unsigned(key);
}

// The key's name in the document, or "" for NoKey.
const char *nameOf(MemberKey key);
// The key a name of the document stands for, or NoKey.
MemberKey keyOf(const char *text, rapidjson::SizeType length);

// The keys of a part of the document, as a set.
KeySet keysOf(documentformat::PartId part);
// The keys an entry may hold: those of every part of an entry.
extern const KeySet entryKeys;

// The first of the part's keys that is not among those seen, or NoKey.
MemberKey firstMissing(KeySet seen, documentformat::PartId part);
// Whether the key is one of the part's.
bool isOf(MemberKey key, documentformat::PartId part);

// "the key "K" is missing"
QString missingKey(MemberKey key);

} // namespace documentchecking
