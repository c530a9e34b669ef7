/*
 * Checks a JSON document piece by piece while it is read, with a set of rules for each role an
 * object or a list can play. The key, scalar, start and finish functions of a role handle its
 * members and its end, and start gives a child the role that picks the rules inside it. The
 * members of an entry may come in varying order, so counts, list lengths and unchecked indices
 * gather in the entry state until they can be compared. An entry is judged both as an ordinary
 * entry and as the trailing dummy, and is held until what follows shows which result counts.
 */
#include "checkerroles.h"

#include "checkstate.h"
#include "format/documentformat.h"
#include "scalar.h"
#include "json/jsonvalues.h"

#include <cstring>
#include <vector>

namespace documentchecking {

namespace {

namespace key = documentformat::key;
using documentformat::maximumMaterialGroups;
// Compared with the members read so far, which are counted unsigned.
const quint64 faceMembers = documentformat::faceMembers;
const quint64 faceCorners = documentformat::faceCorners;
const quint64 faceGroupMember = documentformat::faceGroupMember;

// A frame tells only an object from a list, so isObject being false means a list here. Scalars
// reach the rules as Scalar and not as Frame. The result lets a fault about a container use the
// same json::expected wording as one about a scalar.
rapidjson::Type typeOf(const Frame &child) {
    return child.isObject ? rapidjson::kObjectType : rapidjson::kArrayType;
}

// A list of a fixed number of numbers.
void numbers(Frame &child, unsigned count) {
    // The role makes NumbersRules check the values inside, and its finish compares the final count
    // with expected. Both must be set together, since expected has no other source for such a
    // list.
    child.role = Role::Numbers;
    child.expected = count;
}

// A member's key among the allowed ones, each given once.
void objectKey(CheckState &state, Frame &frame, const char *text, rapidjson::SizeType length,
               KeySet allowed, const QString &where) {
    // An unknown name (NoKey) and a known name that belongs to another kind of object get the same
    // fault. A key allowed only in a bone, for instance, passes the first test inside the node and
    // fails the second.
    if (frame.key == NoKey || !(allowed & bit(frame.key))) {
        state.fault(
            where,
            QStringLiteral("unexpected key %1").arg(quotedText(text, length, state.keyCutFrom())));
        // Clearing the key keeps the value from causing a second fault: memberOf finds the Nothing
        // row for NoKey, and rootValue falls to its default.
        frame.key = NoKey;
        return;
    }
    if (frame.seen & bit(frame.key))
        state.fault(where,
                    QStringLiteral("the key \"%1\" is given twice").arg(json::text(text, length)));
    // Set only after the test for a repeat, or a key given once would already look repeated.
    // requireKeys reads this set at the end of the object.
    frame.seen |= bit(frame.key);
}

// A part's keys that are missing at its end.
void requireKeys(CheckState &state, const Frame &done, const KeyList &keys, const QString &where) {
    // One fault at most: with two keys missing, only the one that comes first in the order of the
    // list is named.
    const MemberKey missing = firstMissing(done.seen, keys);
    if (missing != NoKey)
        state.fault(where, missingKey(missing));
}

// What a member of an entry, a bone or the node holds.
enum class Holds {
    Nothing,     // a key the part doesn't have (a fault already): its value is not checked
    Text,        // a string
    Integer,     // an integer
    Zero,        // the number 0
    Numbers,     // a list of a fixed number of numbers
    NumberLists, // a list of such lists: vertices or UVs
    Faces,       // a list of faces
    Strings,     // a list of material groups
    Bones,       // a list of bones
    Node,        // a strand-hair node's object
    Properties,  // the node's settings, an object of numbers
};

// A row of a member table, tying a key to the value it must have. memberScalar and memberContainer
// read nothing else about the member, so the row alone decides which values pass and which role a
// container gets. numbers is 0 where holds doesn't use it.
struct Member {
    MemberKey key;
    Holds holds;
    unsigned numbers; // Numbers and NumberLists: how many numbers in each list
    bool hd;          // one of the high-resolution blocks
};

typedef std::vector<Member> Members;

// An entry's members, each key the entry may have (entryKeys) with a row: a
// new key is a row here, and a case of the entry's rules only where its value
// is taken for the listing or a later check.
const Members entryMembers = {
    {KeyName, Holds::Text, 0, false},
    {KeyCenterPoint, Holds::Numbers, documentformat::pointNumbers, false},
    {KeyEndPoint, Holds::Numbers, documentformat::pointNumbers, false},
    {KeyLod, Holds::Integer, 0, false},
    {KeySubdLevel, Holds::Integer, 0, false},
    {KeyNumHdVerts, Holds::Integer, 0, false},
    {KeyHdVertices, Holds::NumberLists, documentformat::vertexNumbers, true},
    {KeyHdUVSet, Holds::Text, 0, false},
    {KeyHdUVs, Holds::NumberLists, documentformat::uvNumbers, true},
    {KeyHdFaces, Holds::Faces, 0, true},
    {KeyHdMaterialGroups, Holds::Strings, 0, true},
    {KeyNode, Holds::Node, 0, false},
    {KeyFaces, Holds::Faces, 0, false},
    {KeyMaterialGroups, Holds::Strings, 0, false},
    {KeyNumVerts, Holds::Integer, 0, false},
    {KeyVertices, Holds::NumberLists, documentformat::vertexNumbers, false},
    {KeyDummy, Holds::Zero, 0, false},
    {KeyBones, Holds::Bones, 0, false},
};

// A bone's name and rotation order, and its lists of numbers as the format
// gives their lengths.
Members boneMembersOf() {
    Members members = {{KeyName, Holds::Text, 0, false}, {KeyRotationOrder, Holds::Text, 0, false}};
    // The names and lengths come from the format's own list, so a changed length there needs no
    // change here. A name in that list must be one keyOf knows: an unknown one would get a row
    // under NoKey, which memberOf would then find for unexpected keys instead of the Nothing row.
    for (const documentformat::BoneNumbers &member : documentformat::boneNumbers)
        members.push_back({keyOf(member.key, rapidjson::SizeType(std::strlen(member.key))),
                           Holds::Numbers, unsigned(member.numbers), false});
    return members;
}
const Members boneMembers = boneMembersOf();

const Members nodeMembers = {
    {KeyName, Holds::Text, 0, false},
    {KeyProperties, Holds::Properties, 0, false},
};

const Member &memberOf(const Members &members, MemberKey key) {
    // Static because a reference to it is returned and must outlive the call. A key without a row
    // ends here too, and its value then goes unchecked, without a fault.
    static const Member nothing = {NoKey, Holds::Nothing, 0, false};
    for (const Member &member : members)
        if (member.key == key)
            return member;
    return nothing;
}

// A scalar as a member's value: false, with the fault, where it is not what
// the member holds.
bool memberScalar(CheckState &state, const Member &member, const Scalar &value) {
    switch (member.holds) {
    case Holds::Nothing:
        return false;
    case Holds::Text:
        if (value.type == rapidjson::kStringType)
            return true;
        state.fault(state.here(), json::expected("a string", value.type));
        return false;
    case Holds::Integer:
        // The type alone wouldn't do, since kNumberType covers fractions as well as integers.
        if (value.isInt)
            return true;
        state.fault(state.here(), json::expected("an integer", value.type));
        return false;
    case Holds::Zero:
        if (value.isIntEqualTo(0))
            return true;
        state.fault(state.here(), QStringLiteral("expected 0"));
        return false;
    case Holds::Node:
    case Holds::Properties:
        state.fault(state.here(), json::expected("an object", value.type));
        return false;
    case Holds::Numbers:
    case Holds::NumberLists:
    case Holds::Faces:
    case Holds::Strings:
    case Holds::Bones:
        // The five list kinds share the fault after the switch. There is no default, so a compiler
        // that warns about unhandled enumerators will point here when Holds gains a value.
        break;
    }
    state.fault(state.here(), json::expected("an array", value.type));
    return false;
}

// A container as a member's value: the role it plays, or the fault.
void memberContainer(CheckState &state, const Member &member, Frame &child) {
    const rapidjson::Type type = typeOf(child);
    switch (member.holds) {
    case Holds::Nothing:
        // The fault was already raised for the key. The child's role stays as it was, as it does
        // in the branches below that raise a fault.
        return;
    case Holds::Text:
        return state.fault(state.here(), json::expected("a string", type));
    case Holds::Integer:
        return state.fault(state.here(), json::expected("an integer", type));
    case Holds::Zero:
        return state.fault(state.here(), QStringLiteral("expected 0"));
    case Holds::Node:
    case Holds::Properties:
        if (!child.isObject)
            return state.fault(state.here(), json::expected("an object", type));
        child.role = member.holds == Holds::Node ? Role::Node : Role::Properties;
        return;
    case Holds::Numbers:
    case Holds::NumberLists:
    case Holds::Faces:
    case Holds::Strings:
    case Holds::Bones:
        break;
    }
    if (child.isObject)
        return state.fault(state.here(), json::expected("an array", type));
    // From here the mark travels down with the frames: FacesRules::start hands it to the face, and
    // FaceRules::start to its index lists. They need it to choose between the high-resolution and
    // the base counts, because the key itself is several levels up by then.
    child.hd = member.hd;
    // Only lists get this far, so what is left is to choose the role.
    switch (member.holds) {
    case Holds::Numbers:
        return numbers(child, member.numbers);
    case Holds::NumberLists:
        child.role = Role::NumberLists;
        // For a list of lists, expected is the length of an inner list and not of this one.
        // NumberListsRules::start passes it on to each inner list; the outer length is compared
        // with the count key instead.
        child.expected = member.numbers;
        return;
    case Holds::Faces:
        child.role = Role::Faces;
        return;
    case Holds::Strings:
        child.role = Role::Strings;
        return;
    default: // Holds::Bones, the last of the lists
        child.role = Role::Bones;
        return;
    }
}

// What a role has no rule for passes.
struct NoRules {
    // These are static functions and not virtual ones. A rules struct that declares one of the
    // same name hides it, and rulesFor takes whichever the name finds, so a role states only the
    // rules it has. A misspelled name in a derived struct would compile and leave the empty rule
    // in force.
    static void key(CheckState &, Frame &, const char *, rapidjson::SizeType) {}
    static void scalar(CheckState &, Frame &, const Scalar &) {}
    static void start(CheckState &, const Frame &, Frame &) {}
    static void finish(CheckState &, const Frame &) {}
};

// ---------------------------------------------------------------------------
// The top level: the header and the entries.

// A value of the header: the application text and the format version; the
// entries are a list.
void rootValue(CheckState &state, MemberKey key, const Scalar &value) {
    switch (key) {
    case KeyApplication:
        if (!value.textIs(documentformat::application))
            state.fault(QString::fromUtf8(key::application),
                        QStringLiteral("expected \"%1\"")
                            .arg(QString::fromUtf8(documentformat::application)));
        break;
    case KeyVersion:
        // The type is tested first, so a version given as a string is a fault whatever it says.
        // versionText serves only the message.
        if (value.type != rapidjson::kNumberType || value.number != documentformat::versionNumber)
            state.fault(
                QString::fromUtf8(key::version),
                QStringLiteral("expected %1").arg(QString::fromUtf8(documentformat::versionText)));
        break;
    case KeyFigures:
        // A list under this key is taken by RootRules::start and doesn't come here, so whatever
        // arrives is of the wrong type.
        state.fault(QString::fromUtf8(key::figures), json::expected("an array", value.type));
        break;
    default:
        break;
    }
}

struct RootRules : NoRules {
    static void key(CheckState &state, Frame &frame, const char *text, rapidjson::SizeType length) {
        objectKey(state, frame, text, length, topLevelKeys, QStringLiteral("the top level"));
    }
    static void scalar(CheckState &state, Frame &frame, const Scalar &value) {
        rootValue(state, frame.key, value);
    }
    // A container where the header wants a scalar is passed to rootValue as a Scalar with only its
    // type set. An object under KeyFigures thus gets "expected an array", and a list under
    // KeyVersion fails the number test, with no messages of their own.
    static void start(CheckState &state, const Frame &frame, Frame &child) {
        if (frame.key == KeyFigures && !child.isObject)
            child.role = Role::Figures;
        else
            rootValue(state, frame.key, Scalar{typeOf(child)});
    }
    static void finish(CheckState &state, const Frame &root) {
        requireKeys(state, root, topLevelOrder, QStringLiteral("the top level"));
    }
};

// The entry before this one was not the last, so it is an entry.
void finishHeldEntry(CheckState &state) {
    // The result as the trailing dummy is ignored here, since something follows the entry. Its
    // ordinary check decides: a fault is reported, and otherwise the entry goes to the listing.
    HeldEntry &held = state.held();
    if (!held.held)
        return;
    // Cleared before anything else so that the entry is settled once. FiguresRules::finish would
    // otherwise take it for the last one and judge it again.
    held.held = false;
    if (!held.fault.isEmpty())
        state.fault(QString(), held.fault);
    else
        state.list(held.checked);
}

struct FiguresRules : NoRules {
    static void scalar(CheckState &state, Frame &, const Scalar &value) {
        // Even an element of the wrong type proves that the held entry wasn't the last. Settling
        // that entry first also keeps the faults in document order.
        finishHeldEntry(state);
        state.fault(state.here(), json::expected("an object", value.type));
    }
    static void start(CheckState &state, const Frame &frame, Frame &child) {
        // Must come before beginEntry and before checking() is asked, because settling the held
        // entry may itself raise a fault.
        finishHeldEntry(state);
        if (child.isObject && state.checking()) {
            child.role = Role::Entry;
            // While a member is being read, count is the number of members before it and so its
            // index, 0 for the first entry. In finish the same field is the total.
            state.beginEntry(frame.count);
        } else {
            state.fault(state.here(), json::expected("an object", typeOf(child)));
        }
    }
    static void finish(CheckState &state, const Frame &figures) {
        if (figures.count == 0)
            return state.fault(QString::fromUtf8(key::figures),
                               QStringLiteral("the trailing dummy entry is missing"));
        // The held entry was the last one: it must be the trailing dummy.
        HeldEntry &held = state.held();
        // Nothing is held when the last element wasn't an object, which has had its fault already.
        // Otherwise there are three outcomes. With an empty dummyFault the entry is the dummy, and
        // any fault it has as an ordinary entry is dropped. With only dummyFault set it is a sound
        // entry, so the dummy is reported as left out. With both set, dummyFault is the one
        // reported.
        if (held.held) {
            held.held = false;
            // A sound entry in its place: the dummy was left out.
            if (!held.dummyFault.isEmpty() && held.fault.isEmpty())
                state.fault(QStringLiteral("figures"),
                            QStringLiteral("the trailing dummy entry is missing after %1")
                                .arg(state.entryPath()));
            else if (!held.dummyFault.isEmpty())
                state.fault(QString(), held.dummyFault);
        }
    }
};

// A count given by a key and the length of its list, whichever came second.
void compareCount(CheckState &state, MemberKey countKey, long long count, long long length) {
    // The fault is placed at the count key even when the list came second. A count of 8 with 7
    // vertices listed gives "the count 8 doesn't match the 7 vertices listed".
    if (count != length)
        state.fault(json::keyPath(state.entryPath(), nameOf(countKey)),
                    QStringLiteral("the count %1 doesn't match the %2 vertices listed")
                        .arg(count)
                        .arg(length));
}

// ---------------------------------------------------------------------------
// An entry: its members, and what it requires of them together at its end.

struct EntryRules : NoRules {
    static void key(CheckState &state, Frame &frame, const char *text, rapidjson::SizeType length) {
        // Two checks of the keys run side by side, because it isn't known yet whether this entry
        // is the last. The dummy's check keeps its own first fault in dummyKeyFault, apart from
        // the entry's fault, so neither check stops the other.
        EntryState &entry = state.entry();
        const QString where = state.container();
        // The trailing dummy entry's keys.
        if (entry.dummyKeyFault.isEmpty()) {
            // Has to run before objectKey, which may clear frame.key, and before entry.seen takes
            // in the key, which would make it look repeated.
            if (frame.key == NoKey || !(dummyKeys & bit(frame.key)))
                entry.dummyKeyFault =
                    where + QStringLiteral(": unexpected key %1")
                                .arg(quotedText(text, length, state.keyCutFrom()));
            else if (entry.seen & bit(frame.key))
                entry.dummyKeyFault =
                    where +
                    QStringLiteral(": the key \"%1\" is given twice").arg(json::text(text, length));
        }
        if (!state.entryFaulted())
            objectKey(state, frame, text, length, entryKeys, where);
        // Recorded even when the entry is already faulted and objectKey was skipped. dummyFault
        // needs the full set to tell which of the dummy's keys are missing, and frame.seen stops
        // growing at that point.
        if (frame.key != NoKey)
            entry.seen |= bit(frame.key);
    }

