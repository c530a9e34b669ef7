#include "documentchecker.h"

#include "checkerkeys.h"
#include "containerframe.h"
#include "entrystate.h"
#include "format/documentformat.h"
#include "placedstream.h"
#include "scalar.h"
#include "textsources.h"
#include "json/jsonvalues.h"

#include <QBuffer>
#include <QFile>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstring>
#include <vector>

// The checker reads the document as a stream of events: the gzip stream is
// inflated in chunks, the JSON parser turns the text into events, and the
// checks keep only what they must remember (per entry its counts and the
// indices still to be compared with a count that comes later), never the
// lists themselves. A key path is built only for a fault.
//
// As before, a fault in the gzip stream comes first, then a fault in the JSON
// syntax, then the first fault of the structure; the last entry of "figures"
// is checked as the trailing dummy entry, every other one as an entry.

namespace {

using namespace documentchecking;
namespace key = documentformat::key;
using documentformat::maximumMaterialGroups;
// Compared with the members read so far, which are counted unsigned.
const quint64 faceMembers = documentformat::faceMembers;
const quint64 faceCorners = documentformat::faceCorners;
const quint64 faceGroupMember = documentformat::faceGroupMember;

// ---------------------------------------------------------------------------
// The checks, as events.

class Checker {
public:
    Checker(DocumentCheck &check, ChunkStream &stream) : m_check(check), m_stream(stream) {}

    // The structure's first fault, empty while there is none.
    const QString &fault() const { return m_fault; }

    bool Null() { return scalar(Scalar{}); }
    bool Bool(bool) {
        Scalar value;
        value.type = rapidjson::kTrueType;
        return scalar(value);
    }
    bool Int(int i) { return integer(true, i, double(i)); }
    bool Uint(unsigned u) { return integer(u <= 2147483647u, int(u), double(u)); }
    bool Int64(int64_t i) { return integer(false, 0, double(i)); }
    bool Uint64(uint64_t u) { return integer(false, 0, double(u)); }
    bool Double(double d) { return integer(false, 0, d); }
    bool RawNumber(const char *, rapidjson::SizeType, bool) { return true; }
    bool String(const char *text, rapidjson::SizeType length, bool) {
        Scalar value;
        value.type = rapidjson::kStringType;
        value.text = text;
        value.length = length;
        value.cutFrom = m_stream.cutStringCharacters();
        return scalar(value);
    }
    bool StartObject() { return start(true); }
    bool StartArray() { return start(false); }
    bool Key(const char *text, rapidjson::SizeType length, bool) {
        m_keyCutFrom = m_stream.cutStringCharacters();
        if (!checking())
            return true;
        memberKey(text, length);
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return end(); }
    bool EndArray(rapidjson::SizeType) { return end(); }

private:
    bool checking() const { return m_fault.isEmpty(); }

    // Inside an entry that has a fault, only the trailing-dummy check goes on.
    bool entryFaulted() const { return m_inEntry && !m_entry.fault.isEmpty(); }

    // The key path of the value at m_frames[0 .. depth), with each frame's
    // current step.
    QString pathTo(size_t depth) const {
        QString where;
        for (size_t i = 0; i < depth && i < m_frames.size(); ++i) {
            const Frame &frame = m_frames[i];
            if (frame.isObject) {
                if (frame.role == Role::Properties)
                    where += QStringLiteral(".\"%1\"").arg(m_propertyName);
                else
                    where = json::keyPath(where, nameOf(frame.key));
            } else {
                where += QStringLiteral("[%1]").arg(frame.count);
            }
        }
        return where;
    }
    // The value being read now.
    QString here() const { return pathTo(m_frames.size()); }
    // The container being read now.
    QString container() const { return pathTo(m_frames.size() - 1); }

    // Records a fault: an entry's faults wait for the entry's end (the last
    // entry is checked as the trailing dummy instead), all others are final.
    void fault(const QString &where, const QString &what) {
        const QString text = where.isEmpty() ? what : where + QStringLiteral(": ") + what;
        if (m_inEntry) {
            if (m_entry.fault.isEmpty())
                m_entry.fault = text;
        } else if (m_fault.isEmpty()) {
            m_fault = text;
        }
    }

    bool integer(bool isInt, int value, double number) {
        // The most common case first: a number in a list of numbers only counts.
        if (!m_frames.empty() && m_frames.back().role == Role::Numbers) {
            ++m_frames.back().count;
            return true;
        }
        Scalar scalarValue;
        scalarValue.type = rapidjson::kNumberType;
        scalarValue.isInt = isInt;
        scalarValue.intValue = value;
        scalarValue.number = number;
        return scalar(scalarValue);
    }

