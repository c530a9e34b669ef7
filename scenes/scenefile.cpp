/*
 * Turns the JSON text of a scene into a SceneDescription and, through the open functions, hands
 * that description to buildScene. The text is parsed into a rapidjson document, which a reader
 * walks from the top down: scene, nodes, objects, meshes and faces. Places are passed along as
 * lightweight paths, and a fault becomes a SceneFileError that names the source and the place.
 * Order matters inside the walk: a node's kind settles which keys it may have, an object's
 * resolution is read before its mesh is checked for subdivision, and a mesh's vertices, UVs and
 * groups come before the faces that index them.
 */
#include "scenefile.h"

#include "dzapp.h"
#include "dzobject.h"
#include "dzscene.h"
#include "meshlimits.h"
#include "objmesh.h"
#include "scenebuilder.h"
#include "shortestnumber.h"
#include "subdivision.h"
#include "json/jsonvalues.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

// A message's text for an exception, in UTF-8, NUL bytes and all.
std::string utf8(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    // The length is passed along because a std::string made from the bare pointer would end at the
    // first NUL byte.
    return std::string(bytes.constData(), size_t(bytes.size()));
}

using json::describe;
using json::expected;
using json::find;
using json::text;
using rapidjson::Value;

// Where a value is in the file: a path of keys and indices that becomes text
// only for a message, so reading a large mesh builds no text per element. A
// path refers to its parent, which outlives it on the reader's stack.
class Where {
public:
    // Left implicit on purpose of use: callers pass a plain QString, such as "filename" or a parse
    // error's place, wherever a Where is expected.
    Where(const QString &text) : m_text(text) {} // the top of a path, as it reads
    Where(const Where &parent, const char *key) : m_parent(&parent), m_key(key) {}
    Where(const Where &parent, rapidjson::SizeType index) : m_parent(&parent), m_index(index) {}

    // Recurses up to the top of the path, then adds one key or index per level on the way back.
    // For a node's mesh the chain is "nodes", an index, "object", "mesh".
    QString text() const {
        if (!m_parent)
            return m_text;
        return m_key ? json::keyPath(m_parent->text(), m_key)
                     : json::indexPath(m_parent->text(), m_index);
    }

private:
    // Not owned. A path made as a temporary argument lives until the call it is passed to returns,
    // which is long enough; a Where stored beyond its parent's scope would dangle.
    const Where *m_parent = nullptr;
    // Only the pointer is kept, so the characters must outlive the path: string literals, or a
    // member name held by the parsed document. Null marks a step by index.
    const char *m_key = nullptr;
    // Meaningful only when there is a parent and m_key is null.
    rapidjson::SizeType m_index = 0;
    QString m_text;
};

// Adds a step without building text, unlike json::keyPath, which text() calls to make the string.
Where keyPath(const Where &where, const char *key) {
    return Where(where, key);
}

// The counterpart for array elements. It is called once per vertex, UV and face, so it must stay
// as cheap as storing a pointer and a number.
Where indexPath(const Where &where, rapidjson::SizeType index) {
    return Where(where, index);
}

using Keys = std::initializer_list<const char *>;

// Walks one parsed document and fills m_scene. The read functions return finished values or throw
// through fail, so their callers need no error checks. Use a reader for one text: call read once,
// then takeScene, which moves the result out.
class SceneReader {
public:
    SceneReader(const QString &sourceName, const QString &baseDir)
        : m_sourceName(sourceName), m_baseDir(baseDir) {}

    // The path's text is built here, once something is wrong. Since this never returns, code after
    // a failed check may rely on what was checked, as readFace does when it dereferences
    // "vertices" after testing for null.
    [[noreturn]] void fail(const Where &where, const QString &what) const {
        failFile(QStringLiteral("%1: %2").arg(where.text(), what));
    }

    // A fault of the file as a whole.
    [[noreturn]] void failFile(const QString &what) const {
        // The source name leads the message, so a message reads as source, place, problem, or
        // source and problem for a fault without a place.
        throw SceneFileError(utf8(QStringLiteral("%1: %2").arg(m_sourceName, what)));
    }

