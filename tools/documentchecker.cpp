#include "documentchecker.h"

#include "gunzip.h"
#include "json/jsonvalues.h"

#include <QFile>
#include <QSet>

#include <rapidjson/document.h>

#include <initializer_list>

namespace {

using json::expected;
using json::find;
using json::indexPath;
using json::keyPath;
using json::text;
using rapidjson::Value;

// Thrown inside the checker for the first fault found.
struct Fault {
    QString text;
};

[[noreturn]] void fault(const QString &where, const QString &what) {
    throw Fault{where.isEmpty() ? what : where + QStringLiteral(": ") + what};
}

void expectObject(const Value &value, const QString &where) {
    if (!value.IsObject())
        fault(where, expected("an object", value));
}

void expectArray(const Value &value, const QString &where) {
    if (!value.IsArray())
        fault(where, expected("an array", value));
}

// An object whose keys are all among the allowed ones, each given once.
void checkKeys(const Value &value, const QString &where, const QSet<QString> &allowed) {
    expectObject(value, where);
    QSet<QString> seen;
    for (auto m = value.MemberBegin(); m != value.MemberEnd(); ++m) {
        const QString key = text(m->name);
        if (!allowed.contains(key))
            fault(where, QStringLiteral("unexpected key \"%1\"").arg(key));
        if (seen.contains(key))
            fault(where, QStringLiteral("the key \"%1\" is given twice").arg(key));
        seen.insert(key);
    }
}

const Value &require(const Value &object, const QString &where, const char *key) {
    const Value *value = find(object, key);
    if (!value)
        fault(where, QStringLiteral("the key \"%1\" is missing").arg(QString::fromUtf8(key)));
    return *value;
}

QString readString(const Value &value, const QString &where) {
    if (!value.IsString())
        fault(where, expected("a string", value));
    return text(value);
}

int readInt(const Value &value, const QString &where) {
    if (!value.IsInt())
        fault(where, expected("an integer", value));
    return value.GetInt();
}

// A list of exactly count numbers; NaN and infinities are numbers too.
void checkNumbers(const Value &value, const QString &where, rapidjson::SizeType count) {
    expectArray(value, where);
    if (value.Size() != count)
        fault(where, QStringLiteral("expected %1 numbers, found %2").arg(count).arg(value.Size()));
    for (rapidjson::SizeType i = 0; i < count; ++i)
        if (!value[i].IsNumber())
            fault(indexPath(where, i), expected("a number", value[i]));
}

void checkZeros(const Value &value, const QString &where, rapidjson::SizeType count) {
    expectArray(value, where);
    if (value.Size() != count)
        fault(where,
              QStringLiteral("expected %1 zeros, found %2 values").arg(count).arg(value.Size()));
    for (rapidjson::SizeType i = 0; i < count; ++i)
        if (!value[i].IsInt() || value[i].GetInt() != 0)
            fault(indexPath(where, i), QStringLiteral("expected 0"));
}

// A vertex list whose length matches its count key; returns the length.
int checkVertices(const Value &entry, const QString &where, const char *countKey,
                  const char *listKey) {
    const QString countWhere = keyPath(where, countKey);
    const int count = readInt(require(entry, where, countKey), countWhere);
    const QString listWhere = keyPath(where, listKey);
    const Value &list = require(entry, where, listKey);
    expectArray(list, listWhere);
    for (rapidjson::SizeType i = 0; i < list.Size(); ++i)
        checkNumbers(list[i], indexPath(listWhere, i), 3);
    if (count != int(list.Size()))
        fault(countWhere, QStringLiteral("the count %1 doesn't match the %2 vertices listed")
                              .arg(count)
                              .arg(list.Size()));
    return count;
}

// A facet keeps its material group in 16 bits, so an entry names at most this many.
const rapidjson::SizeType maximumMaterialGroups = 0x10000;

int checkMaterialGroups(const Value &entry, const QString &where, const char *key) {
    const QString listWhere = keyPath(where, key);
    const Value &list = require(entry, where, key);
    expectArray(list, listWhere);
    if (list.Size() > maximumMaterialGroups)
        fault(listWhere, QStringLiteral("%1 material groups are more than a facet can refer to "
                                        "(%2)")
                             .arg(list.Size())
                             .arg(maximumMaterialGroups));
    for (rapidjson::SizeType i = 0; i < list.Size(); ++i)
        readString(list[i], indexPath(listWhere, i));
    return int(list.Size());
}

// An index that is within [0, count), or -1 where allowNone.
void checkIndex(const Value &value, const QString &where, int count, bool allowNone,
                const QString &things) {
    const int index = readInt(value, where);
    if (allowNone && index == -1)
        return;
    if (index < 0 || index >= count)
        fault(where, QStringLiteral("index %1 is out of range; the entry has %2 %3")
                         .arg(index)
                         .arg(count)
                         .arg(things));
}

// A faces list: [[vertices],[UVs],[0,0,0,0],[0,0,0,0],group,0,0] per facet.
// uvCount < 0: the entry has no UVs to check the UV indices against.
int checkFaces(const Value &entry, const QString &where, const char *key, int vertexCount,
               int uvCount, int groupCount, const QString &vertexThings) {
    const QString listWhere = keyPath(where, key);
    const Value &list = require(entry, where, key);
    expectArray(list, listWhere);
    for (rapidjson::SizeType f = 0; f < list.Size(); ++f) {
        const Value &face = list[f];
        const QString faceWhere = indexPath(listWhere, f);
        expectArray(face, faceWhere);
        if (face.Size() != 7)
            fault(faceWhere, QStringLiteral("expected 7 members, found %1").arg(face.Size()));
        const QString verticesWhere = indexPath(faceWhere, 0);
        expectArray(face[0], verticesWhere);
        if (face[0].Size() != 4)
            fault(verticesWhere,
                  QStringLiteral("expected 4 vertex indices, found %1").arg(face[0].Size()));
        for (rapidjson::SizeType c = 0; c < 4; ++c)
            checkIndex(face[0][c], indexPath(verticesWhere, c), vertexCount, c == 3, vertexThings);
        const QString uvsWhere = indexPath(faceWhere, 1);
        expectArray(face[1], uvsWhere);
        if (face[1].Size() != 4)
            fault(uvsWhere, QStringLiteral("expected 4 UV indices, found %1").arg(face[1].Size()));
        for (rapidjson::SizeType c = 0; c < 4; ++c) {
            if (uvCount >= 0) {
                checkIndex(face[1][c], indexPath(uvsWhere, c), uvCount, true,
                           QStringLiteral("hd UVs"));
            } else if (readInt(face[1][c], indexPath(uvsWhere, c)) < -1) {
                fault(indexPath(uvsWhere, c), QStringLiteral("expected -1 or more"));
            }
        }
        checkZeros(face[2], indexPath(faceWhere, 2), 4);
        checkZeros(face[3], indexPath(faceWhere, 3), 4);
        const QString groupWhere = indexPath(faceWhere, 4);
        const int group = readInt(face[4], groupWhere);
        if (group < 0 || group >= groupCount)
            fault(groupWhere, QStringLiteral("material group %1 is out of range; the entry has %2 "
                                             "%3material groups")
                                  .arg(group)
                                  .arg(groupCount)
                                  .arg(uvCount >= 0 ? QStringLiteral("hd ") : QString()));
        for (rapidjson::SizeType i = 5; i < 7; ++i)
            if (!face[i].IsInt() || face[i].GetInt() != 0)
                fault(indexPath(faceWhere, i), QStringLiteral("expected 0"));
    }
    return int(list.Size());
}

int checkBones(const Value &entry, const QString &where) {
    const QString listWhere = keyPath(where, "bones");
    const Value &list = require(entry, where, "bones");
    expectArray(list, listWhere);
    static const QSet<QString> members = {
        QStringLiteral("name"),      QStringLiteral("center_point"),
        QStringLiteral("end_point"), QStringLiteral("orientation"),
        QStringLiteral("origin"),    QStringLiteral("rotation_order"),
        QStringLiteral("ws_pos"),    QStringLiteral("ws_rot"),
        QStringLiteral("ws_scale"),  QStringLiteral("ws_transform")};
    for (rapidjson::SizeType b = 0; b < list.Size(); ++b) {
        const Value &bone = list[b];
        const QString boneWhere = indexPath(listWhere, b);
        checkKeys(bone, boneWhere, members);
        readString(require(bone, boneWhere, "name"), keyPath(boneWhere, "name"));
        const std::initializer_list<std::pair<const char *, rapidjson::SizeType>> numbers = {
            {"center_point", 3}, {"end_point", 3}, {"orientation", 4}, {"origin", 3},
            {"ws_pos", 3},       {"ws_rot", 4},    {"ws_scale", 12},   {"ws_transform", 12}};
        for (const auto &member : numbers)
            checkNumbers(require(bone, boneWhere, member.first), keyPath(boneWhere, member.first),
                         member.second);
        readString(require(bone, boneWhere, "rotation_order"),
                   keyPath(boneWhere, "rotation_order"));
    }
    return int(list.Size());
}

int checkPropertyWrapper(const Value &entry, const QString &where) {
    const QString nodeWhere = keyPath(where, "node");
    const Value &node = require(entry, where, "node");
    checkKeys(node, nodeWhere, {QStringLiteral("name"), QStringLiteral("properties")});
    readString(require(node, nodeWhere, "name"), keyPath(nodeWhere, "name"));
    const QString propertiesWhere = keyPath(nodeWhere, "properties");
    const Value &properties = require(node, nodeWhere, "properties");
    expectObject(properties, propertiesWhere);
    QSet<QString> seen;
    for (auto m = properties.MemberBegin(); m != properties.MemberEnd(); ++m) {
        const QString name = text(m->name);
        if (seen.contains(name))
            fault(propertiesWhere, QStringLiteral("the key \"%1\" is given twice").arg(name));
        seen.insert(name);
        if (!m->value.IsNumber())
            fault(propertiesWhere + QStringLiteral(".\"%1\"").arg(name),
                  expected("a number", m->value));
    }
    return int(properties.MemberCount());
}

const QSet<QString> entryKeys = {QStringLiteral("name"),
                                 QStringLiteral("center_point"),
                                 QStringLiteral("end_point"),
                                 QStringLiteral("lod"),
                                 QStringLiteral("subd level"),
                                 QStringLiteral("num hd verts"),
                                 QStringLiteral("hd vertices"),
                                 QStringLiteral("hd uvset"),
                                 QStringLiteral("hd uvs"),
                                 QStringLiteral("hd faces"),
                                 QStringLiteral("hd material groups"),
                                 QStringLiteral("node"),
                                 QStringLiteral("faces"),
                                 QStringLiteral("material groups"),
                                 QStringLiteral("num verts"),
                                 QStringLiteral("vertices"),
                                 QStringLiteral("dummy"),
                                 QStringLiteral("bones")};

// Keys that come all together or not at all.
void checkTogether(const Value &entry, const QString &where,
                   std::initializer_list<const char *> keys) {
    const char *present = nullptr;
    const char *absent = nullptr;
    for (const char *key : keys) {
        const char *&first = find(entry, key) ? present : absent;
        if (!first)
            first = key;
    }
    if (present && absent)
        fault(where, QStringLiteral("\"%1\" without \"%2\"")
                         .arg(QString::fromUtf8(present), QString::fromUtf8(absent)));
}

CheckedEntry checkEntry(const Value &entry, const QString &where) {
    checkKeys(entry, where, entryKeys);
    CheckedEntry checked;
    checked.name = readString(require(entry, where, "name"), keyPath(where, "name"));
    checkNumbers(require(entry, where, "center_point"), keyPath(where, "center_point"), 3);
    checkNumbers(require(entry, where, "end_point"), keyPath(where, "end_point"), 3);

    const bool isFigure = find(entry, "bones");
    const bool isStrandHair = find(entry, "node");
    checked.kind = isFigure       ? CheckedEntry::Kind::Figure
                   : isStrandHair ? CheckedEntry::Kind::StrandHair
                                  : CheckedEntry::Kind::Object;

    checkTogether(entry, where,
                  {"lod", "subd level", "num hd verts", "hd vertices", "hd uvset", "hd uvs",
                   "hd faces", "hd material groups"});
    checkTogether(entry, where, {"material groups", "num verts", "vertices"});
    checkTogether(entry, where, {"node", "faces"});
    checked.highResolution = find(entry, "lod");
    checked.hasBase = find(entry, "vertices");
    checked.baseMissing = find(entry, "dummy");

    if (checked.highResolution) {
        checked.lodLevel = readInt(*find(entry, "lod"), keyPath(where, "lod"));
        checked.subdLevel = readInt(*find(entry, "subd level"), keyPath(where, "subd level"));
        checked.hdVertices = checkVertices(entry, where, "num hd verts", "hd vertices");
        readString(*find(entry, "hd uvset"), keyPath(where, "hd uvset"));
        const QString uvsWhere = keyPath(where, "hd uvs");
        const Value &uvs = *find(entry, "hd uvs");
        expectArray(uvs, uvsWhere);
        for (rapidjson::SizeType i = 0; i < uvs.Size(); ++i)
            checkNumbers(uvs[i], indexPath(uvsWhere, i), 2);
        checked.hdUVs = int(uvs.Size());
        const int groups = checkMaterialGroups(entry, where, "hd material groups");
        checked.hdFacets = checkFaces(entry, where, "hd faces", checked.hdVertices, checked.hdUVs,
                                      groups, QStringLiteral("hd vertices"));
    }

    if (checked.hasBase && checked.baseMissing)
        fault(where, QStringLiteral("both the base blocks and \"dummy\""));
    if (checked.baseMissing) {
        const Value &dummy = *find(entry, "dummy");
        if (!dummy.IsInt() || dummy.GetInt() != 0)
            fault(keyPath(where, "dummy"), QStringLiteral("expected 0"));
    }
    if (isStrandHair && !checked.hasBase)
        fault(where, QStringLiteral("\"node\" without the base blocks"));
    if (!checked.hasBase && !checked.baseMissing && (!isFigure || checked.highResolution))
        fault(where, QStringLiteral("neither the base blocks nor \"dummy\""));

    if (checked.hasBase) {
        checked.baseVertices = checkVertices(entry, where, "num verts", "vertices");
        const int groups = checkMaterialGroups(entry, where, "material groups");
        if (isStrandHair) {
            checked.properties = checkPropertyWrapper(entry, where);
            checked.baseFacets = checkFaces(entry, where, "faces", checked.baseVertices, -1, groups,
                                            QStringLiteral("vertices"));
        }
    }
    if (isFigure)
        checked.bones = checkBones(entry, where);
    return checked;
}

void checkTrailingDummy(const Value &entry, const QString &where) {
    checkKeys(entry, where, {QStringLiteral("name"), QStringLiteral("num verts")});
    const Value &name = require(entry, where, "name");
    const Value &count = require(entry, where, "num verts");
    if (!name.IsString() || text(name) != QLatin1String("dummy") || !count.IsInt() ||
        count.GetInt() != 0)
        fault(where, QStringLiteral("the last entry is not the trailing dummy entry "
                                    "{\"name\": \"dummy\", \"num verts\": 0}"));
}

void checkDocument(const rapidjson::Document &document, DocumentCheck &check) {
    checkKeys(
        document, QStringLiteral("the top level"),
        {QStringLiteral("application"), QStringLiteral("version"), QStringLiteral("figures")});
    const Value &application = require(document, QStringLiteral("the top level"), "application");
    if (!application.IsString() || text(application) != QLatin1String("export_highdef_to_blender"))
        fault(QStringLiteral("application"),
              QStringLiteral("expected \"export_highdef_to_blender\""));
    const Value &version = require(document, QStringLiteral("the top level"), "version");
    if (!version.IsNumber() || version.GetDouble() != 0.8)
        fault(QStringLiteral("version"), QStringLiteral("expected 0.8"));
    const Value &figures = require(document, QStringLiteral("the top level"), "figures");
    const QString figuresWhere = QStringLiteral("figures");
    expectArray(figures, figuresWhere);
    if (figures.Empty())
        fault(figuresWhere, QStringLiteral("the trailing dummy entry is missing"));
    const rapidjson::SizeType last = figures.Size() - 1;
    for (rapidjson::SizeType i = 0; i < last; ++i)
        check.entries.append(checkEntry(figures[i], indexPath(figuresWhere, i)));
    checkTrailingDummy(figures[last], indexPath(figuresWhere, last));
}

// The gzip stream's content; throws Fault for a stream that is damaged, cut
// short or followed by other bytes.
QByteArray readCompressed(const QByteArray &compressed) {
    const GunzipResult read = gunzipStream(compressed);
    switch (read.status) {
    case GunzipResult::Status::Complete:
        break;
    case GunzipResult::Status::Empty:
        fault(QString(), QStringLiteral("the file is empty"));
    case GunzipResult::Status::CannotStart:
        fault(QString(), QStringLiteral("zlib can't start"));
    case GunzipResult::Status::Damaged:
        fault(QString(), QStringLiteral("not a sound gzip stream: %1").arg(read.zlibMessage));
    case GunzipResult::Status::CutShort:
        fault(QString(), QStringLiteral("the compressed stream ends early, after %1 bytes of text")
                             .arg(read.text.size()));
    case GunzipResult::Status::TrailingBytes:
        fault(QString(), QStringLiteral("%1 bytes follow the end of the compressed stream")
                             .arg(read.trailingBytes));
    }
    return read.text;
}

} // namespace