    bool scalar(const Scalar &value) {
        if (!checking())
            return true;
        if (m_frames.empty()) {
            fault(QStringLiteral("the top level"), json::expected("an object", value.type));
            return true;
        }
        Frame &frame = m_frames.back();
        if (frame.role == Role::Ignored || (entryFaulted() && frame.role != Role::Entry)) {
            ++frame.count;
            return true;
        }
        switch (frame.role) {
        case Role::Root:
            rootValue(value);
            break;
        case Role::Figures:
            finishHeldEntry();
            fault(here(), json::expected("an object", value.type));
            break;
        case Role::Entry:
            entryValue(value);
            break;
        case Role::Numbers:
            if (value.type != rapidjson::kNumberType)
                fault(here(), json::expected("a number", value.type));
            break;
        case Role::NumberLists:
            fault(here(), json::expected("an array", value.type));
            break;
        case Role::Strings:
            if (value.type != rapidjson::kStringType)
                fault(here(), json::expected("a string", value.type));
            break;
        case Role::Faces:
            fault(here(), json::expected("an array", value.type));
            break;
        case Role::Face:
            faceMember(value);
            break;
        case Role::VertexIndices:
        case Role::UVIndices:
            faceIndex(frame, value);
            break;
        case Role::Zeros:
            if (!value.isIntEqualTo(0))
                fault(here(), QStringLiteral("expected 0"));
            break;
        case Role::Bones:
            fault(here(), json::expected("an object", value.type));
            break;
        case Role::Bone:
            boneValue(value);
            break;
        case Role::Node:
            nodeValue(value);
            break;
        case Role::Properties:
            if (value.type != rapidjson::kNumberType)
                fault(here(), json::expected("a number", value.type));
            break;
        case Role::Ignored:
            break;
        }
        ++m_frames.back().count;
        return true;
    }

    bool start(bool isObject) {
        if (!checking())
            return true;
        const rapidjson::Type type = isObject ? rapidjson::kObjectType : rapidjson::kArrayType;
        Frame child;
        child.isObject = isObject;
        if (m_frames.empty()) {
            if (isObject)
                child.role = Role::Root;
            else
                fault(QStringLiteral("the top level"), json::expected("an object", type));
            m_frames.push_back(child);
            return true;
        }
        Frame &top = m_frames.back();
        if (top.role == Role::Ignored) {
            ++top.nested; // contents that nothing checks need no frames of their own
            return true;
        }
        const Frame &frame = top;
        if (entryFaulted() && frame.role != Role::Entry) {
            m_frames.push_back(child);
            return true;
        }
        switch (frame.role) {
        case Role::Root:
            if (frame.key == KeyFigures && !isObject)
                child.role = Role::Figures;
            else
                rootValue(Scalar{type});
            break;
        case Role::Figures:
            finishHeldEntry();
            if (isObject && checking()) {
                child.role = Role::Entry;
                beginEntry(frame.count);
            } else {
                fault(here(), json::expected("an object", type));
            }
            break;
        case Role::Entry:
            child = entryContainer(isObject);
            break;
        case Role::Numbers:
            fault(here(), json::expected("a number", type));
            break;
        case Role::NumberLists:
            if (isObject)
                fault(here(), json::expected("an array", type));
            else
                child = numbers(frame.expected);
            break;
        case Role::Strings:
            fault(here(), json::expected("a string", type));
            break;
        case Role::Faces:
            if (isObject) {
                fault(here(), json::expected("an array", type));
            } else {
                child.role = Role::Face;
                child.hd = frame.hd;
            }
            break;
        case Role::Face:
            child = faceContainer(frame, isObject);
            break;
        case Role::VertexIndices:
        case Role::UVIndices:
            if (frame.count < faceCorners)
                fault(here(), json::expected("an integer", type));
            break;
        case Role::Zeros:
            fault(here(), QStringLiteral("expected 0"));
            break;
        case Role::Bones:
            if (isObject)
                child.role = Role::Bone;
            else
                fault(here(), json::expected("an object", type));
            break;
        case Role::Bone:
            child = boneContainer(frame, isObject);
            break;
        case Role::Node:
            if (frame.key == KeyProperties && isObject)
                child.role = Role::Properties;
            else if (frame.key == KeyProperties)
                fault(here(), json::expected("an object", type));
            else
                fault(here(), json::expected("a string", type));
            break;
        case Role::Properties:
            fault(here(), json::expected("a number", type));
            break;
        case Role::Ignored:
            break;
        }
        m_frames.push_back(child);
        return true;
    }