    // Checks the encoding, parses, then reads the three top-level keys. Nodes are appended to
    // m_scene, so a second call would add to the first scene instead of replacing it.
    void read(const QByteArray &bytes) {
        const QString encodingProblem = json::notUtf8Problem(bytes);
        if (!encodingProblem.isEmpty())
            failFile(encodingProblem);
        // The document lives only during this call. What goes into m_scene is copied into Qt
        // strings, numbers and vectors, so the description holds no pointer into the JSON.
        rapidjson::Document document;
        const json::ParseError error =
            json::parse<rapidjson::kParseValidateEncodingFlag>(document, bytes);
        if (error.failed())
            fail(error.place, error.what);
        const QString top = QStringLiteral("the top level");
        // This also rejects a top level that isn't an object. None of the three keys is required:
        // {} gives a scene with no nodes and null strings.
        checkKeys(document, top, {"filename", "documentationPath", "nodes"});
        if (const Value *filename = find(document, "filename"))
            m_scene.filename = readString(*filename, QStringLiteral("filename"));
        if (const Value *path = find(document, "documentationPath"))
            m_scene.documentationPath = readString(*path, QStringLiteral("documentationPath"));
        if (const Value *nodes = find(document, "nodes")) {
            const Where where(QStringLiteral("nodes"));
            // Must come before Size() and indexing, which rapidjson allows on arrays only.
            expectArray(*nodes, where);
            for (rapidjson::SizeType i = 0; i < nodes->Size(); ++i)
                m_scene.nodes.push_back(readNode((*nodes)[i], indexPath(where, i)));
        }
    }

    // What was read, checked whole: the scene to build.
    SceneDescription takeScene() { return std::move(m_scene); }

private:
    // Members and their types.

    void expectObject(const Value &value, const Where &where) const {
        if (!value.IsObject())
            fail(where, expected("an object", value));
    }

    void expectArray(const Value &value, const Where &where) const {
        if (!value.IsArray())
            fail(where, expected("an array", value));
    }

    // An object whose keys are all among the allowed ones, each given once.
    void checkKeys(const Value &value, const Where &where, Keys allowed,
                   Keys figureOnly = {}) const {
        // Walking the members is valid only for an object, so this comes first. It also means that
        // a caller may use find on the value once checkKeys has returned.
        expectObject(value, where);
        for (auto m = value.MemberBegin(); m != value.MemberEnd(); ++m) {
            // The names are ASCII, so comparing the key's UTF-8 bytes is
            // comparing its text; the text is made for a message only.
            const Value &key = m->name;
            // Compares lengths before bytes, so a key with an escaped NUL after "name" doesn't
            // pass for "name", as it would with a plain C string comparison.
            auto isKey = [&key](const char *name) {
                const std::size_t length = std::strlen(name);
                return key.GetStringLength() == length &&
                       std::memcmp(key.GetString(), name, length) == 0;
            };
            // The figureOnly keys are not allowed either; they only select a clearer message. For
            // a plain node, "bones" is reported as being for figures only, while "bone" is an
            // unknown key.
            if (std::none_of(allowed.begin(), allowed.end(), isKey)) {
                if (std::any_of(figureOnly.begin(), figureOnly.end(), isKey))
                    fail(where, QStringLiteral("\"%1\" is for figures only").arg(text(key)));
                fail(where, QStringLiteral("unknown key \"%1\"").arg(text(key)));
            }
            // Without this a repeated key would leave one of its values silently unused. Comparing
            // with the earlier members stays cheap even for huge input: those have already passed
            // as allowed and distinct, so there are no more of them than allowed keys.
            for (auto earlier = value.MemberBegin(); earlier != m; ++earlier)
                if (earlier->name == key)
                    fail(where, QStringLiteral("the key \"%1\" is given twice").arg(text(key)));
        }
    }

    QString readString(const Value &value, const Where &where) const {
        if (!value.IsString())
            fail(where, expected("a string", value));
        return text(value);
    }

    bool readBool(const Value &value, const Where &where) const {
        if (!value.IsBool())
            fail(where, expected("true or false", value));
        return value.GetBool();
    }

    // Accepts what rapidjson holds as a 32-bit integer. 3 passes; 3.0 is a double and 5000000000
    // is too large, so both fail with the 32-bit message, while a string or null gets the plainer
    // "an integer" message.
    int readInt(const Value &value, const Where &where) const {
        if (!value.IsInt())
            fail(where,
                 value.IsNumber()
                     ? QStringLiteral("expected a 32-bit integer, found %1").arg(numberText(value))
                     : expected("an integer", value));
        return value.GetInt();
    }