    static void scalar(CheckState &state, Frame &frame, const Scalar &value) {
        EntryState &entry = state.entry();
        const MemberKey key = frame.key;
        // The two marks for the dummy are set before the early return below, since an entry with a
        // fault as an ordinary entry can still be a sound trailing dummy.
        if (key == KeyName)
            entry.nameIsDummy = value.textIs(documentformat::trailingDummyName);
        if (key == KeyNumVerts)
            entry.countIsZero = value.isIntEqualTo(documentformat::trailingDummyCount);
        // Once the entry is faulted, its values are neither checked nor taken. memberScalar raises
        // the fault itself, so a false result needs no more than the return.
        if (state.entryFaulted() || !memberScalar(state, memberOf(entryMembers, key), value))
            return;
        // What the listing and the later checks take from it.
        switch (key) {
        case KeyName:
            entry.checked.name = json::text(value.text, value.length);
            entry.checked.nameCutFrom = value.cutFrom;
            break;
        case KeyLod:
            entry.checked.lodLevel = value.intValue;
            break;
        case KeySubdLevel:
            entry.checked.subdLevel = value.intValue;
            break;
        case KeyNumHdVerts:
            countGiven(state, KeyNumHdVerts, entry.hdCount, entry.hdListed, value.intValue);
            break;
        case KeyNumVerts:
            countGiven(state, KeyNumVerts, entry.baseCount, entry.baseListed, value.intValue);
            break;
        default:
            break;
        }
    }