    bool end() {
        if (!checking())
            return true;
        if (m_frames.empty())
            return true;
        if (m_frames.back().role == Role::Ignored && m_frames.back().nested > 0) {
            --m_frames.back().nested;
            return true;
        }
        const Frame &done = m_frames.back();
        if (!entryFaulted() || done.role == Role::Entry)
            finishContainer(done);
        m_frames.pop_back();
        if (!m_frames.empty())
            ++m_frames.back().count;
        return true;
    }

    // A container's own checks, at its end; its frame is still the last.
    void finishContainer(const Frame &done) {
        switch (done.role) {
        case Role::Root:
            finishRoot(done);
            break;
        case Role::Figures:
            finishFigures(done);
            break;
        case Role::Entry:
            finishEntry();
            break;
        case Role::Numbers:
            if (done.count != done.expected)
                fault(container(), QStringLiteral("expected %1 numbers, found %2")
                                       .arg(done.expected)
                                       .arg(done.count));
            break;
        case Role::NumberLists:
            listed(done);
            break;
        case Role::Strings:
            if (done.count > quint64(maximumMaterialGroups))
                fault(container(), documentformat::tooManyMaterialGroups(qint64(done.count)));
            break;
        case Role::Faces:
            (done.hd ? m_entry.hdFacets : m_entry.baseFacets) = (long long)done.count;
            break;
        case Role::Face:
            if (done.count != faceMembers)
                fault(container(), QStringLiteral("expected %1 members, found %2")
                                       .arg(faceMembers)
                                       .arg(done.count));
            break;
        case Role::VertexIndices:
            if (done.count != faceCorners)
                fault(container(), QStringLiteral("expected %1 vertex indices, found %2")
                                       .arg(faceCorners)
                                       .arg(done.count));
            break;
        case Role::UVIndices:
            if (done.count != faceCorners)
                fault(container(), QStringLiteral("expected %1 UV indices, found %2")
                                       .arg(faceCorners)
                                       .arg(done.count));
            break;
        case Role::Zeros:
            if (done.count != done.expected)
                fault(container(), QStringLiteral("expected %1 zeros, found %2 values")
                                       .arg(done.expected)
                                       .arg(done.count));
            break;
        case Role::Bones:
            m_entry.bones = (long long)done.count;
            break;
        case Role::Bone:
            finishBone(done);
            break;
        case Role::Node:
            finishNode(done);
            break;
        case Role::Properties:
            m_entry.checked.properties = int(done.count);
            break;
        case Role::Ignored:
            break;
        }
        // Lists whose length a count or an index must match.
        const Frame &parent = m_frames.size() >= 2 ? m_frames[m_frames.size() - 2] : done;
        if (parent.role == Role::Entry && !done.isObject) {
            if (parent.key == KeyHdUVs)
                m_entry.hdUVsListed = (long long)done.count;
            else if (parent.key == KeyHdMaterialGroups)
                m_entry.hdGroupsListed = (long long)done.count;
            else if (parent.key == KeyMaterialGroups)
                m_entry.baseGroupsListed = (long long)done.count;
        }
    }

    // A vertex list's end: its length, and the count if that came first.
    void listed(const Frame &done) {
        const long long length = (long long)done.count;
        const MemberKey key = m_frames[m_frames.size() - 2].key;
        if (key == KeyHdVertices) {
            m_entry.hdListed = length;
            if (m_entry.hdCount >= 0)
                compareCount(KeyNumHdVerts, m_entry.hdCount, length);
        } else if (key == KeyVertices) {
            m_entry.baseListed = length;
            if (m_entry.baseCount >= 0)
                compareCount(KeyNumVerts, m_entry.baseCount, length);
        }
    }

    void compareCount(MemberKey countKey, long long count, long long length) {
        if (count != length)
            fault(json::keyPath(entryPath(), nameOf(countKey)),
                  QStringLiteral("the count %1 doesn't match the %2 vertices listed")
                      .arg(count)
                      .arg(length));
    }

    QString entryPath() const { return QStringLiteral("figures[%1]").arg(m_entry.index); }

    // --- top level ---