    // A number near the way it was written: 1.0 stays 1.0, 5000000000 stays whole.
    static QString numberText(const Value &value) {
        // Integers are printed from their integer form, because a double can't hold every 64-bit
        // value exactly.
        if (value.IsInt64())
            return QString::number(value.GetInt64());
        // Reached for whole numbers above the signed 64-bit maximum, such as 9223372036854775808.
        if (value.IsUint64())
            return QString::number(value.GetUint64());
        QString text = shortestNumberText(value.GetDouble());
        // Text without a point or exponent would look like an integer, and "expected a 32-bit
        // integer, found 1" would puzzle the reader. Adding ".0" shows why the number was refused.
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
            text += QStringLiteral(".0");
        return text;
    }

    // An index into a list of count things, named for the message.
    int readIndex(const Value &value, const Where &where, int count, const QString &things) const {
        const int index = readInt(value, where);
        // Indices count from 0: with 8 vertices, 0 to 7 pass, and 8 or -1 fails. With a count of 0
        // every index fails.
        if (index < 0 || index >= count)
            fail(where, QStringLiteral("index %1 is out of range; the mesh has %2 %3")
                            .arg(index)
                            .arg(count)
                            .arg(things));
        return index;
    }

    // Integers count as numbers too, so 1 and 1.0 give the same double.
    double readNumber(const Value &value, const Where &where) const {
        if (!value.IsNumber())
            fail(where, expected("a number", value));
        return value.GetDouble();
    }

    // A number the host keeps in single precision.
    float readFloat(const Value &value, const Where &where) const {
        const double number = readNumber(value, where);
        const float single = float(number);
        // JSON has no infinity, so an infinite result means that the number was too large for a
        // float: 1e39 fails here. A number too small for a float, such as 1e-50, becomes 0 and
        // passes.
        if (std::isinf(single))
            fail(where, floatRangeProblem(number));
        return single;
    }

    // An array of exactly count single-precision numbers (a fixed array:
    // a mesh has one per vertex and UV).
    template <std::size_t count>
    std::array<float, count> readFloats(const Value &value, const Where &where) const {
        // The count is checked before the loop, so value[i] stays within the array and every
        // element of numbers gets set.
        expectCount(value, where, rapidjson::SizeType(count));
        std::array<float, count> numbers;
        for (rapidjson::SizeType i = 0; i < count; ++i)
            numbers[i] = readFloat(value[i], indexPath(where, i));
        return numbers;
    }

    // Checks that the value is an array before asking for its size. A longer array fails just like
    // a shorter one; extra numbers are not ignored.
    void expectCount(const Value &value, const Where &where, rapidjson::SizeType count) const {
        expectArray(value, where);
        if (value.Size() != count)
            fail(where,
                 QStringLiteral("expected %1 numbers, found %2").arg(count).arg(value.Size()));
    }

    // An array of exactly count numbers.
    std::vector<double> readNumbers(const Value &value, const Where &where,
                                    rapidjson::SizeType count) const {
        expectCount(value, where, count);
        std::vector<double> numbers;
        for (rapidjson::SizeType i = 0; i < count; ++i)
            numbers.push_back(readNumber(value[i], indexPath(where, i)));
        return numbers;
    }

    DzVec3 readVec3(const Value &value, const Where &where) const {
        const std::array<float, 3> n = readFloats<3>(value, where);
        return DzVec3{n[0], n[1], n[2]};
    }

    // The four numbers go into DzQuat in the order written and stay doubles, without the
    // single-precision check that vectors and matrices get. They are not normalized here.
    DzQuat readQuat(const Value &value, const Where &where) const {
        const std::vector<double> n = readNumbers(value, where, 4);
        return DzQuat{n[0], n[1], n[2], n[3]};
    }