    static void start(CheckState &state, const Frame &frame, Frame &child) {
        EntryState &entry = state.entry();
        const MemberKey key = frame.key;
        // A container can't be the dummy's name or count. Setting the marks to false also undoes
        // what an earlier scalar under the same key may have set.
        if (key == KeyName)
            entry.nameIsDummy = false;
        if (key == KeyNumVerts)
            entry.countIsZero = false;
        if (!state.entryFaulted())
            memberContainer(state, memberOf(entryMembers, key), child);
    }

    static void finish(CheckState &state, const Frame &) {
        EntryState &entry = state.entry();
        CheckedEntry &checked = entry.checked;
        const QString where = state.entryPath();
        // The checks run from the simplest to those that build on them, and the repeated test of
        // entryFaulted stops them at the first fault. The later ones rely on this: the counts they
        // read are meaningful only if the keys are complete.
        if (!state.entryFaulted()) {
            const MemberKey missing = firstMissing(entry.seen, entryHeadOrder);
            if (missing != NoKey)
                state.fault(where, missingKey(missing));
        }
        if (!state.entryFaulted()) {
            // The key decides and not what is under it, and bones come before the node: an entry
            // with both keys is a figure.
            checked.kind = has(entry, KeyBones)  ? CheckedEntry::Kind::Figure
                           : has(entry, KeyNode) ? CheckedEntry::Kind::StrandHair
                                                 : CheckedEntry::Kind::Object;
            checkTogether(state, highResolutionOrder);
        }
        if (!state.entryFaulted())
            checkTogether(state, baseOrder);
        if (!state.entryFaulted())
            checkTogether(state, strandHairOrder);
        // One key stands for its block here. Once checkTogether has passed, the keys listed
        // together with it are present as well.
        checked.highResolution = has(entry, KeyLod);
        checked.hasBase = has(entry, KeyVertices);
        checked.baseMissing = has(entry, KeyDummy);
        const bool isFigure = checked.kind == CheckedEntry::Kind::Figure;
        const bool isStrandHair = checked.kind == CheckedEntry::Kind::StrandHair;
        if (!state.entryFaulted() && checked.highResolution) {
            checked.hdVertices = int(entry.hdCount);
            checked.hdUVs = int(entry.hdUVsListed);
            checked.hdFacets = int(entry.hdFacets);
            // Picks up the indices read before the length of their list was known; the others were
            // checked on the spot against hdListed. Using hdCount gives the same limit, because
            // compareCount has faulted the entry if the two differ.
            checkLater(state, entry.hdVertexIndices, entry.hdCount, KeyHdFaces,
                       QStringLiteral("index %1 is out of range; the entry has %2 hd vertices"));
        }
        // The entry is tested again before this check and the next, so that a bad vertex index
        // isn't followed by a fault about UVs or groups.
        if (!state.entryFaulted() && checked.highResolution)
            checkLater(state, entry.hdUVIndices, entry.hdUVsListed, KeyHdFaces,
                       QStringLiteral("index %1 is out of range; the entry has %2 hd UVs"));
        if (!state.entryFaulted() && checked.highResolution)
            checkLater(state, entry.hdGroups, entry.hdGroupsListed, KeyHdFaces,
                       QStringLiteral("material group %1 is out of range; the entry has %2 hd "
                                      "material groups"));
        // The base blocks and the dummy key exclude each other, and an entry needs one of them,
        // with one exception: a figure with high-resolution blocks may have neither. An object
        // with only high-resolution blocks gets the last fault, and strand hair must have the base
        // blocks, so the dummy key doesn't help it.
        if (!state.entryFaulted()) {
            if (checked.hasBase && checked.baseMissing)
                state.fault(where, QStringLiteral("both the base blocks and \"dummy\""));
            else if (isStrandHair && !checked.hasBase)
                state.fault(where, QStringLiteral("\"node\" without the base blocks"));
            else if (!checked.hasBase && !checked.baseMissing &&
                     (!isFigure || checked.highResolution))
                state.fault(where, QStringLiteral("neither the base blocks nor \"dummy\""));
        }
        if (!state.entryFaulted() && checked.hasBase) {
            checked.baseVertices = int(entry.baseCount);
            if (isStrandHair) {
                checked.baseFacets = int(entry.baseFacets);
                checkLater(state, entry.baseVertexIndices, entry.baseCount, KeyFaces,
                           QStringLiteral("index %1 is out of range; the entry has %2 vertices"));
            }
        }
        if (!state.entryFaulted() && isStrandHair)
            checkLater(
                state, entry.baseGroups, entry.baseGroupsListed, KeyFaces,
                QStringLiteral("material group %1 is out of range; the entry has %2 material "
                               "groups"));
        if (isFigure)
            checked.bones = int(entry.bones);

        // Held until the next entry or the end of the list says which check
        // counts.
        state.holdEntry(dummyFault(state));
    }

private:
    static bool has(const EntryState &entry, MemberKey key) { return entry.seen & bit(key); }