    void memberKey(const char *text, rapidjson::SizeType length) {
        Frame &frame = m_frames.back();
        frame.key = keyOf(text, length);
        if (entryFaulted() && frame.role != Role::Entry)
            return;
        switch (frame.role) {
        case Role::Root:
            objectKey(frame, text, length, topLevelKeys, QStringLiteral("the top level"));
            break;
        case Role::Entry:
            entryKey(frame, text, length);
            break;
        case Role::Bone:
            objectKey(frame, text, length, boneKeys, container());
            break;
        case Role::Node:
            objectKey(frame, text, length, nodeKeys, container());
            break;
        case Role::Properties:
            // The host lets an element hold two settings of one name, and the
            // export writes both: a repeated key here is no fault.
            m_propertyName = json::text(text, length);
            break;
        default:
            break;
        }
    }

    // A member's key among the allowed ones, each given once.
    void objectKey(Frame &frame, const char *text, rapidjson::SizeType length, KeySet allowed,
                   const QString &where) {
        if (frame.key == NoKey || !(allowed & bit(frame.key))) {
            fault(where,
                  QStringLiteral("unexpected key %1").arg(quotedText(text, length, m_keyCutFrom)));
            frame.key = NoKey;
            return;
        }
        if (frame.seen & bit(frame.key))
            fault(where,
                  QStringLiteral("the key \"%1\" is given twice").arg(json::text(text, length)));
        frame.seen |= bit(frame.key);
    }

    void rootValue(const Scalar &value) {
        switch (m_frames.back().key) {
        case KeyApplication:
            if (!value.textIs(documentformat::application))
                fault(QString::fromUtf8(key::application),
                      QStringLiteral("expected \"%1\"")
                          .arg(QString::fromUtf8(documentformat::application)));
            break;
        case KeyVersion:
            if (value.type != rapidjson::kNumberType ||
                value.number != documentformat::versionNumber)
                fault(QString::fromUtf8(key::version),
                      QStringLiteral("expected %1")
                          .arg(QString::fromUtf8(documentformat::versionText)));
            break;
        case KeyFigures:
            fault(QString::fromUtf8(key::figures), json::expected("an array", value.type));
            break;
        default:
            break;
        }
    }

    void finishRoot(const Frame &root) {
        const MemberKey missing = firstMissing(root.seen, topLevelOrder);
        if (missing != NoKey)
            fault(QStringLiteral("the top level"), missingKey(missing));
    }

    void finishFigures(const Frame &figures) {
        if (figures.count == 0)
            return fault(QString::fromUtf8(key::figures),
                         QStringLiteral("the trailing dummy entry is missing"));
        // The held entry was the last one: it must be the trailing dummy.
        if (m_held) {
            m_held = false;
            const QString dummyFault = m_heldDummyFault;
            // A sound entry in its place: the dummy was left out.
            if (!dummyFault.isEmpty() && m_heldFault.isEmpty())
                fault(QStringLiteral("figures"),
                      QStringLiteral("the trailing dummy entry is missing after %1")
                          .arg(entryPath()));
            else if (!dummyFault.isEmpty())
                fault(QString(), dummyFault);
        }
    }

    // --- entries ---

    void beginEntry(quint64 index) {
        m_entry = EntryState();
        m_entry.index = index;
        m_inEntry = true;
    }

    // The entry before this one was not the last, so it is an entry.
    void finishHeldEntry() {
        if (!m_held)
            return;
        m_held = false;
        if (!m_heldFault.isEmpty())
            fault(QString(), m_heldFault);
        else
            m_check.entries.append(m_heldEntry);
    }

    void entryKey(Frame &frame, const char *text, rapidjson::SizeType length) {
        const QString where = container();
        // The trailing dummy entry's keys.
        if (m_entry.dummyKeyFault.isEmpty()) {
            if (frame.key == NoKey || !(dummyKeys & bit(frame.key)))
                m_entry.dummyKeyFault = where + QStringLiteral(": unexpected key %1")
                                                    .arg(quotedText(text, length, m_keyCutFrom));
            else if (m_entry.seen & bit(frame.key))
                m_entry.dummyKeyFault =
                    where +
                    QStringLiteral(": the key \"%1\" is given twice").arg(json::text(text, length));
        }
        if (!entryFaulted())
            objectKey(frame, text, length, entryKeys, where);
        if (frame.key != NoKey)
            m_entry.seen |= bit(frame.key);
    }