    // Takes 15 numbers, row by row, as five rows of three. The number at row r and column c is
    // element r * 3 + c, so row 2, column 1 comes from element 7.
    DzMatrix3 readMatrix(const Value &value, const Where &where) const {
        const std::array<float, 15> n = readFloats<15>(value, where);
        float rows[5][3];
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 3; ++c)
                rows[r][c] = n[size_t(r * 3 + c)];
        return DzMatrix3(rows);
    }

    // Nodes and bones.

    // The placement keys that nodes and bones share.
    PlacementDescription readPlacement(const Value &value, const Where &where) const {
        // The optional fields stay empty for keys that are not given, which keeps "not given"
        // distinct from a given zero vector. The value must already be known to be an object,
        // since find looks up its members; readNode and readBone see to that first.
        PlacementDescription placement;
        if (const Value *v = find(value, "label"))
            placement.label = readString(*v, keyPath(where, "label"));
        if (const Value *v = find(value, "centerPoint"))
            placement.centerPoint = readVec3(*v, keyPath(where, "centerPoint"));
        if (const Value *v = find(value, "endPoint"))
            placement.endPoint = readVec3(*v, keyPath(where, "endPoint"));
        if (const Value *v = find(value, "orientation"))
            placement.orientation = readQuat(*v, keyPath(where, "orientation"));
        if (const Value *v = find(value, "rotationOrder"))
            placement.rotationOrder = readString(*v, keyPath(where, "rotationOrder"));
        if (const Value *v = find(value, "wsPos"))
            placement.wsPos = readVec3(*v, keyPath(where, "wsPos"));
        if (const Value *v = find(value, "wsRot"))
            placement.wsRot = readQuat(*v, keyPath(where, "wsRot"));
        if (const Value *v = find(value, "wsScale"))
            placement.wsScale = readMatrix(*v, keyPath(where, "wsScale"));
        if (const Value *v = find(value, "wsTransform"))
            placement.wsTransform = readMatrix(*v, keyPath(where, "wsTransform"));
        return placement;
    }

    // The one required key of nodes, bones and listed properties. Only its presence and type are
    // checked: an empty name passes, and so do two nodes with the same name.
    QString readName(const Value &value, const Where &where) const {
        const Value *name = find(value, "name");
        if (!name)
            fail(where, QStringLiteral("the key \"name\" is missing"));
        return readString(*name, keyPath(where, "name"));
    }

    NodeDescription readNode(const Value &value, const Where &where) const {
        // checkKeys would test this too, but the kind has to be looked up before it can run, and
        // find needs an object.
        expectObject(value, where);
        QString kind = QStringLiteral("node");
        if (const Value *v = find(value, "kind"))
            kind = readString(*v, keyPath(where, "kind"));
        // The kind is settled before the keys are checked, because it decides whether "bones" and
        // "skeleton" are allowed. A misspelled kind is thus reported as such, not as a wrong key
        // further on.
        const bool isFigure = kind == QLatin1String("figure");
        if (!isFigure && kind != QLatin1String("node") && kind != QLatin1String("strandHair") &&
            kind != QLatin1String("geometryShell"))
            fail(keyPath(where, "kind"),
                 QStringLiteral("unknown kind \"%1\"; the kinds are \"node\", \"figure\", "
                                "\"strandHair\" and \"geometryShell\"")
                     .arg(kind));
        if (isFigure)
            checkKeys(value, where,
                      {"kind", "name", "label", "centerPoint", "endPoint", "orientation",
                       "rotationOrder", "wsPos", "wsRot", "wsScale", "wsTransform", "object",
                       "properties", "bones", "skeleton"});
        else
            checkKeys(value, where,
                      {"kind", "name", "label", "centerPoint", "endPoint", "orientation",
                       "rotationOrder", "wsPos", "wsRot", "wsScale", "wsTransform", "object",
                       "properties"},
                      {"bones", "skeleton"});
        NodeDescription node;
        // Read before "object", since readObject takes the node's name as the object's name.
        node.name = readName(value, where);
        if (isFigure)
            node.kind = NodeDescription::Kind::Figure;
        else if (kind == QLatin1String("strandHair"))
            node.kind = NodeDescription::Kind::StrandHair;
        else if (kind == QLatin1String("geometryShell"))
            node.kind = NodeDescription::Kind::GeometryShell;

        node.placement = readPlacement(value, where);
        if (const Value *v = find(value, "properties"))
            node.properties = readProperties(*v, keyPath(where, "properties"));
        // The object must be an object when the key is there: null is refused here, unlike for
        // "resolution", "mesh" and "hdMesh" inside it.
        if (const Value *v = find(value, "object"))
            node.object = readObject(*v, keyPath(where, "object"), node.name);
        if (isFigure) {
            if (const Value *bones = find(value, "bones")) {
                const Where bonesWhere = keyPath(where, "bones");
                expectArray(*bones, bonesWhere);
                for (rapidjson::SizeType i = 0; i < bones->Size(); ++i)
                    node.bones.push_back(readBone((*bones)[i], indexPath(bonesWhere, i)));
            }
            // Without the key the description's default of true stands, so a figure lacks a
            // skeleton only when the file says false.
            if (const Value *v = find(value, "skeleton"))
                node.skeleton = readBool(*v, keyPath(where, "skeleton"));
        }
        return node;
    }

    // Bones are a flat list: a bone takes a name and a placement but no properties, object or
    // bones of its own.
    BoneDescription readBone(const Value &value, const Where &where) const {
        checkKeys(value, where,
                  {"name", "label", "centerPoint", "endPoint", "orientation", "rotationOrder",
                   "wsPos", "wsRot", "wsScale", "wsTransform"});
        BoneDescription bone;
        bone.name = readName(value, where);
        bone.placement = readPlacement(value, where);
        return bone;
    }

    // Properties.

    std::vector<PropertyDescription> readProperties(const Value &value, const Where &where) const {
        expectArray(value, where);
        std::vector<PropertyDescription> properties;
        // The empty key name tells readProperty to require a "name" in each entry.
        for (rapidjson::SizeType i = 0; i < value.Size(); ++i)
            properties.push_back(readProperty(value[i], indexPath(where, i), QString()));
        return properties;
    }

    // A property; under "resolution" its key names it (keyName), elsewhere
    // its "name" does.
    PropertyDescription readProperty(const Value &value, const Where &where,
                                     const QString &keyName) const {
        // With a key name given, "name" inside the property is an unknown key, so a property can't
        // carry two names that disagree.
        if (keyName.isEmpty())
            checkKeys(value, where, {"name", "label", "type", "value", "locked", "visible"});
        else
            checkKeys(value, where, {"label", "type", "value", "locked", "visible"});
        PropertyDescription property;
        property.name = keyName.isEmpty() ? readName(value, where) : keyName;
        // The type is settled before the value is read, whatever their order in the file, because
        // it selects how the value is checked. With no "type", a value of 1.5 fails as not being
        // an integer.
        QString type = QStringLiteral("int");
        if (const Value *v = find(value, "type"))
            type = readString(*v, keyPath(where, "type"));
        if (const Value *v = find(value, "locked"))
            property.locked = readBool(*v, keyPath(where, "locked"));
        if (const Value *v = find(value, "visible"))
            property.visible = readBool(*v, keyPath(where, "visible"));
        // The value is optional; without it the property keeps 0 or a null string, depending on
        // its type.
        const Value *v = find(value, "value");
        const Where valueWhere = keyPath(where, "value");

        if (type == QLatin1String("int")) {
            property.type = PropertyDescription::Type::Int;
            if (v)
                property.intValue = readInt(*v, valueWhere);
        } else if (type == QLatin1String("float")) {
            property.type = PropertyDescription::Type::Float;
            // The float result is dropped; the call is there for its checks. Storing the double
            // keeps 0.1 as the nearest double, not the coarser float, while 1e39 is still refused.
            if (v) {
                // Checked against single precision, kept as written.
                readFloat(*v, valueWhere);
                property.floatValue = v->GetDouble();
            }
        } else if (type == QLatin1String("string")) {
            property.type = PropertyDescription::Type::String;
            if (v)
                property.stringValue = readString(*v, valueWhere);
        } else
            fail(keyPath(where, "type"),
                 QStringLiteral("unknown type \"%1\"; the types are \"int\", \"float\" and "
                                "\"string\"")
                     .arg(type));
        if (const Value *label = find(value, "label"))
            property.label = readString(*label, keyPath(where, "label"));
        return property;
    }

    // Objects and meshes.

    // An object: its keys, values and limits are checked here, and the host
    // object is built from the description once the whole file is read.
    ObjectDescription readObject(const Value &value, const Where &where,
                                 const QString &nodeName) const {
        checkKeys(value, where, {"resolution", "mesh", "hdMesh", "modifiers"});
        // The order of the steps below matters: the resolution goes into this description first,
        // because subdivisionLevel and cachesHighResolution read it from there when the mesh is
        // checked.
        ObjectDescription object;
        object.name = nodeName;

        // A null resolution means the same as none: object.resolution stays empty. An empty object
        // {} is different: it gives a resolution element without properties.
        if (const Value *resolution = find(value, "resolution");
            resolution && !resolution->IsNull()) {
            const Where resolutionWhere = keyPath(where, "resolution");
            checkKeys(*resolution, resolutionWhere, {"lodlevel", "SubDIALevel"});
            // The high resolution is read at the lodlevel and SubDIALevel the
            // element gives; with only one of them it would be read wrong.
            const bool hasLodLevel = find(*resolution, "lodlevel");
            const bool hasSubdLevel = find(*resolution, "SubDIALevel");
            // Both given or both absent passes. With {"lodlevel": ...} alone the message reads
            // "lodlevel" without "SubDIALevel"; with the other one alone the two names swap.
            if (hasLodLevel != hasSubdLevel)
                fail(resolutionWhere, QStringLiteral("\"%1\" without \"%2\"; give both or neither")
                                          .arg(hasLodLevel ? QStringLiteral("lodlevel")
                                                           : QStringLiteral("SubDIALevel"),
                                               hasLodLevel ? QStringLiteral("SubDIALevel")
                                                           : QStringLiteral("lodlevel")));
            ElementDescription element;
            element.label = QStringLiteral("Resolution");
            // The properties keep the file's order. checkKeys has limited the member names to the
            // two ASCII keys, so GetString() is a complete name, and it stays valid while the
            // document lives.
            for (auto m = resolution->MemberBegin(); m != resolution->MemberEnd(); ++m)
                element.properties.push_back(readProperty(
                    m->value, keyPath(resolutionWhere, m->name.GetString()), text(m->name)));
            object.resolution = std::move(element);
        }

        if (const Value *modifiers = find(value, "modifiers")) {
            const Where modifiersWhere = keyPath(where, "modifiers");
            expectArray(*modifiers, modifiersWhere);
            for (rapidjson::SizeType i = 0; i < modifiers->Size(); ++i) {
                const Value &entry = (*modifiers)[i];
                const Where entryWhere = indexPath(modifiersWhere, i);
                checkKeys(entry, entryWhere, {"label", "properties"});
                ElementDescription modifier;
                if (const Value *v = find(entry, "label"))
                    modifier.label = readString(*v, keyPath(entryWhere, "label"));
                if (const Value *v = find(entry, "properties"))
                    modifier.properties = readProperties(*v, keyPath(entryWhere, "properties"));
                object.modifiers.push_back(std::move(modifier));
            }
        }

        // Made outside the if because a subdivision problem below is also reported at the mesh,
        // which is the input that causes it.
        const Where meshWhere = keyPath(where, "mesh");
        if (const Value *mesh = find(value, "mesh"))
            object.mesh = readMeshValue(*mesh, meshWhere);
        // The presence of the key decides, not its content. With "hdMesh": null the object gets
        // neither a high-resolution mesh nor a subdivider, so null is the way to turn subdivision
        // off.
        if (const Value *high = find(value, "hdMesh")) {
            object.hdMesh = readMeshValue(*high, keyPath(where, "hdMesh"));
        } else {
            // The host subdivides only an object it shows at high resolution,
            // and only at a level above 0: nothing else can fail or be too big.
            const int level = subdivisionLevel(object);
            // With lodlevel 1 and SubDIALevel 2 the mesh is checked; with lodlevel 0 or
            // SubDIALevel 0 it isn't. The size check runs only when the mesh itself has no
            // problem, and the first problem found is the one reported.
            if (object.mesh && cachesHighResolution(object) && level > 0) {
                QString problem = subdivisionProblem(*object.mesh);
                if (problem.isEmpty())
                    problem = subdivisionSizeProblem(*object.mesh, level);
                if (!problem.isEmpty())
                    fail(meshWhere, problem);
            }
            // Only the function is stored; nothing is subdivided while reading. It is set even
            // when there is no mesh or the level is 0.
            object.subdivide = subdivideMesh;
        }
        return object;
    }

    // null, an OBJ file's path, or an inline mesh.
    std::optional<MeshData> readMeshValue(const Value &value, const Where &where) const {
        if (value.IsNull())
            return std::nullopt;
        if (value.IsString()) {
            // An empty path would name the scene's own folder.
            if (value.GetStringLength() == 0)
                fail(where, QStringLiteral("the OBJ file's path is empty"));
            // filePath joins a relative path to the base folder and returns an absolute one
            // unchanged, so the result doesn't depend on the process's working directory when the
            // base folder is absolute.
            const QString path = QDir(m_baseDir).filePath(text(value));
            try {
                // A runtime_error from the OBJ reader is rethrown as a scene file error, which
                // adds the scene's name, the place of the key and the path as the scene wrote it.
                return readObjMesh(path);
            } catch (const std::runtime_error &e) {
                fail(where, QStringLiteral("%1: %2").arg(text(value), QString::fromUtf8(e.what())));
            }
        }
        if (!value.IsObject())
            fail(where, QStringLiteral("expected a mesh, an OBJ file's path or null, found %1")
                            .arg(describe(value)));
        return readMesh(value, where);
    }

    MeshData readMesh(const Value &value, const Where &where) const {
        // A mesh without a "type", or with "facet", keeps the type that a new MeshData has; only
        // "vertex" changes it.
        MeshData mesh;
        if (const Value *v = find(value, "type")) {
            const QString type = readString(*v, keyPath(where, "type"));
            if (type == QLatin1String("vertex"))
                mesh.type = MeshType::Vertex;
            else if (type != QLatin1String("facet"))
                fail(keyPath(where, "type"),
                     QStringLiteral("unknown mesh type \"%1\"; the types are \"facet\" and "
                                    "\"vertex\"")
                         .arg(type));
        }
        // A vertex mesh is points only. "faces", "uvs", "uvSet" and "materialGroups" are unknown
        // keys for it, so they are refused instead of being dropped unnoticed.
        if (mesh.type == MeshType::Vertex)
            checkKeys(value, where, {"type", "vertices"});
        else
            checkKeys(value, where,
                      {"type", "vertices", "uvSet", "uvs", "materialGroups", "faces"});

        // Vertices, UVs and material groups are read before the faces whatever the order of the
        // keys in the file, because readFace checks its indices against the lists already in mesh.
        if (const Value *vertices = find(value, "vertices")) {
            const Where verticesWhere = keyPath(where, "vertices");
            expectArray(*vertices, verticesWhere);
            mesh.vertices.reserve(vertices->Size());
            for (rapidjson::SizeType i = 0; i < vertices->Size(); ++i)
                mesh.vertices.push_back(readVec3((*vertices)[i], indexPath(verticesWhere, i)));
        }
        // The key alone gives the mesh a UV map, even with no "uvs"; such a map is simply empty.
        // The reverse, "uvs" without "uvSet", is refused below.
        if (const Value *v = find(value, "uvSet")) {
            mesh.hasUVMap = true;
            mesh.uvLabel = readString(*v, keyPath(where, "uvSet"));
        }
        if (const Value *uvs = find(value, "uvs")) {
            const Where uvsWhere = keyPath(where, "uvs");
            if (!mesh.hasUVMap)
                fail(where, QStringLiteral("\"uvs\" needs a \"uvSet\" that names the UV map"));
            expectArray(*uvs, uvsWhere);
            mesh.uvs.reserve(uvs->Size());
            for (rapidjson::SizeType i = 0; i < uvs->Size(); ++i) {
                const std::array<float, 2> uv = readFloats<2>((*uvs)[i], indexPath(uvsWhere, i));
                mesh.uvs.push_back(DzPnt2{uv[0], uv[1]});
            }
        }
        if (const Value *groups = find(value, "materialGroups")) {
            const Where groupsWhere = keyPath(where, "materialGroups");
            expectArray(*groups, groupsWhere);
            // Checked before any name is read. Bounding the groups also matters for the faces,
            // which store their group index in an unsigned short.
            if (groups->Size() > maximumMaterialGroups)
                fail(groupsWhere, tooManyMaterialGroups(int(groups->Size())));
            for (rapidjson::SizeType i = 0; i < groups->Size(); ++i)
                mesh.materialGroups.append(readString((*groups)[i], indexPath(groupsWhere, i)));
        }
        if (const Value *faces = find(value, "faces")) {
            const Where facesWhere = keyPath(where, "faces");
            expectArray(*faces, facesWhere);
            mesh.facets.reserve(faces->Size());
            // The mesh is passed while it is still being filled. readFace reads only its vertices,
            // UVs, groups and UV flag, which are complete by now, and not the growing list of
            // facets.
            for (rapidjson::SizeType i = 0; i < faces->Size(); ++i)
                mesh.facets.push_back(readFace((*faces)[i], indexPath(facesWhere, i), mesh));
        }
        return mesh;
    }

    // Reads one triangle or quad. The mesh must already hold its vertices, UVs and material
    // groups, since their sizes are the bounds for the indices here.
    DzFacet readFace(const Value &value, const Where &where, const MeshData &mesh) const {
        checkKeys(value, where, {"vertices", "uvs", "group"});
        DzFacet facet;
        const Value *vertices = find(value, "vertices");
        if (!vertices)
            fail(where, QStringLiteral("the key \"vertices\" is missing"));
        const Where verticesWhere = keyPath(where, "vertices");
        expectArray(*vertices, verticesWhere);
        const rapidjson::SizeType corners = vertices->Size();
        // This also keeps the loops below within a facet's four index slots. For a triangle they
        // write slots 0 to 2 and leave the fourth as a new DzFacet has it.
        if (corners != 3 && corners != 4)
            fail(verticesWhere, QStringLiteral("expected 3 or 4 indices, found %1").arg(corners));
        for (rapidjson::SizeType c = 0; c < corners; ++c)
            facet.m_vertIdx[c] = readIndex((*vertices)[c], indexPath(verticesWhere, c),
                                           int(mesh.vertices.size()), QStringLiteral("vertices"));

        // UV indices are optional even when the mesh has a UV map. When given, they pair with the
        // vertices by position: corner c uses vertex index c and UV index c.
        if (const Value *uvs = find(value, "uvs")) {
            const Where uvsWhere = keyPath(where, "uvs");
            if (!mesh.hasUVMap)
                fail(uvsWhere, QStringLiteral("the mesh has no UV map"));
            expectArray(*uvs, uvsWhere);
            // An empty list fails as well, because a face has 3 or 4 corners; a face without UVs
            // leaves the key out.
            if (uvs->Size() != corners)
                fail(uvsWhere, QStringLiteral("expected %1 indices, as many as the face's "
                                              "vertices, found %2")
                                   .arg(corners)
                                   .arg(uvs->Size()));
            for (rapidjson::SizeType c = 0; c < corners; ++c)
                facet.m_uvIdx[c] = readIndex((*uvs)[c], indexPath(uvsWhere, c),
                                             int(mesh.uvs.size()), QStringLiteral("UVs"));
        }

        const Value *group = find(value, "group");
        const Where groupWhere = keyPath(where, "group");
        // A face without a "group" goes into group 0, and that default is range-checked like a
        // given one. A mesh with faces therefore needs at least one material group: with none, 0
        // >= 0 holds and the face is refused.
        const int groupIndex = group ? readInt(*group, groupWhere) : 0;
        if (groupIndex < 0 || groupIndex >= mesh.materialGroups.size())
            fail(groupWhere, QStringLiteral("group %1 is out of range; the mesh has %2 material "
                                            "groups")
                                 .arg(groupIndex)
                                 .arg(mesh.materialGroups.size()));
        // The narrowing comes after the range check, so the index is not negative and names an
        // existing group.
        facet.m_materialGroup = static_cast<unsigned short>(groupIndex);
        return facet;
    }

    // Used for messages only; files are found through m_baseDir.
    QString m_sourceName;
    // The folder that relative OBJ paths start from.
    QString m_baseDir;
    // Filled step by step by read. If read throws, it may hold part of the nodes, so it is taken
    // only after read has returned.
    SceneDescription m_scene;
};

} // namespace