    static void countGiven(CheckState &state, MemberKey key, long long &count, long long listed,
                           int value) {
        // A negative count must not be stored, because a negative value in the entry state means
        // "not given yet". With -1 stored, NumberListsRules::finish would skip the comparison.
        if (value < 0)
            return state.fault(state.here(), QStringLiteral("the count %1 is negative").arg(value));
        // With a count of 3 given first, listed is still negative and nothing is compared. When a
        // list of 4 ends later, NumberListsRules::finish finds the 3 and raises the fault. In the
        // other order the comparison is made here.
        count = value;
        if (listed >= 0)
            compareCount(state, key, count, listed);
    }

    // Keys that come all together or not at all.
    static void checkTogether(CheckState &state, const KeyList &keys) {
        // Finds the first key of the list that is there and the first that isn't; a fault needs
        // both. For keys A, B, C with A and C given, the message is "A" without "B"; with only B
        // given, it is "B" without "A". With all or none given, one of the two stays NoKey.
        MemberKey present = NoKey;
        MemberKey absent = NoKey;
        for (const MemberKey key : keys) {
            MemberKey &first = has(state.entry(), key) ? present : absent;
            if (first == NoKey)
                first = key;
        }
        if (present != NoKey && absent != NoKey)
            state.fault(state.entryPath(), QStringLiteral("\"%1\" without \"%2\"")
                                               .arg(QString::fromUtf8(nameOf(present)),
                                                    QString::fromUtf8(nameOf(absent))));
    }