    void entryValue(const Scalar &value) {
        const MemberKey key = m_frames.back().key;
        if (key == KeyName)
            m_entry.nameIsDummy = value.textIs(documentformat::trailingDummyName);
        if (key == KeyNumVerts)
            m_entry.countIsZero = value.isIntEqualTo(documentformat::trailingDummyCount);
        if (entryFaulted())
            return;
        switch (key) {
        case KeyName:
            if (value.type != rapidjson::kStringType)
                fault(here(), json::expected("a string", value.type));
            else {
                m_entry.checked.name = json::text(value.text, value.length);
                m_entry.checked.nameCutFrom = value.cutFrom;
            }
            break;
        case KeyHdUVSet:
            if (value.type != rapidjson::kStringType)
                fault(here(), json::expected("a string", value.type));
            break;
        case KeyLod:
        case KeySubdLevel:
        case KeyNumHdVerts:
        case KeyNumVerts:
            if (!value.isInt)
                return fault(here(), json::expected("an integer", value.type));
            if (key == KeyLod)
                m_entry.checked.lodLevel = value.intValue;
            else if (key == KeySubdLevel)
                m_entry.checked.subdLevel = value.intValue;
            else if (key == KeyNumHdVerts)
                countGiven(KeyNumHdVerts, m_entry.hdCount, m_entry.hdListed, value.intValue);
            else
                countGiven(KeyNumVerts, m_entry.baseCount, m_entry.baseListed, value.intValue);
            break;
        case KeyDummy:
            if (!value.isIntEqualTo(0))
                fault(here(), QStringLiteral("expected 0"));
            break;
        case KeyCenterPoint:
        case KeyEndPoint:
        case KeyHdVertices:
        case KeyHdUVs:
        case KeyHdFaces:
        case KeyHdMaterialGroups:
        case KeyFaces:
        case KeyMaterialGroups:
        case KeyVertices:
        case KeyBones:
            fault(here(), json::expected("an array", value.type));
            break;
        case KeyNode:
            fault(here(), json::expected("an object", value.type));
            break;
        default:
            break;
        }
    }

    void countGiven(MemberKey key, long long &count, long long listed, int value) {
        if (value < 0)
            return fault(here(), QStringLiteral("the count %1 is negative").arg(value));
        count = value;
        if (listed >= 0)
            compareCount(key, count, listed);
    }

    Frame entryContainer(bool isObject) {
        const rapidjson::Type type = isObject ? rapidjson::kObjectType : rapidjson::kArrayType;
        const MemberKey key = m_frames.back().key;
        Frame child;
        child.isObject = isObject;
        if (key == KeyName)
            m_entry.nameIsDummy = false;
        if (key == KeyNumVerts)
            m_entry.countIsZero = false;
        if (entryFaulted())
            return child;
        switch (key) {
        case KeyName:
        case KeyHdUVSet:
            fault(here(), json::expected("a string", type));
            break;
        case KeyLod:
        case KeySubdLevel:
        case KeyNumHdVerts:
        case KeyNumVerts:
            fault(here(), json::expected("an integer", type));
            break;
        case KeyDummy:
            fault(here(), QStringLiteral("expected 0"));
            break;
        case KeyNode:
            if (isObject)
                child.role = Role::Node;
            else
                fault(here(), json::expected("an object", type));
            break;
        default:
            if (isObject) {
                if (key != NoKey)
                    fault(here(), json::expected("an array", type));
                break;
            }
            switch (key) {
            case KeyCenterPoint:
            case KeyEndPoint:
                child = numbers(documentformat::pointNumbers);
                break;
            case KeyHdVertices:
            case KeyVertices:
                child.role = Role::NumberLists;
                child.expected = documentformat::vertexNumbers;
                child.hd = key == KeyHdVertices;
                break;
            case KeyHdUVs:
                child.role = Role::NumberLists;
                child.expected = documentformat::uvNumbers;
                child.hd = true;
                break;
            case KeyHdFaces:
            case KeyFaces:
                child.role = Role::Faces;
                child.hd = key == KeyHdFaces;
                break;
            case KeyHdMaterialGroups:
            case KeyMaterialGroups:
                child.role = Role::Strings;
                break;
            case KeyBones:
                child.role = Role::Bones;
                break;
            default:
                break;
            }
        }
        return child;
    }

    static Frame numbers(unsigned count) {
        Frame frame;
        frame.role = Role::Numbers;
        frame.expected = count;
        return frame;
    }