// Reads without touching the host. sourceName only labels messages, so it needn't be a real file;
// baseDir is where relative OBJ paths are looked up.
SceneDescription readSceneText(const QByteArray &text, const QString &sourceName,
                               const QString &baseDir) {
    SceneReader reader(sourceName, baseDir);
    reader.read(text);
    return reader.takeScene();
}

// Opening and reading problems are thrown as SceneFileError too, so callers handle an unreadable
// file and a faulty one in the same way.
SceneDescription readSceneFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SceneFileError(
            utf8(QStringLiteral("%1: can't be read: %2").arg(path, file.errorString())));
    QString problem;
    const QByteArray text = readWholeFile(file, &problem);
    // Checked before parsing, so a failed read is reported as what it is and not as a JSON error
    // in incomplete text.
    if (!problem.isEmpty())
        throw SceneFileError(utf8(QStringLiteral("%1: %2").arg(path, problem)));
    // The base folder is the scene file's own, made absolute: "cube.obj" in a scene under "scenes"
    // is looked for in "scenes", wherever the process runs.
    return readSceneText(text, path, QFileInfo(path).absolutePath());
}

// The text is read to its end before buildScene is called, so a fault in it throws while the host
// still has its previous state.
void openSceneText(const QByteArray &text, const QString &sourceName, const QString &baseDir,
                   const SubdivisionProgress &progress) {
    buildScene(readSceneText(text, sourceName, baseDir), progress);
}

// Works like openSceneText, with the path as the source name and the file's folder as the base.
// The progress argument concerns building only; reading doesn't report any.
void openSceneFile(const QString &path, const SubdivisionProgress &progress) {
    buildScene(readSceneFile(path), progress);
}