    static void checkLater(CheckState &state, const LaterIndices &indices, long long count,
                           MemberKey listKey, const QString &message) {
        // A null result means that no remembered index is out of range for this count. Otherwise
        // the one returned is reported, even if there are more.
        const LaterIndices::Seen *bad = indices.outOfRange(count);
        if (!bad)
            return;
        // The path is rebuilt from what was remembered, since the reader has long moved on. Index
        // 12 at face 5, corner 2, with 10 vertices gives the list's path with [5][0][2] and "index
        // 12 is out of range; the entry has 10 hd vertices". A material group is remembered with
        // corner -1, so its path ends after the second number.
        QString where = json::keyPath(state.entryPath(), nameOf(listKey)) +
                        QStringLiteral("[%1][%2]").arg(bad->face).arg(bad->member);
        if (bad->corner >= 0)
            where += QStringLiteral("[%1]").arg(bad->corner);
        state.fault(where, message.arg(bad->value).arg(count));
    }

    // The entry's fault as the trailing dummy entry, empty if it is one.
    static QString dummyFault(CheckState &state) {
        // The text returned starts with the entry's path, which is why FiguresRules::finish
        // reports it with an empty path. The keys are judged before the values, so the last
        // message is reached only when the keys are right.
        const EntryState &entry = state.entry();
        const QString where = state.entryPath();
        if (!entry.dummyKeyFault.isEmpty())
            return entry.dummyKeyFault;
        const MemberKey missing = firstMissing(entry.seen, dummyOrder);
        if (missing != NoKey)
            return where + QStringLiteral(": ") + missingKey(missing);
        // The placeholders are filled before the path is joined on, so a percent sign in the path
        // isn't taken for one of them.
        if (!entry.nameIsDummy || !entry.countIsZero)
            return where + QStringLiteral(": the last entry is not the trailing dummy entry "
                                          "{\"%1\": \"%2\", \"%3\": %4}")
                               .arg(QString::fromUtf8(key::name),
                                    QString::fromUtf8(documentformat::trailingDummyName),
                                    QString::fromUtf8(key::numVerts))
                               .arg(documentformat::trailingDummyCount);
        return QString();
    }
};

// ---------------------------------------------------------------------------
// Lists: of a fixed number of numbers, of such lists, of material groups.

struct NumbersRules : NoRules {
    static void scalar(CheckState &state, Frame &, const Scalar &value) {
        if (value.type != rapidjson::kNumberType)
            state.fault(state.here(), json::expected("a number", value.type));
    }
    static void start(CheckState &state, const Frame &, Frame &child) {
        state.fault(state.here(), json::expected("a number", typeOf(child)));
    }
    static void finish(CheckState &state, const Frame &done) {
        if (done.count != done.expected)
            state.fault(
                state.container(),
                QStringLiteral("expected %1 numbers, found %2").arg(done.expected).arg(done.count));
    }
};

// Vertices or UVs.
struct NumberListsRules : NoRules {
    static void scalar(CheckState &state, Frame &, const Scalar &value) {
        state.fault(state.here(), json::expected("an array", value.type));
    }
    static void start(CheckState &state, const Frame &frame, Frame &child) {
        if (child.isObject)
            state.fault(state.here(), json::expected("an array", typeOf(child)));
        else
            numbers(child, frame.expected);
    }
    // The list's length, and the count if that came first.
    static void finish(CheckState &state, const Frame &done) {
        EntryState &entry = state.entry();
        const long long length = (long long)done.count;
        // The frame one level out is the entry, and its key is still the one this list stands
        // under. That tells the three uses of this role apart. UVs have no count key, so only
        // their length is kept.
        switch (state.outer(1).key) {
        case KeyHdVertices:
            // From here on, the high-resolution vertex indices are checked as they are read
            // instead of being remembered.
            entry.hdListed = length;
            if (entry.hdCount >= 0)
                compareCount(state, KeyNumHdVerts, entry.hdCount, length);
            break;
        case KeyVertices:
            entry.baseListed = length;
            if (entry.baseCount >= 0)
                compareCount(state, KeyNumVerts, entry.baseCount, length);
            break;
        case KeyHdUVs:
            entry.hdUVsListed = length;
            break;
        default:
            break;
        }
    }
};

// An entry's material groups.
struct StringsRules : NoRules {
    static void scalar(CheckState &state, Frame &, const Scalar &value) {
        if (value.type != rapidjson::kStringType)
            state.fault(state.here(), json::expected("a string", value.type));
    }
    static void start(CheckState &state, const Frame &, Frame &child) {
        state.fault(state.here(), json::expected("a string", typeOf(child)));
    }
    // At most as many as a facet can refer to; their number, for the facets'
    // groups that come later.
    static void finish(CheckState &state, const Frame &done) {
        if (done.count > quint64(maximumMaterialGroups))
            state.fault(state.container(),
                        documentformat::tooManyMaterialGroups(qint64(done.count)));
        // An empty list stores 0, which differs from the negative "not read yet": a face that
        // follows then finds any group out of range at once.
        EntryState &entry = state.entry();
        const MemberKey key = state.outer(1).key;
        if (key == KeyHdMaterialGroups)
            entry.hdGroupsListed = (long long)done.count;
        else if (key == KeyMaterialGroups)
            entry.baseGroupsListed = (long long)done.count;
    }
};

// ---------------------------------------------------------------------------
// Faces: [[4 vertex indices],[4 UV indices],[0,0,0,0],[0,0,0,0],group,0,0].

struct FacesRules : NoRules {
    static void scalar(CheckState &state, Frame &, const Scalar &value) {
        state.fault(state.here(), json::expected("an array", value.type));
    }
    static void start(CheckState &state, const Frame &frame, Frame &child) {
        if (child.isObject) {
            state.fault(state.here(), json::expected("an array", typeOf(child)));
        } else {
            child.role = Role::Face;
            child.hd = frame.hd;
        }
    }
    static void finish(CheckState &state, const Frame &done) {
        (done.hd ? state.entry().hdFacets : state.entry().baseFacets) = (long long)done.count;
    }
};

// The position of a member decides what it must be, in the layout shown above: two lists of
// indices, then lists of zeros up to faceGroupMember, then the group, then plain zeros. scalar and
// start cover the same positions, each raising the fault where the other kind of value belongs.
struct FaceRules : NoRules {
    // The material group, or the zeros after it.
    static void scalar(CheckState &state, Frame &face, const Scalar &value) {
        const quint64 member = face.count;
        // Surplus members are passed over here and in start. finish reports their number once,
        // instead of a fault for each.
        if (member >= faceMembers)
            return;
        if (member < faceGroupMember)
            return state.fault(state.here(), json::expected("an array", value.type));
        if (member > faceGroupMember) {
            if (!value.isIntEqualTo(0))
                state.fault(state.here(), QStringLiteral("expected 0"));
            return;
        }
        if (!value.isInt)
            return state.fault(state.here(), json::expected("an integer", value.type));
        EntryState &entry = state.entry();
        // The frame one level out is the list of faces, and its count is the index of this face
        // while the face is being read.
        const quint64 faceIndex = state.outer(1).count;
        const long long groups = face.hd ? entry.hdGroupsListed : entry.baseGroupsListed;
        // With the groups already listed, the range is checked now, while here() still gives the
        // place. Otherwise the group is added with its face, for checkLater at the end of the
        // entry. With 3 groups, 0 to 2 pass and 3 is a fault.
        if (groups >= 0) {
            if (value.intValue < 0 || value.intValue >= groups)
                state.fault(state.here(),
                            QStringLiteral("material group %1 is out of range; the entry has %2 "
                                           "%3material groups")
                                .arg(value.intValue)
                                .arg(groups)
                                .arg(face.hd ? QStringLiteral("hd ") : QString()));
        } else {
            (face.hd ? entry.hdGroups : entry.baseGroups)
                .add(value.intValue, faceIndex, int(faceGroupMember), -1);
        }
    }
    // The lists of indices and of zeros.
    static void start(CheckState &state, const Frame &face, Frame &child) {
        const rapidjson::Type type = typeOf(child);
        child.hd = face.hd;
        const quint64 member = face.count;
        if (member >= faceMembers)
            return;
        if (member == faceGroupMember)
            state.fault(state.here(), json::expected("an integer", type));
        else if (member > faceGroupMember)
            state.fault(state.here(), QStringLiteral("expected 0"));
        else if (child.isObject)
            state.fault(state.here(), json::expected("an array", type));
        else if (member == 0)
            child.role = Role::VertexIndices;
        else if (member == 1)
            child.role = Role::UVIndices;
        else {
            child.role = Role::Zeros;
            // ZerosRules::finish compares the final count with this; without it the length of the
            // list couldn't be judged.
            child.expected = faceCorners;
        }
    }
    static void finish(CheckState &state, const Frame &done) {
        if (done.count != faceMembers)
            state.fault(
                state.container(),
                QStringLiteral("expected %1 members, found %2").arg(faceMembers).arg(done.count));
    }
};

// A facet's four corners: an index each.
struct CornerRules : NoRules {
    static void start(CheckState &state, const Frame &corners, Frame &child) {
        // A container past the last corner gets no fault of its own, as with scalars in isIndex,
        // because requireCorners reports the wrong number of corners at the end.
        if (corners.count < faceCorners)
            state.fault(state.here(), json::expected("an integer", typeOf(child)));
    }

protected:
    // Where the checks of a corner's index go on; false where they end.
    static bool isIndex(CheckState &state, const Frame &corners, const Scalar &value) {
        // Must come first, so that a surplus value is ignored whatever its type. By the layout
        // above, a fifth vertex index gives only "expected 4 vertex indices, found 5".
        if (corners.count >= faceCorners)
            return false;
        if (!value.isInt) {
            state.fault(state.here(), json::expected("an integer", value.type));
            return false;
        }
        return true;
    }
    static void requireCorners(CheckState &state, const Frame &done, const char *what) {
        if (done.count != faceCorners)
            state.fault(state.container(), QStringLiteral("expected %1 %2, found %3")
                                               .arg(faceCorners)
                                               .arg(QString::fromUtf8(what))
                                               .arg(done.count));
    }
};

struct VertexIndicesRules : CornerRules {
    static void scalar(CheckState &state, Frame &indices, const Scalar &value) {
        if (!isIndex(state, indices, value))
            return;
        // Only the last corner may be noIndex. In an earlier corner the same value goes on to the
        // range check like any other index.
        const quint64 corner = indices.count;
        const int index = value.intValue;
        // A triangle's fourth corner.
        if (corner == faceCorners - 1 && index == documentformat::noIndex)
            return;
        // As with the material groups, the index is checked at once if the vertices have been
        // listed and remembered if not. The faces are two levels out from a corner list, so
        // outer(2).count is the face's index, and the 0 passed to add is the position of the
        // vertex list in the face.
        EntryState &entry = state.entry();
        const bool hd = indices.hd;
        const long long count = hd ? entry.hdListed : entry.baseListed;
        if (count >= 0) {
            if (index < 0 || index >= count)
                state.fault(
                    state.here(),
                    QStringLiteral("index %1 is out of range; the entry has %2 %3")
                        .arg(index)
                        .arg(count)
                        .arg(hd ? QStringLiteral("hd vertices") : QStringLiteral("vertices")));
        } else {
            (hd ? entry.hdVertexIndices : entry.baseVertexIndices)
                .add(index, state.outer(2).count, 0, int(corner));
        }
    }
    static void finish(CheckState &state, const Frame &done) {
        requireCorners(state, done, "vertex indices");
    }
};

struct UVIndicesRules : CornerRules {
    static void scalar(CheckState &state, Frame &indices, const Scalar &value) {
        if (!isIndex(state, indices, value))
            return;
        // On the high-resolution side a missing UV is allowed in any corner, unlike a missing
        // vertex, which only the last corner may have.
        const int index = value.intValue;
        // The base geometry's UVs are not written: only -1 or more is asked.
        if (!indices.hd) {
            if (index < -1)
                state.fault(state.here(), QStringLiteral("expected -1 or more"));
            return;
        }
        // A corner without a UV.
        if (index == documentformat::noIndex)
            return;
        EntryState &entry = state.entry();
        if (entry.hdUVsListed >= 0) {
            if (index < 0 || index >= entry.hdUVsListed)
                state.fault(state.here(),
                            QStringLiteral("index %1 is out of range; the entry has %2 hd UVs")
                                .arg(index)
                                .arg(entry.hdUVsListed));
        } else {
            // The 1 is the position of the UV list in the face, so that checkLater can build the
            // path.
            entry.hdUVIndices.add(index, state.outer(2).count, 1, int(indices.count));
        }
    }
    static void finish(CheckState &state, const Frame &done) {
        requireCorners(state, done, "UV indices");
    }
};

// A facet's reserved members.
struct ZerosRules : NoRules {
    static void scalar(CheckState &state, Frame &, const Scalar &value) {
        if (!value.isIntEqualTo(0))
            state.fault(state.here(), QStringLiteral("expected 0"));
    }
    static void start(CheckState &state, const Frame &, Frame &) {
        state.fault(state.here(), QStringLiteral("expected 0"));
    }
    static void finish(CheckState &state, const Frame &done) {
        if (done.count != done.expected)
            state.fault(state.container(), QStringLiteral("expected %1 zeros, found %2 values")
                                               .arg(done.expected)
                                               .arg(done.count));
    }
};

// ---------------------------------------------------------------------------
// A figure's bones, and a strand-hair node with its settings.

struct BonesRules : NoRules {
    static void scalar(CheckState &state, Frame &, const Scalar &value) {
        state.fault(state.here(), json::expected("an object", value.type));
    }
    static void start(CheckState &state, const Frame &, Frame &child) {
        if (child.isObject)
            child.role = Role::Bone;
        else
            state.fault(state.here(), json::expected("an object", typeOf(child)));
    }
    static void finish(CheckState &state, const Frame &done) {
        // An empty list gives 0 bones, yet the entry still counts as a figure, since its kind goes
        // by the key.
        state.entry().bones = (long long)done.count;
    }
};

// A bone's or the node's rules: its members are given by a table of what
// each holds.
template <const KeySet &allowed, const Members &members, const KeyList &order>
struct MemberTableRules : NoRules {
    static void key(CheckState &state, Frame &frame, const char *text, rapidjson::SizeType length) {
        objectKey(state, frame, text, length, allowed, state.container());
    }
    static void scalar(CheckState &state, Frame &part, const Scalar &value) {
        // The result is not needed: the values of a bone or of the node are checked but not taken,
        // and memberScalar has raised any fault itself.
        memberScalar(state, memberOf(members, part.key), value);
    }
    static void start(CheckState &state, const Frame &part, Frame &child) {
        memberContainer(state, memberOf(members, part.key), child);
    }
    static void finish(CheckState &state, const Frame &part) {
        requireKeys(state, part, order, state.container());
    }
};

// The tables are template arguments, bound by reference, so each instance has plain static
// functions that fit the role table. Such arguments must be objects with static storage, not
// temporaries or locals.
typedef MemberTableRules<boneKeys, boneMembers, boneOrder> BoneRules;
typedef MemberTableRules<nodeKeys, nodeMembers, nodeOrder> NodeRules;

// The node's settings, each a number.
struct PropertiesRules : NoRules {
    // Names of settings are free, so no set of allowed keys is consulted and the frame's key isn't
    // used. The state gets the name as text instead.
    static void key(CheckState &state, Frame &, const char *text, rapidjson::SizeType length) {
        // The host lets an element hold two settings of one name, and the
        // export writes both: a repeated key here is no fault.
        state.setPropertyName(json::text(text, length));
    }
    static void scalar(CheckState &state, Frame &, const Scalar &value) {
        if (value.type != rapidjson::kNumberType)
            state.fault(state.here(), json::expected("a number", value.type));
    }
    static void start(CheckState &state, const Frame &, Frame &child) {
        state.fault(state.here(), json::expected("a number", typeOf(child)));
    }
    static void finish(CheckState &state, const Frame &done) {
        // Counts the members and not the distinct names, so two settings of one name count as two.
        state.entry().checked.properties = int(done.count);
    }
};

// ---------------------------------------------------------------------------

template <typename Rules> constexpr RoleRules rulesFor() {
    // Each name is looked up in the rules struct first and then in its bases, so a rule the struct
    // lacks comes from NoRules, or from CornerRules for the index lists. The result is four plain
    // function pointers, with no object behind them.
    return {&Rules::key, &Rules::scalar, &Rules::start, &Rules::finish};
}

// In the order of Role.
const RoleRules roleRules[] = {
    rulesFor<RootRules>(),      rulesFor<FiguresRules>(),     rulesFor<EntryRules>(),
    rulesFor<NumbersRules>(),   rulesFor<NumberListsRules>(), rulesFor<StringsRules>(),
    rulesFor<FacesRules>(),     rulesFor<FaceRules>(),        rulesFor<VertexIndicesRules>(),
    rulesFor<UVIndicesRules>(), rulesFor<ZerosRules>(),       rulesFor<BonesRules>(),
    rulesFor<BoneRules>(),      rulesFor<NodeRules>(),        rulesFor<PropertiesRules>(),
    rulesFor<NoRules>(),
};
// This catches a missing or surplus row but not two rows in the wrong order, which would compile
// and apply one role's rules to another. A new role needs its row at the same place as in Role.
static_assert(sizeof(roleRules) / sizeof(roleRules[0]) == std::size_t(roleCount),
              "a role without its rules");

} // namespace

// A const object at namespace scope is local to its file by default; extern makes this pointer
// visible to others, though the array it points to has no name outside. It is to be indexed by
// Role.
extern const RoleRules *const rulesInRoleOrder = roleRules;

} // namespace documentchecking