    // Keys that come all together or not at all.
    void checkTogether(const KeyList &keys) {
        MemberKey present = NoKey;
        MemberKey absent = NoKey;
        for (const MemberKey key : keys) {
            MemberKey &first = (m_entry.seen & bit(key)) ? present : absent;
            if (first == NoKey)
                first = key;
        }
        if (present != NoKey && absent != NoKey)
            fault(entryPath(),
                  QStringLiteral("\"%1\" without \"%2\"")
                      .arg(QString::fromUtf8(nameOf(present)), QString::fromUtf8(nameOf(absent))));
    }

    bool has(MemberKey key) const { return m_entry.seen & bit(key); }

    void checkLater(const LaterIndices &indices, long long count, MemberKey listKey,
                    const QString &message) {
        const LaterIndices::Seen *bad = indices.outOfRange(count);
        if (!bad)
            return;
        QString where = json::keyPath(entryPath(), nameOf(listKey)) +
                        QStringLiteral("[%1][%2]").arg(bad->face).arg(bad->member);
        if (bad->corner >= 0)
            where += QStringLiteral("[%1]").arg(bad->corner);
        fault(where, message.arg(bad->value).arg(count));
    }

    void finishEntry() {
        CheckedEntry &checked = m_entry.checked;
        if (!entryFaulted()) {
            const MemberKey missing = firstMissing(m_entry.seen, entryHeadOrder);
            if (missing != NoKey)
                fault(entryPath(), missingKey(missing));
        }
        if (!entryFaulted()) {
            checked.kind = has(KeyBones)  ? CheckedEntry::Kind::Figure
                           : has(KeyNode) ? CheckedEntry::Kind::StrandHair
                                          : CheckedEntry::Kind::Object;
            checkTogether(highResolutionOrder);
        }
        if (!entryFaulted())
            checkTogether(baseOrder);
        if (!entryFaulted())
            checkTogether(strandHairOrder);
        checked.highResolution = has(KeyLod);
        checked.hasBase = has(KeyVertices);
        checked.baseMissing = has(KeyDummy);
        const bool isFigure = checked.kind == CheckedEntry::Kind::Figure;
        const bool isStrandHair = checked.kind == CheckedEntry::Kind::StrandHair;
        if (!entryFaulted() && checked.highResolution) {
            checked.hdVertices = int(m_entry.hdCount);
            checked.hdUVs = int(m_entry.hdUVsListed);
            checked.hdFacets = int(m_entry.hdFacets);
            checkLater(m_entry.hdVertexIndices, m_entry.hdCount, KeyHdFaces,
                       QStringLiteral("index %1 is out of range; the entry has %2 hd vertices"));
        }
        if (!entryFaulted() && checked.highResolution)
            checkLater(m_entry.hdUVIndices, m_entry.hdUVsListed, KeyHdFaces,
                       QStringLiteral("index %1 is out of range; the entry has %2 hd UVs"));
        if (!entryFaulted() && checked.highResolution)
            checkLater(m_entry.hdGroups, m_entry.hdGroupsListed, KeyHdFaces,
                       QStringLiteral("material group %1 is out of range; the entry has %2 hd "
                                      "material groups"));
        if (!entryFaulted()) {
            if (checked.hasBase && checked.baseMissing)
                fault(entryPath(), QStringLiteral("both the base blocks and \"dummy\""));
            else if (isStrandHair && !checked.hasBase)
                fault(entryPath(), QStringLiteral("\"node\" without the base blocks"));
            else if (!checked.hasBase && !checked.baseMissing &&
                     (!isFigure || checked.highResolution))
                fault(entryPath(), QStringLiteral("neither the base blocks nor \"dummy\""));
        }
        if (!entryFaulted() && checked.hasBase) {
            checked.baseVertices = int(m_entry.baseCount);
            if (isStrandHair) {
                checked.baseFacets = int(m_entry.baseFacets);
                checkLater(m_entry.baseVertexIndices, m_entry.baseCount, KeyFaces,
                           QStringLiteral("index %1 is out of range; the entry has %2 vertices"));
            }
        }
        if (!entryFaulted() && isStrandHair)
            checkLater(
                m_entry.baseGroups, m_entry.baseGroupsListed, KeyFaces,
                QStringLiteral("material group %1 is out of range; the entry has %2 material "
                               "groups"));
        if (isFigure)
            checked.bones = int(m_entry.bones);

        // Held until the next entry or the end of the list says which check
        // counts.
        m_held = true;
        m_heldFault = m_entry.fault;
        m_heldEntry = checked;
        m_heldDummyFault = dummyFault();
        m_inEntry = false;
    }