DocumentCheck checkDocumentText(const QByteArray &latin1) {
    DocumentCheck check;
    check.textBytes = latin1.size();
    // The document is Latin-1; the JSON reader wants UTF-8.
    const QByteArray utf8 = QString::fromLatin1(latin1).toUtf8();
    rapidjson::Document document;
    const json::ParseError error = json::parse<rapidjson::kParseNanAndInfFlag>(document, utf8);
    try {
        if (error.failed())
            fault(error.place, error.what);
        checkDocument(document, check);
    } catch (const Fault &found) {
        check.fault = found.text;
    }
    return check;
}

DocumentCheck checkDocumentBytes(const QByteArray &compressed) {
    QByteArray text;
    try {
        text = readCompressed(compressed);
    } catch (const Fault &found) {
        DocumentCheck check;
        check.compressedBytes = compressed.size();
        check.fault = found.text;
        return check;
    }
    DocumentCheck check = checkDocumentText(text);
    check.compressedBytes = compressed.size();
    return check;
}

DocumentCheck checkDocumentFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        DocumentCheck check;
        check.fault = QStringLiteral("can't be read: %1").arg(file.errorString());
        return check;
    }
    return checkDocumentBytes(file.readAll());
}

QString describeEntry(const CheckedEntry &entry) {
    QStringList parts;
    switch (entry.kind) {
    case CheckedEntry::Kind::Figure:
        parts << QStringLiteral("figure");
        break;
    case CheckedEntry::Kind::StrandHair:
        parts << QStringLiteral("strand hair");
        break;
    case CheckedEntry::Kind::Object:
        parts << QStringLiteral("object");
        break;
    }
    if (entry.highResolution)
        parts << QStringLiteral("high resolution (lod %1, subd level %2)")
                     .arg(entry.lodLevel)
                     .arg(entry.subdLevel);
    else if (entry.hasBase || entry.baseMissing)
        parts << QStringLiteral("base resolution");
    else
        parts << QStringLiteral("no geometry");
    if (entry.highResolution)
        parts << QStringLiteral("hd %1 vertices, %2 facets, %3 UVs")
                     .arg(entry.hdVertices)
                     .arg(entry.hdFacets)
                     .arg(entry.hdUVs);
    if (entry.hasBase) {
        QString base = QStringLiteral("base %1 vertices").arg(entry.baseVertices);
        if (entry.kind == CheckedEntry::Kind::StrandHair)
            base += QStringLiteral(", %1 facets").arg(entry.baseFacets);
        parts << base;
    } else if (entry.baseMissing) {
        parts << QStringLiteral("base geometry missing");
    }
    if (entry.kind == CheckedEntry::Kind::Figure)
        parts << QStringLiteral("%1 bones").arg(entry.bones);
    if (entry.kind == CheckedEntry::Kind::StrandHair)
        parts << QStringLiteral("%1 properties").arg(entry.properties);
    return QStringLiteral("%1: %2").arg(json::quoted(entry.name), parts.join(QStringLiteral("; ")));
}
