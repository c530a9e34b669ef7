/*
 * Checks a JSON document piece by piece while it is read: each open container has a role, and the
 * role picks four functions from a table, for a key, a scalar, the start of a child container and
 * the container's own end. A start function gives the child its role and so decides how its
 * contents are checked. What the members of an entry need to know of each other is gathered in the
 * entry's state, which lets lists, counts and indices come in any order: a check runs at once if
 * its limit is known and otherwise waits for the entry's end. The verdict on an entry is held back
 * until the next element or the end of the list shows whether it was the last one.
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

namespace df = documentformat;
namespace key = documentformat::key;
namespace message = documentformat::message;
using documentformat::maximumMaterialGroups;
// Compared with the members read so far, which are counted unsigned.
const quint64 faceMembers = documentformat::faceMembers;
const quint64 faceCorners = documentformat::faceCorners;
// Divides a face in three: the members before this position are lists, the one at it is the
// material group, and those after it are plain zeros.
const quint64 faceGroupMember = documentformat::faceGroupMember;

// A container's frame knows only whether it is an object. This gives it a rapidjson type, so that
// the messages for containers can be made by the same function as those for scalars.
rapidjson::Type typeOf(const Frame &child) {
    return child.isObject ? rapidjson::kObjectType : rapidjson::kArrayType;
}

// A list of a fixed number of numbers.
void numbers(Frame &child, unsigned count) {
    // Nothing is counted here. NumbersRules::finish compares the expected count with the values
    // read when the list ends.
    child.role = Role::Numbers;
    child.expected = count;
}

// A member's key among the allowed ones, each given once.
void objectKey(CheckState &state, Frame &frame, const char *text, rapidjson::SizeType length,
               KeySet allowed, const QString &where) {
    // The key has been looked up before this runs. A key that the format has but this part doesn't
    // is treated like an unknown one: it becomes NoKey, on which memberScalar and memberContainer
    // return at once, so its value brings no second fault.
    if (frame.key == NoKey || !(allowed & bit(frame.key))) {
        state.fault(where, QString::fromLatin1(message::unexpectedKey)
                               .arg(quotedText(text, length, state.keyCutFrom())));
        frame.key = NoKey;
        return;
    }
    // A key given twice is a fault but, unlike an unexpected one, stays in frame.key.
    if (frame.seen & bit(frame.key))
        state.fault(where, QString::fromLatin1(message::givenTwice).arg(json::text(text, length)));
    frame.seen |= bit(frame.key);
}

// A part's keys that are missing at its end.
void requireKeys(CheckState &state, const Frame &done, documentformat::PartId part,
                 const QString &where) {
    // At most one fault comes from this, for the first missing key in the part's order, however
    // many are missing.
    const MemberKey missing = firstMissing(done.seen, part);
    if (missing != NoKey)
        state.fault(where, missingKey(missing));
}

using documentformat::Holds;
using documentformat::PartId;

// The keys of the high-resolution blocks, whose lists are counted apart.
const KeySet highResolutionKeys = keysOf(PartId::HighResolution);

// The type is used as an index, so valueDescriptions must stay in the order of rapidjson::Type. An
// array, for example, is kArrayType with the value 4 and takes the fifth description.
QString expected(const char *what, rapidjson::Type found) {
    return QString::fromLatin1(documentformat::message::expected)
        .arg(QString::fromLatin1(what),
             QString::fromLatin1(documentformat::valueDescriptions[int(found)]));
}
QString expectedZero() {
    return QString::fromLatin1(documentformat::message::expectedZero);
}
using documentformat::expectedArray;
using documentformat::expectedInteger;
using documentformat::expectedNumber;
using documentformat::expectedObject;
using documentformat::expectedString;

// A scalar as a member's value, as the format's row for its key says: false,
// with the fault, where it is not what the key holds. A key the part doesn't
// have (NoKey, a fault already) is not checked.
bool memberScalar(CheckState &state, MemberKey key, const Scalar &value) {
    if (key == NoKey)
        return false;
    // The switch has no default, so a compiler that warns of unhandled enum values can point here
    // when a kind is added. The four list kinds break out of it to share the one fault at the end,
    // as no scalar can stand for a list.
    switch (documentformat::row(key).value.holds) {
    case Holds::Header:
    case Holds::Entries:
        // No fault is reported here, so a false result tells the caller to take nothing from the
        // value, not that a fault was given.
        return false;
    case Holds::Text:
        if (value.type == rapidjson::kStringType)
            return true;
        state.fault(state.here(), expected(expectedString, value.type));
        return false;
    case Holds::Integer:
    // The sign is not looked at here. EntryRules passes the two vertex counts on to countGiven,
    // which refuses negative ones.
    case Holds::Count:
        if (value.isInt)
            return true;
        state.fault(state.here(), expected(expectedInteger, value.type));
        return false;
    case Holds::Zero:
        if (value.isIntEqualTo(0))
            return true;
        state.fault(state.here(), expectedZero());
        return false;
    case Holds::Node:
    case Holds::Settings:
        state.fault(state.here(), expected(expectedObject, value.type));
        return false;
    case Holds::Numbers:
    case Holds::Records:
    case Holds::Names:
    case Holds::Bones:
        break;
    }
    state.fault(state.here(), expected(expectedArray, value.type));
    return false;
}

// A container as a member's value: the role it plays, or the fault.
void memberContainer(CheckState &state, MemberKey key, Frame &child) {
    // The child's role is left as it was, so what is inside an unexpected member is not checked by
    // the format's tables.
    if (key == NoKey)
        return;
    const rapidjson::Type type = typeOf(child);
    const documentformat::Value &value = documentformat::row(key).value;
    switch (value.holds) {
    case Holds::Header:
    case Holds::Entries:
        return;
    case Holds::Text:
        return state.fault(state.here(), expected(expectedString, type));
    case Holds::Integer:
    case Holds::Count:
        return state.fault(state.here(), expected(expectedInteger, type));
    case Holds::Zero:
        return state.fault(state.here(), expectedZero());
    case Holds::Node:
    case Holds::Settings:
        // Node and Settings differ only in the role they give: the node's keys are checked against
        // a table, while the settings may have free names.
        if (!child.isObject)
            return state.fault(state.here(), expected(expectedObject, type));
        child.role = value.holds == Holds::Node ? Role::Node : Role::Properties;
        return;
    case Holds::Numbers:
    case Holds::Records:
    case Holds::Names:
    case Holds::Bones:
        break;
    }
    // Only the list kinds get this far, so this one test serves all four before the second switch
    // chooses among them.
    if (child.isObject)
        return state.fault(state.here(), expected(expectedArray, type));
    // The flag is handed down from the list of faces to each face and on to its index lists. There
    // it chooses between the entry's high-resolution fields and its base fields, so it has to be
    // set before the role's own rules run.
    child.hd = (highResolutionKeys & bit(key)) != 0;
    switch (value.holds) {
    case Holds::Numbers:
        return numbers(child, unsigned(value.numbers));
    case Holds::Records:
        // A face mixes lists with single values, so it has its own roles. The other records are
        // plain lists of numbers.
        if (value.record == documentformat::Record::Face) {
            child.role = Role::Faces;
        } else {
            child.role = Role::NumberLists;
            // This is the length of one record, not of the whole list. NumberListsRules::start
            // passes it on to each inner list, so for records of three numbers [[1,2,3],[4,5]] has
            // its fault at the second inner list.
            child.expected = unsigned(documentformat::shapeOf(value.record).numbers);
        }
        return;
    case Holds::Names:
        child.role = Role::Strings;
        return;
    default: // Holds::Bones, the last of the lists
        child.role = Role::Bones;
        return;
    }
}

// What a role has no rule for passes.
struct NoRules {
    // These functions are hidden by those of the same name in a derived type, not overridden. A
    // function that is misspelt in a derived type still compiles, and its role then quietly uses
    // the empty one here.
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
    // An array for the entries never gets here, because RootRules::start takes it first. Whatever
    // else arrives under that key is therefore a fault without a further test.
    switch (key) {
    case K::application:
        if (!value.textIs(documentformat::application))
            state.fault(QString::fromUtf8(key::application),
                        QString::fromLatin1(message::expectedTheText)
                            .arg(QString::fromUtf8(documentformat::application)));
        break;
    case K::version:
        // The type is tested first, since the number has a meaning only for a number. The
        // comparison is of values, while the message shows the version's text.
        if (value.type != rapidjson::kNumberType || value.number != documentformat::versionNumber)
            state.fault(QString::fromUtf8(key::version),
                        QString::fromLatin1(message::expectedTheValue)
                            .arg(QString::fromUtf8(documentformat::versionText)));
        break;
    case K::figures:
        state.fault(QString::fromUtf8(key::figures), expected(expectedArray, value.type));
        break;
    default:
        break;
    }
}

struct RootRules : NoRules {
    static void key(CheckState &state, Frame &frame, const char *text, rapidjson::SizeType length) {
        objectKey(state, frame, text, length, keysOf(df::PartId::TopLevel),
                  QString::fromLatin1(df::part(df::PartId::TopLevel).where));
    }
    static void scalar(CheckState &state, Frame &frame, const Scalar &value) {
        rootValue(state, frame.key, value);
    }
    // Only an array under figures opens the list of entries. Any other container goes to rootValue
    // as a value with just its type set, so wrong containers and wrong scalars get the same
    // faults: an object under figures is reported as an object where an array was expected.
    static void start(CheckState &state, const Frame &frame, Frame &child) {
        if (frame.key == K::figures && !child.isObject)
            child.role = Role::Figures;
        else
            rootValue(state, frame.key, Scalar{typeOf(child)});
    }
    static void finish(CheckState &state, const Frame &root) {
        requireKeys(state, root, df::PartId::TopLevel,
                    QString::fromLatin1(df::part(df::PartId::TopLevel).where));
    }
};

// The entry before this one was not the last, so it is an entry.
void finishHeldEntry(CheckState &state) {
    // Only the ordinary verdict counts here. What the entry lacks as the trailing dummy is
    // dropped, because an entry with another element after it can't be the trailing one.
    HeldEntry &held = state.held();
    if (!held.held)
        return;
    // Cleared before the verdict is used, so that each entry is settled once, either here or in
    // FiguresRules::finish.
    held.held = false;
    if (!held.fault.isEmpty())
        state.fault(QString(), held.fault);
    else
        state.list(held.checked);
}

struct FiguresRules : NoRules {
    static void scalar(CheckState &state, Frame &, const Scalar &value) {
        // Comes before this element's own fault: even a wrong element proves that the held entry
        // was not the last, and the faults then follow the order of the document.
        finishHeldEntry(state);
        state.fault(state.here(), expected(expectedObject, value.type));
    }
    static void start(CheckState &state, const Frame &frame, Frame &child) {
        // The held entry must be settled before beginEntry starts on the next one.
        finishHeldEntry(state);
        if (child.isObject && state.checking()) {
            child.role = Role::Entry;
            // The count is the number of elements already finished, which is the index of the one
            // now starting: 0 for the first entry, 1 for the second.
            state.beginEntry(frame.count);
        } else {
            state.fault(state.here(), expected(expectedObject, typeOf(child)));
        }
    }
    static void finish(CheckState &state, const Frame &figures) {
        // Even an empty list needs the trailing dummy, so [] is a fault.
        if (figures.count == 0)
            return state.fault(QString::fromUtf8(key::figures),
                               QString::fromLatin1(message::trailingDummyMissing));
        // The held entry was the last one: it must be the trailing dummy.
        HeldEntry &held = state.held();
        // There are three outcomes. An entry that passes as the dummy is neither listed nor
        // reported. One that is sound as an ordinary entry means that the dummy was left out. One
        // that fails both ways is reported with its fault as the dummy, because that is what its
        // place calls for.
        if (held.held) {
            held.held = false;
            // A sound entry in its place: the dummy was left out.
            if (!held.dummyFault.isEmpty() && held.fault.isEmpty())
                state.fault(
                    QString::fromUtf8(key::figures),
                    QString::fromLatin1(message::trailingDummyMissingAfter).arg(state.entryPath()));
            else if (!held.dummyFault.isEmpty())
                state.fault(QString(), held.dummyFault);
        }
    }
};

// A count given by a key and the length of its list, whichever came second.
void compareCount(CheckState &state, MemberKey countKey, long long count, long long length) {
    // Called by countGiven when the list came first and by NumberListsRules::finish when the count
    // did. The fault is placed at the count's key both ways, so 8 vertices announced and 7 listed
    // gives the same message in either order.
    if (count != length)
        state.fault(json::keyPath(state.entryPath(), nameOf(countKey)),
                    QString::fromLatin1(message::countMismatch).arg(count).arg(length));
}

// ---------------------------------------------------------------------------
// An entry: its members, and what it requires of them together at its end.

struct EntryRules : NoRules {
    static void key(CheckState &state, Frame &frame, const char *text, rapidjson::SizeType length) {
        EntryState &entry = state.entry();
        const QString where = state.container();
        // The trailing dummy entry's keys.
        if (entry.dummyKeyFault.isEmpty()) {
            if (frame.key == NoKey || !(keysOf(df::PartId::TrailingDummy) & bit(frame.key)))
                entry.dummyKeyFault = where + QStringLiteral(": ") +
                                      QString::fromLatin1(message::unexpectedKey)
                                          .arg(quotedText(text, length, state.keyCutFrom()));
            else if (entry.seen & bit(frame.key))
                entry.dummyKeyFault =
                    where + QStringLiteral(": ") +
                    QString::fromLatin1(message::givenTwice).arg(json::text(text, length));
        }
        if (!state.entryFaulted())
            objectKey(state, frame, text, length, entryKeys, where);
        // Kept apart from frame.seen, which objectKey no longer fills once the entry has a fault.
        // The dummy's verdict needs the keys of such an entry too.
        if (frame.key != NoKey)
            entry.seen |= bit(frame.key);
    }

    static void scalar(CheckState &state, Frame &frame, const Scalar &value) {
        EntryState &entry = state.entry();
        const MemberKey key = frame.key;
        // Both flags are set before the return for a faulted entry, because dummyFault reads them
        // whatever the ordinary checks have found.
        if (key == K::name)
            entry.nameIsDummy = value.textIs(documentformat::trailingDummyName);
        if (key == K::numVerts)
            entry.countIsZero = value.isIntEqualTo(documentformat::trailingDummyCount);
        // Past this point the value has the type its key asks for, so the cases below can use its
        // text or its integer without testing again.
        if (state.entryFaulted() || !memberScalar(state, key, value))
            return;
        // What the listing and the later checks take from it.
        switch (key) {
        case K::name:
            entry.checked.name = json::text(value.text, value.length);
            entry.checked.nameCutFrom = value.cutFrom;
            break;
        case K::lod:
            entry.checked.lodLevel = value.intValue;
            break;
        case K::subdLevel:
            entry.checked.subdLevel = value.intValue;
            break;
        case K::numHdVerts:
            countGiven(state, K::numHdVerts, entry.hdCount, entry.hdListed, value.intValue);
            break;
        case K::numVerts:
            countGiven(state, K::numVerts, entry.baseCount, entry.baseListed, value.intValue);
            break;
        default:
            break;
        }
    }

    static void start(CheckState &state, const Frame &frame, Frame &child) {
        EntryState &entry = state.entry();
        const MemberKey key = frame.key;
        // A container can be neither the dummy's name nor its zero count, so it also takes back
        // what an earlier value under the same key had set.
        if (key == K::name)
            entry.nameIsDummy = false;
        if (key == K::numVerts)
            entry.countIsZero = false;
        if (!state.entryFaulted())
            memberContainer(state, key, child);
    }

    static void finish(CheckState &state, const Frame &) {
        EntryState &entry = state.entry();
        CheckedEntry &checked = entry.checked;
        const QString where = state.entryPath();
        // Each step asks again whether the entry has a fault instead of returning, for two
        // reasons: the later steps rely on what the earlier ones have established, and the end of
        // the function must be reached in any case, as the dummy's verdict is formed there.
        if (!state.entryFaulted()) {
            const MemberKey missing = firstMissing(entry.seen, df::PartId::EntryHead);
            if (missing != NoKey)
                state.fault(where, missingKey(missing));
        }
        // Bones are asked for first, so an entry with both bones and a node counts as a figure. An
        // entry with neither is an object.
        if (!state.entryFaulted())
            checked.kind = has(entry, K::bones)  ? CheckedEntry::Kind::Figure
                           : has(entry, K::node) ? CheckedEntry::Kind::StrandHair
                                                 : CheckedEntry::Kind::Object;
        // Comes before the flags below, which take a single key as the sign for a whole block: lod
        // for the high-resolution data, vertices for the base geometry, dummy for a base that is
        // missing.
        for (unsigned part = 0; part < df::partCount; ++part)
            if (df::parts[part].together && !state.entryFaulted())
                checkTogether(state, df::PartId(part));
        checked.highResolution = has(entry, K::lod);
        checked.hasBase = has(entry, K::vertices);
        checked.baseMissing = has(entry, K::dummy);
        const bool isFigure = checked.kind == CheckedEntry::Kind::Figure;
        const bool isStrandHair = checked.kind == CheckedEntry::Kind::StrandHair;
        if (!state.entryFaulted() && checked.highResolution) {
            checked.hdVertices = int(entry.hdCount);
            checked.hdUVs = int(entry.hdUVsListed);
            checked.hdFacets = int(entry.hdFacets);
            // The indices that came before their list are checked now that the limit is known. The
            // count given by the key can serve as that limit, because compareCount has already
            // faulted an entry whose count and list differ.
            checkLater(state, entry.hdVertexIndices, entry.hdCount, K::hdFaces,
                       message::indexOutOfRange, "hd vertices");
        }
        if (!state.entryFaulted() && checked.highResolution)
            checkLater(state, entry.hdUVIndices, entry.hdUVsListed, K::hdFaces,
                       message::indexOutOfRange, "hd UVs");
        if (!state.entryFaulted() && checked.highResolution)
            checkLater(state, entry.hdGroups, entry.hdGroupsListed, K::hdFaces,
                       message::groupOutOfRange, "hd ");
        // One key from each of the two parts is enough to break a rule. The message names the
        // second part's first key, even if it was another key of that part that was given.
        for (const df::Exclusion &rule : df::exclusions)
            if (!state.entryFaulted() && (entry.seen & keysOf(rule.first)) &&
                (entry.seen & keysOf(rule.second)))
                state.fault(where,
                            QString::fromLatin1(rule.message)
                                .arg(QString::fromUtf8(nameOf(df::part(rule.second).keys[0]))));
        // Strand hair must have base vertices. Any other entry must have them or say by the dummy
        // key that they are missing, except a figure without high-resolution data, which may have
        // neither.
        if (!state.entryFaulted()) {
            if (isStrandHair && !checked.hasBase)
                state.fault(where, QString::fromLatin1(message::needsBase).arg(key::node));
            else if (!checked.hasBase && !checked.baseMissing &&
                     (!isFigure || checked.highResolution))
                state.fault(where, QString::fromLatin1(message::neitherBase).arg(key::dummy));
        }
        // Strand hair takes on the base facets and the vertex indices that had to wait. For the
        // other kinds only the number of base vertices is passed on.
        if (!state.entryFaulted() && checked.hasBase) {
            checked.baseVertices = int(entry.baseCount);
            if (isStrandHair) {
                checked.baseFacets = int(entry.baseFacets);
                checkLater(state, entry.baseVertexIndices, entry.baseCount, K::faces,
                           message::indexOutOfRange, "vertices");
            }
        }
        if (!state.entryFaulted() && isStrandHair)
            checkLater(state, entry.baseGroups, entry.baseGroupsListed, K::faces,
                       message::groupOutOfRange, "");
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
        // Refused before it is stored, because a negative count or length is read everywhere as
        // one not known yet. A stored -5 would look like a count that was never given.
        if (value < 0)
            return state.fault(state.here(),
                               QString::fromLatin1(message::negativeCount).arg(value));
        count = value;
        // The list has already ended, so the two can be compared now. Otherwise
        // NumberListsRules::finish does it when the list ends.
        if (listed >= 0)
            compareCount(state, key, count, listed);
    }

    // Keys that come all together or not at all.
    static void checkTogether(CheckState &state, df::PartId part) {
        // Keeps the first key that is there and the first that isn't, in the part's order. If a
        // part has keys A, B and C and only B is given, present is B and absent is A, and the
        // fault says B without A. With all or none given, one of the two stays NoKey and nothing
        // is reported.
        MemberKey present = NoKey;
        MemberKey absent = NoKey;
        for (unsigned i = 0; i < df::part(part).count; ++i) {
            const MemberKey key = df::part(part).keys[i];
            MemberKey &first = has(state.entry(), key) ? present : absent;
            if (first == NoKey)
                first = key;
        }
        if (present != NoKey && absent != NoKey)
            state.fault(state.entryPath(), QString::fromLatin1(message::without)
                                               .arg(QString::fromUtf8(nameOf(present)),
                                                    QString::fromUtf8(nameOf(absent))));
    }

    static void checkLater(CheckState &state, const LaterIndices &indices, long long count,
                           MemberKey listKey, const char *text, const char *what) {
        // The reader is at the end of the entry by now, so state.here() can't tell where the value
        // stood. Each waiting value was therefore stored with its face, member and corner.
        const LaterIndices::Seen *bad = indices.outOfRange(count);
        if (!bad)
            return;
        // Builds the path that a check on the spot would have had. The last corner of the vertex
        // indices in the thirteenth face gives [12][0][3] after the list's key. A material group
        // is stored with corner -1 and gets only the first two.
        QString where = json::keyPath(state.entryPath(), nameOf(listKey)) +
                        QStringLiteral("[%1][%2]").arg(bad->face).arg(bad->member);
        if (bad->corner >= 0)
            where += QStringLiteral("[%1]").arg(bad->corner);
        // The value, the limit and the name of the list go in the same order as in the checks made
        // on the spot, so the wording doesn't depend on the order of the members.
        state.fault(
            where,
            QString::fromLatin1(text).arg(bad->value).arg(count).arg(QString::fromLatin1(what)));
    }

    // The entry's fault as the trailing dummy entry, empty if it is one.
    static QString dummyFault(CheckState &state) {
        const EntryState &entry = state.entry();
        const QString where = state.entryPath();
        // A wrong or repeated key comes first, then a missing one, and the two values last, so the
        // values are judged only when the set of keys is right. Each text starts with its own
        // path, since FiguresRules::finish reports it with an empty place.
        if (!entry.dummyKeyFault.isEmpty())
            return entry.dummyKeyFault;
        const MemberKey missing = firstMissing(entry.seen, df::PartId::TrailingDummy);
        if (missing != NoKey)
            return where + QStringLiteral(": ") + missingKey(missing);
        if (!entry.nameIsDummy || !entry.countIsZero)
            return where + QStringLiteral(": ") +
                   QString::fromLatin1(message::notTheTrailingDummy)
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
            state.fault(state.here(), expected(expectedNumber, value.type));
    }
    static void start(CheckState &state, const Frame &, Frame &child) {
        state.fault(state.here(), expected(expectedNumber, typeOf(child)));
    }
    // The count covers the values of a wrong type too, so this is purely a test of the length:
    // with three expected, [1,2] is a fault at the list itself.
    static void finish(CheckState &state, const Frame &done) {
        if (done.count != done.expected)
            state.fault(
                state.container(),
                QString::fromLatin1(message::expectedNumbers).arg(done.expected).arg(done.count));
    }
};

// Vertices or UVs.
struct NumberListsRules : NoRules {
    static void scalar(CheckState &state, Frame &, const Scalar &value) {
        state.fault(state.here(), expected(expectedArray, value.type));
    }
    static void start(CheckState &state, const Frame &frame, Frame &child) {
        if (child.isObject)
            state.fault(state.here(), expected(expectedArray, typeOf(child)));
        else
            numbers(child, frame.expected);
    }
    // The list's length, and the count if that came first.
    static void finish(CheckState &state, const Frame &done) {
        EntryState &entry = state.entry();
        const long long length = (long long)done.count;
        // The ended list is still the innermost container here, so outer(1) is the one around it,
        // and its key tells which list this was.
        switch (state.outer(1).key) {
        case K::hdVertices:
            // Stored even if no count has come yet. Later faces check their vertex indices against
            // this length at once, and countGiven compares a later count with it.
            entry.hdListed = length;
            if (entry.hdCount >= 0)
                compareCount(state, K::numHdVerts, entry.hdCount, length);
            break;
        case K::vertices:
            entry.baseListed = length;
            if (entry.baseCount >= 0)
                compareCount(state, K::numVerts, entry.baseCount, length);
            break;
        case K::hdUVs:
            // No count is compared for UVs. The length of the list is itself the limit for the UV
            // indices.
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
            state.fault(state.here(), expected(expectedString, value.type));
    }
    static void start(CheckState &state, const Frame &, Frame &child) {
        state.fault(state.here(), expected(expectedString, typeOf(child)));
    }
    // At most as many as a facet can refer to; their number, for the facets'
    // groups that come later.
    static void finish(CheckState &state, const Frame &done) {
        if (done.count > quint64(maximumMaterialGroups))
            state.fault(state.container(),
                        documentformat::tooManyMaterialGroups(qint64(done.count)));
        EntryState &entry = state.entry();
        // Only the two lists of material groups leave their number in the entry. Another list of
        // names is held to the same maximum but not remembered.
        const MemberKey key = state.outer(1).key;
        if (key == K::hdMaterialGroups)
            entry.hdGroupsListed = (long long)done.count;
        else if (key == K::materialGroups)
            entry.baseGroupsListed = (long long)done.count;
    }
};

// ---------------------------------------------------------------------------
// Faces: [[4 vertex indices],[4 UV indices],[0,0,0,0],[0,0,0,0],group,0,0].

struct FacesRules : NoRules {
    static void scalar(CheckState &state, Frame &, const Scalar &value) {
        state.fault(state.here(), expected(expectedArray, value.type));
    }
    static void start(CheckState &state, const Frame &frame, Frame &child) {
        if (child.isObject) {
            state.fault(state.here(), expected(expectedArray, typeOf(child)));
        } else {
            // The face takes over the list's flag, as it has no key of its own from which to tell
            // high-resolution faces from base ones.
            child.role = Role::Face;
            child.hd = frame.hd;
        }
    }
    static void finish(CheckState &state, const Frame &done) {
        (done.hd ? state.entry().hdFacets : state.entry().baseFacets) = (long long)done.count;
    }
};

struct FaceRules : NoRules {
    // The material group, or the zeros after it.
    static void scalar(CheckState &state, Frame &face, const Scalar &value) {
        // The count is the position of the value now being read, because it grows only once a
        // value is done. It alone decides what is allowed here, as the members of a face have no
        // names.
        const quint64 member = face.count;
        // Members beyond the last are passed over, so that a face that is too long gets one fault
        // for its length from finish and not one for each extra value.
        if (member >= faceMembers)
            return;
        if (member < faceGroupMember)
            return state.fault(state.here(), expected(expectedArray, value.type));
        if (member > faceGroupMember) {
            if (!value.isIntEqualTo(0))
                state.fault(state.here(), expectedZero());
            return;
        }
        if (!value.isInt)
            return state.fault(state.here(), expected(expectedInteger, value.type));
        EntryState &entry = state.entry();
        // The faces finished so far give this face's index. It is needed only if the group has to
        // wait for its limit.
        const quint64 faceIndex = state.outer(1).count;
        const long long groups = face.hd ? entry.hdGroupsListed : entry.baseGroupsListed;
        // With three groups listed, 0 to 2 pass and 3 is a fault. If the list of groups has not
        // ended yet, the value is stored with its place, and EntryRules::finish checks it. The
        // corner -1 marks a value that stands directly in the face.
        if (groups >= 0) {
            if (value.intValue < 0 || value.intValue >= groups)
                state.fault(state.here(), QString::fromLatin1(message::groupOutOfRange)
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
        // The order of the tests below decides the message: the position comes before the kind of
        // container, so an object where a closing zero belongs is told that a zero was expected,
        // not a list.
        const quint64 member = face.count;
        if (member >= faceMembers)
            return;
        if (member == faceGroupMember)
            state.fault(state.here(), expected(expectedInteger, type));
        else if (member > faceGroupMember)
            state.fault(state.here(), expectedZero());
        else if (child.isObject)
            state.fault(state.here(), expected(expectedArray, type));
        else if (member == 0)
            child.role = Role::VertexIndices;
        else if (member == 1)
            child.role = Role::UVIndices;
        else {
            // What is left are the positions between the UV indices and the group, which hold the
            // reserved lists.
            child.role = Role::Zeros;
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
        // A container in one of the four places is a fault here. Beyond them it is left to the
        // test of the length in requireCorners.
        if (corners.count < faceCorners)
            state.fault(state.here(), expected(expectedInteger, typeOf(child)));
    }

protected:
    // Where the checks of a corner's index go on; false where they end.
    static bool isIndex(CheckState &state, const Frame &corners, const Scalar &value) {
        // Values after the fourth are not looked at, so a list of six indices gets one fault for
        // its length. A false result thus means only that there is nothing more to check, with or
        // without a fault.
        if (corners.count >= faceCorners)
            return false;
        if (!value.isInt) {
            state.fault(state.here(), expected(expectedInteger, value.type));
            return false;
        }
        return true;
    }
    static void requireCorners(CheckState &state, const Frame &done, const char *what) {
        // Called from the finish of both derived types, which differ only in the words for what
        // was counted.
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
        // Only the fourth corner may be noIndex, which makes the facet a triangle. The same value
        // in an earlier corner goes on to the range check like any other index.
        const quint64 corner = indices.count;
        const int index = value.intValue;
        // A triangle's fourth corner.
        if (corner == faceCorners - 1 && index == documentformat::noIndex)
            return;
        EntryState &entry = state.entry();
        const bool hd = indices.hd;
        // The limit is the number of vertices actually listed, not the count that the document
        // announces, so these checks don't depend on where that count stands.
        const long long count = hd ? entry.hdListed : entry.baseListed;
        // With 8 vertices listed, 0 to 7 pass and 8 is a fault. If the list is still to come, the
        // index waits with its place: outer(1) is the face and outer(2) the list of faces, whose
        // count is the face's index.
        if (count >= 0) {
            if (index < 0 || index >= count)
                state.fault(state.here(), QString::fromLatin1(message::indexOutOfRange)
                                              .arg(index)
                                              .arg(count)
                                              .arg(hd ? QStringLiteral("hd vertices")
                                                      : QStringLiteral("vertices")));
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
        const int index = value.intValue;
        // The base geometry's UVs are not written: only -1 or more is asked.
        if (!indices.hd) {
            // Here -1 passes and -2 doesn't. As there is no upper limit, these indices never have
            // to wait for a list.
            if (index < -1)
                state.fault(state.here(), QString::fromLatin1(message::noIndexOrMore));
            return;
        }
        // A corner without a UV.
        if (index == documentformat::noIndex)
            return;
        EntryState &entry = state.entry();
        // Works like the check of vertex indices, but noIndex was let through above in any corner,
        // not just the fourth.
        if (entry.hdUVsListed >= 0) {
            if (index < 0 || index >= entry.hdUVsListed)
                state.fault(state.here(), QString::fromLatin1(message::indexOutOfRange)
                                              .arg(index)
                                              .arg(entry.hdUVsListed)
                                              .arg(QStringLiteral("hd UVs")));
        } else {
            // The 1 is the position of the UV indices in the face and becomes part of the path if
            // the index proves to be out of range.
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
            state.fault(state.here(), expectedZero());
    }
    static void start(CheckState &state, const Frame &, Frame &) {
        state.fault(state.here(), expectedZero());
    }
    static void finish(CheckState &state, const Frame &done) {
        // FaceRules::start set the expected number to that of the corners. A list of the right
        // length with a wrong value has its fault from scalar and none here.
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
        state.fault(state.here(), expected(expectedObject, value.type));
    }
    static void start(CheckState &state, const Frame &, Frame &child) {
        if (child.isObject)
            child.role = Role::Bone;
        else
            state.fault(state.here(), expected(expectedObject, typeOf(child)));
    }
    static void finish(CheckState &state, const Frame &done) {
        // Left in the entry's state, from which EntryRules::finish takes the number if the entry
        // is a figure.
        state.entry().bones = (long long)done.count;
    }
};

// A bone's or the node's rules: its members are given by a table of what
// each holds.
template <df::PartId which> struct MemberTableRules : NoRules {
    // The template's argument is used here and in finish, so the keys that are allowed and those
    // that are required come from the same row of the format. Every key of the part is thus
    // required, and no other is let in.
    static void key(CheckState &state, Frame &frame, const char *text, rapidjson::SizeType length) {
        objectKey(state, frame, text, length, keysOf(which), state.container());
    }
    static void scalar(CheckState &state, Frame &part, const Scalar &value) {
        // The result is not needed: the values of a bone or a node are only checked, and nothing
        // is taken from them. An unexpected key has become NoKey by now and is passed over.
        memberScalar(state, part.key, value);
    }
    static void start(CheckState &state, const Frame &part, Frame &child) {
        memberContainer(state, part.key, child);
    }
    static void finish(CheckState &state, const Frame &part) {
        requireKeys(state, part, which, state.container());
    }
};

typedef MemberTableRules<df::PartId::Bone> BoneRules;
typedef MemberTableRules<df::PartId::NodeObject> NodeRules;

// The node's settings, each a number.
struct PropertiesRules : NoRules {
    // Doesn't go through objectKey, since the names of settings are free and are not looked for
    // among the format's keys.
    static void key(CheckState &state, Frame &, const char *text, rapidjson::SizeType length) {
        // The host lets an element hold two settings of one name, and the
        // export writes both: a repeated key here is no fault.
        state.setPropertyName(json::text(text, length));
    }
    static void scalar(CheckState &state, Frame &, const Scalar &value) {
        if (value.type != rapidjson::kNumberType)
            state.fault(state.here(), expected(expectedNumber, value.type));
    }
    static void start(CheckState &state, const Frame &, Frame &child) {
        state.fault(state.here(), expected(expectedNumber, typeOf(child)));
    }
    static void finish(CheckState &state, const Frame &done) {
        // Counts values and not different names, so a setting given twice counts as two.
        state.entry().checked.properties = int(done.count);
    }
};

// ---------------------------------------------------------------------------

template <typename Rules> constexpr RoleRules rulesFor() {
    // The order must be that of the fields of RoleRules. The functions are static, so their
    // addresses are plain pointers and no object of a rules type is ever made.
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
// This compares only the number of rows. Two rows in the wrong order would still compile and give
// each role the other's rules, so a new role needs its row at the same position as in Role.
static_assert(sizeof(roleRules) / sizeof(roleRules[0]) == std::size_t(roleCount),
              "a role without its rules");

} // namespace

// The table itself is local to the unnamed namespace, and this pointer is the way to reach it from
// elsewhere. A const at namespace scope is internal by default in C++, so extern is written out
// here.
extern const RoleRules *const rulesInRoleOrder = roleRules;

} // namespace documentchecking