    QString dummyFault() const {
        const QString where = entryPath();
        if (!m_entry.dummyKeyFault.isEmpty())
            return m_entry.dummyKeyFault;
        const MemberKey missing = firstMissing(m_entry.seen, dummyOrder);
        if (missing != NoKey)
            return where + QStringLiteral(": ") + missingKey(missing);
        if (!m_entry.nameIsDummy || !m_entry.countIsZero)
            return where + QStringLiteral(": the last entry is not the trailing dummy entry "
                                          "{\"%1\": \"%2\", \"%3\": %4}")
                               .arg(QString::fromUtf8(key::name),
                                    QString::fromUtf8(documentformat::trailingDummyName),
                                    QString::fromUtf8(key::numVerts))
                               .arg(documentformat::trailingDummyCount);
        return QString();
    }

    // --- faces ---

    Frame faceContainer(const Frame &face, bool isObject) {
        const rapidjson::Type type = isObject ? rapidjson::kObjectType : rapidjson::kArrayType;
        Frame child;
        child.isObject = isObject;
        child.hd = face.hd;
        const quint64 member = face.count;
        if (member >= faceMembers)
            return child;
        if (member == faceGroupMember)
            fault(here(), json::expected("an integer", type));
        else if (member > faceGroupMember)
            fault(here(), QStringLiteral("expected 0"));
        else if (isObject)
            fault(here(), json::expected("an array", type));
        else if (member == 0)
            child.role = Role::VertexIndices;
        else if (member == 1)
            child.role = Role::UVIndices;
        else {
            child.role = Role::Zeros;
            child.expected = faceCorners;
        }
        return child;
    }

    void faceMember(const Scalar &value) {
        Frame &face = m_frames.back();
        const quint64 member = face.count;
        if (member >= faceMembers)
            return;
        if (member < faceGroupMember)
            return fault(here(), json::expected("an array", value.type));
        if (member > faceGroupMember) {
            if (!value.isIntEqualTo(0))
                fault(here(), QStringLiteral("expected 0"));
            return;
        }
        if (!value.isInt)
            return fault(here(), json::expected("an integer", value.type));
        const quint64 faceIndex = m_frames[m_frames.size() - 2].count;
        const long long groups = face.hd ? m_entry.hdGroupsListed : m_entry.baseGroupsListed;
        if (groups >= 0) {
            if (value.intValue < 0 || value.intValue >= groups)
                fault(here(), QStringLiteral("material group %1 is out of range; the entry has %2 "
                                             "%3material groups")
                                  .arg(value.intValue)
                                  .arg(groups)
                                  .arg(face.hd ? QStringLiteral("hd ") : QString()));
        } else {
            (face.hd ? m_entry.hdGroups : m_entry.baseGroups).add(value.intValue, faceIndex, 4, -1);
        }
    }

    void faceIndex(const Frame &indices, const Scalar &value) {
        const quint64 corner = indices.count;
        if (corner >= faceCorners)
            return;
        if (!value.isInt)
            return fault(here(), json::expected("an integer", value.type));
        const int index = value.intValue;
        const bool hd = indices.hd;
        const quint64 faceIndex = m_frames[m_frames.size() - 3].count;
        if (indices.role == Role::VertexIndices) {
            // A triangle's fourth corner.
            if (corner == faceCorners - 1 && index == documentformat::noIndex)
                return;
            const long long count = hd ? m_entry.hdListed : m_entry.baseListed;
            if (count >= 0) {
                if (index < 0 || index >= count)
                    fault(here(), QStringLiteral("index %1 is out of range; the entry has %2 %3")
                                      .arg(index)
                                      .arg(count)
                                      .arg(hd ? QStringLiteral("hd vertices")
                                              : QStringLiteral("vertices")));
            } else {
                (hd ? m_entry.hdVertexIndices : m_entry.baseVertexIndices)
                    .add(index, faceIndex, 0, int(corner));
            }
            return;
        }
        if (!hd) {
            if (index < -1)
                fault(here(), QStringLiteral("expected -1 or more"));
            return;
        }
        if (index == -1)
            return;
        if (m_entry.hdUVsListed >= 0) {
            if (index < 0 || index >= m_entry.hdUVsListed)
                fault(here(), QStringLiteral("index %1 is out of range; the entry has %2 hd UVs")
                                  .arg(index)
                                  .arg(m_entry.hdUVsListed));
        } else {
            m_entry.hdUVIndices.add(index, faceIndex, 1, int(corner));
        }
    }

    // --- bones and the strand-hair node ---

