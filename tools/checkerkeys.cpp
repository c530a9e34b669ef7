/*
 * Turns the names of a document's keys into ids and back by going through the format's key table,
 * and treats a part of the document as a set with one bit for each key id. The lengths of the
 * names are worked out at compile time, so a lookup compares lengths before it touches bytes. Sets
 * are put together from the part table on each call, except the one for entries, which is built
 * once at start-up.
 */
#include "checkerkeys.h"

#include <cstring>

namespace documentchecking {

namespace df = documentformat;

namespace {

constexpr rapidjson::SizeType lengthOf(const char *text) {
    rapidjson::SizeType length = 0;
    while (text[length])
        ++length;
    return length;
}

// The length of each key's name, in the order of the format's keys.
struct KeyLengths {
    rapidjson::SizeType lengths[df::keyCount];
    constexpr KeyLengths() : lengths{} {
        for (unsigned i = 0; i < df::keyCount; ++i)
            lengths[i] = lengthOf(df::keys[i].name);
    }
};
constexpr KeyLengths keyLengths;

KeySet entryKeysOf() {
    KeySet set = 0;
    for (unsigned i = 0; i < df::partCount; ++i)
        if (df::parts[i].inEntry)
            set |= keysOf(df::PartId(i));
    return set;
}

} // namespace

const char *nameOf(MemberKey key) {
    return key == NoKey ? "" : df::row(key).name;
}

MemberKey keyOf(const char *text, rapidjson::SizeType length) {
    // The length is tested first, so memcmp reads no more than length bytes and the text needs no
    // closing zero.
    for (unsigned i = 0; i < df::keyCount; ++i)
        if (keyLengths.lengths[i] == length && std::memcmp(df::keys[i].name, text, length) == 0)
            return MemberKey(i);
    return NoKey;
}

KeySet keysOf(df::PartId part) {
    KeySet set = 0;
    const df::Part &keys = df::part(part);
    for (unsigned i = 0; i < keys.count; ++i)
        set |= bit(keys.keys[i]);
    return set;
}

const KeySet entryKeys = entryKeysOf();

MemberKey firstMissing(KeySet seen, df::PartId part) {
    const df::Part &keys = df::part(part);
    // Goes in the part's own order, so the key returned doesn't depend on the order in the
    // document.
    for (unsigned i = 0; i < keys.count; ++i)
        if (!(seen & bit(keys.keys[i])))
            return keys.keys[i];
    return NoKey;
}

bool isOf(MemberKey key, df::PartId part) {
    return key != NoKey && (keysOf(part) & bit(key));
}

QString missingKey(MemberKey key) {
    return QString::fromLatin1(df::message::missingKey).arg(QString::fromUtf8(nameOf(key)));
}

} // namespace documentchecking