    Frame boneContainer(const Frame &bone, bool isObject) {
        const rapidjson::Type type = isObject ? rapidjson::kObjectType : rapidjson::kArrayType;
        Frame child;
        child.isObject = isObject;
        switch (bone.key) {
        case KeyName:
        case KeyRotationOrder:
            fault(here(), json::expected("a string", type));
            break;
        case NoKey:
            break;
        default:
            if (isObject)
                fault(here(), json::expected("an array", type));
            else
                child = numbers(boneNumbers(bone.key));
            break;
        }
        return child;
    }

    static unsigned boneNumbers(MemberKey key) {
        for (const documentformat::BoneNumbers &member : documentformat::boneNumbers)
            if (std::strcmp(member.key, nameOf(key)) == 0)
                return unsigned(member.numbers);
        return 0;
    }

    void boneValue(const Scalar &value) {
        const MemberKey key = m_frames.back().key;
        if (key == NoKey)
            return;
        if (key == KeyName || key == KeyRotationOrder) {
            if (value.type != rapidjson::kStringType)
                fault(here(), json::expected("a string", value.type));
        } else {
            fault(here(), json::expected("an array", value.type));
        }
    }

    void finishBone(const Frame &bone) {
        const MemberKey missing = firstMissing(bone.seen, boneOrder);
        if (missing != NoKey)
            fault(container(), missingKey(missing));
    }

    void nodeValue(const Scalar &value) {
        const MemberKey key = m_frames.back().key;
        if (key == KeyName && value.type != rapidjson::kStringType)
            fault(here(), json::expected("a string", value.type));
        else if (key == KeyProperties)
            fault(here(), json::expected("an object", value.type));
    }

    void finishNode(const Frame &node) {
        const MemberKey missing = firstMissing(node.seen, nodeOrder);
        if (missing != NoKey)
            fault(container(), missingKey(missing));
    }

    DocumentCheck &m_check;
    ChunkStream &m_stream;
    qint64 m_keyCutFrom = -1; // the key being read, as cutFrom of a Scalar
    std::vector<Frame> m_frames;
    QString m_fault;
    bool m_inEntry = false;
    EntryState m_entry;
    // The last entry read, until it is known whether it was the last.
    bool m_held = false;
    CheckedEntry m_heldEntry;
    QString m_heldFault;
    QString m_heldDummyFault;
    // The current member of the properties being read, for a message.
    QString m_propertyName;
};

// Parses and checks the text of a source; a fault in the source comes
// first, then a fault of the JSON syntax, then one of the structure.
void checkSource(TextSource &source, DocumentCheck &check) {
    ChunkStream stream(source);
    Checker checker(check, stream);
    json::NestingLimit<Checker> limited(checker);
    rapidjson::Reader reader;
    const rapidjson::ParseResult parsed =
        reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNanAndInfFlag>(stream,
                                                                                      limited);
    source.drain();
    if (!source.fault().isEmpty())
        check.fault = source.fault();
    else if (parsed.IsError())
        check.fault =
            stream.placeOf(parsed.Offset()) + QStringLiteral(": ") +
            (limited.wasTooDeep() ? json::nestingTooDeep()
                                  : QString::fromUtf8(rapidjson::GetParseError_En(parsed.Code())));
    else
        check.fault = checker.fault();
}

DocumentCheck checkCompressed(QIODevice &device) {
    DocumentCheck check;
    GzipSource source(device);
    {
        SourceAhead ahead(source);
        checkSource(ahead, check);
    }
    check.compressedBytes = source.compressedBytes();
    check.textBytes = source.textBytes();
    return check;
}

} // namespace

DocumentCheck checkDocumentStream(QIODevice &text) {
    DocumentCheck check;
    DeviceSource source(text);
    checkSource(source, check);
    check.textBytes = source.textBytes();
    return check;
}

DocumentCheck checkDocumentText(const QByteArray &latin1) {
    DocumentCheck check;
    check.textBytes = latin1.size();
    TextInOneChunk source(latin1);
    checkSource(source, check);
    return check;
}

DocumentCheck checkDocumentBytes(const QByteArray &compressed) {
    QBuffer buffer;
    buffer.setData(compressed);
    buffer.open(QIODevice::ReadOnly);
    return checkCompressed(buffer);
}

DocumentCheck checkDocumentDevice(QIODevice &compressed) {
    return checkCompressed(compressed);
}

DocumentCheck checkDocumentFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        DocumentCheck check;
        check.fault = QStringLiteral("can't be read: %1").arg(file.errorString());
        return check;
    }
    return checkCompressed(file);
}
