// Random scenes: a seeded generator builds scenes of random node kinds, shared
// labels, names with quotes, backslashes, control characters and characters
// outside Latin-1, empty meshes, NaN and infinite coordinates, and resolution
// settings of every combination of values and locks. Each is exported; the
// document must parse as strict JSON (NaN and Infinity the only extension),
// give back every name and count the host gave, pass the checker, and leave
// every setting as it was.
//
// QUORBEL_RANDOM_SCENES sets how many scenes, QUORBEL_RANDOM_SEED the first seed.
#include "plugin/exportcommand.h"

#include "documentchecker.h"
#include "format/documentformat.h"
#include "support/gzip.h"
#include "support/testscenes.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace {

namespace key = documentformat::key;

#if defined(__SANITIZE_ADDRESS__)
// At 200 scenes a default run stays below the 400 from which the test also asks that all
// combinations of settings came up.
const int defaultSceneCount = 200; // the sanitizers make every allocation slow
#else
// This is above 400, so a default run here also makes the check on combinations at the end of the
// test.
const int defaultSceneCount = 1000;
#endif
// Scene s is built from this seed plus s, so 1000 default scenes use the seeds 20261221 to
// 20262220. The value passes through an int as the fallback and so has to fit one.
const unsigned defaultFirstSeed = 20261221;

// A variable that is unset, is no number or does not fit an int leaves ok false and gives the
// fallback, and so does zero or a negative number. So a seed of 0 cannot be asked for: it gives
// the default seed.
int settingFromEnvironment(const char *name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// What one entry of the document must say, as the generator built the node.
struct ExpectedEntry {
    QString name;
    DzVec3 centerPoint;
    DzVec3 endPoint;
    // True for a skeleton even after it was detached; such a node is expected in the document with
    // or without an object.
    bool figure = false;
    bool strandHair = false;
    bool objectPart = false; // the node's object is exported
    // Set only when lodLevel is not 0. High geometry that the host holds at base resolution is not
    // recorded here, because the document must not show it.
    std::optional<MeshData> high;
    int lodLevel = 0;
    int subdLevel = 0;
    std::optional<MeshData> base; // none: the dummy tail
    // Emptied when the figure is detached from its skeleton; the document must then hold an empty
    // list of bones, not lack one.
    QStringList boneNames;
    QList<QPair<QString, double>> properties; // strand hair's visible ones
};

// Draws everything random in a scene from one engine, so the seed and the order of the calls
// together decide the scene. Adding, dropping or moving a single draw changes what the later draws
// give, and a seed noted from an earlier run then builds another scene.
class Generator {
public:
    explicit Generator(unsigned seed) : m_random(seed) {}

    // Gives 0 to n - 1. n must be at least 1: for 0 the range would run from 0 to -1, which the
    // distribution does not allow. The callers therefore check that a list has elements before
    // they draw an index into it.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    // below(100) gives 0 to 99, so 0 percent never holds and 100 percent always does.
    bool chance(int percent) { return below(100) < percent; }

    // Names that a strict reader trips over: quotes, backslashes, control
    // characters, Latin-1 beyond ASCII, and characters beyond Latin-1, also
    // beyond the Basic Multilingual Plane.
    QString name() {
        QString text;
        // Zero to eight picks, so empty names occur. A pick beyond the Basic Multilingual Plane
        // adds two QChars, so a name can reach 16 of them.
        const int length = below(9);
        for (int i = 0; i < length; ++i) {
            // The values 7 and 8 both fall to the default, so two picks in nine are ordinary
            // characters.
            switch (below(9)) {
            case 0:
                text += QLatin1Char('"');
                break;
            case 1:
                text += QLatin1Char('\\');
                break;
            case 2:
                text += QChar(ushort(below(32)));
                break; // NUL included
            case 3:
                // below(0x81) ends at 0x80, so this gives U+007F to U+00FF, the last character of
                // Latin-1.
                text += QChar(ushort(0x7f + below(0x81)));
                break;
            case 4:
                // Ends at U+D7FF, just before the surrogates; the next case starts again at
                // U+E000, just after them. A surrogate on its own has no UTF-8 form, so a name
                // that held one could not be read back.
                text += QChar(ushort(0x100 + below(0xd800 - 0x100)));
                break;
            case 5:
                // U+E000 to U+FFFF, which takes in the byte-order mark U+FEFF and the
                // noncharacters that DocumentReader::text has to keep.
                text += QChar(ushort(0xe000 + below(0x10000 - 0xe000)));
                break;
            case 6: {
                // From U+10000 to U+10FFFF, the last code point. U+1F600, for example, becomes the
                // pair D83D DE00.
                const uint code = 0x10000 + uint(below(0x100000));
                const QChar pair[2] = {QChar::highSurrogate(code), QChar::lowSurrogate(code)};
                text += QString(pair, 2);
                break;
            }
            default:
                // The literal has twelve characters, so the index stops at 11 and never reaches
                // its closing NUL. A change to the literal needs the same change to the count.
                text += QLatin1Char("aZ0 _/{}[]:,"[below(12)]);
                break;
            }
        }
        return text;
    }

    // Of twelve equal draws six give a special value, two a value of any magnitude and four an
    // ordinary one between -100 and 100.
    float coordinate() {
        switch (below(12)) {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return std::numeric_limits<float>::infinity();
        case 2:
            return -std::numeric_limits<float>::infinity();
        case 3:
            return -0.0f;
        case 4:
            return std::numeric_limits<float>::denorm_min();
        case 5:
            return std::numeric_limits<float>::max();
        case 6:
        case 7: {
            // Any magnitude a float has, each of its binary exponents alike.
            const float mantissa = std::uniform_real_distribution<float>(1, 2)(m_random);
            // The exponent runs from -126 to 127, the range of normal floats. A uniform draw over
            // the whole range would almost never give a small number, as nearly all of it lies at
            // the large exponents.
            const float value = std::ldexp(mantissa, below(254) - 126);
            return chance(50) ? -value : value;
        }
        default:
            return std::uniform_real_distribution<float>(-100, 100)(m_random);
        }
    }

    // The elements of a braced list are evaluated from left to right, so x, y and z are drawn in
    // this order. Arguments in parentheses have no fixed order, and a seed could then give another
    // point with another compiler.
    DzVec3 point() { return {coordinate(), coordinate(), coordinate()}; }

    // A facet mesh, perhaps empty, perhaps with a UV map.
    MeshData mesh() {
        MeshData mesh;
        // An empty mesh has no vertices, UVs, groups or facets, all four together: a facet would
        // need something to index. It can still have a UV map with a name, whose list of UVs is
        // then empty.
        const bool empty = chance(20);
        const int vertexCount = empty ? 0 : 1 + below(6);
        for (int i = 0; i < vertexCount; ++i)
            mesh.vertices.push_back(point());
        mesh.hasUVMap = chance(60);
        if (mesh.hasUVMap) {
            mesh.uvLabel = name();
            // A map can have no UVs even in a mesh that is not empty; the facets then get no UV
            // indices.
            const int uvCount = empty ? 0 : below(5);
            for (int i = 0; i < uvCount; ++i)
                mesh.uvs.push_back({coordinate(), coordinate()});
        }
        // At least one group whenever facets are possible, since below(groupCount) needs a count
        // of 1 or more. The names are drawn freely, so two groups can share a name or have an
        // empty one.
        const int groupCount = empty ? 0 : 1 + below(3);
        for (int i = 0; i < groupCount; ++i)
            mesh.materialGroups.append(name());
        const int facetCount = empty ? 0 : below(4);
        for (int f = 0; f < facetCount; ++f) {
            DzFacet facet;
            const int corners = chance(50) ? 3 : 4;
            for (int c = 0; c < corners; ++c) {
                // Each corner is drawn by itself, so a facet can name the same vertex twice; with
                // a single vertex all its corners are vertex 0.
                facet.m_vertIdx[c] = below(vertexCount);
                if (!mesh.uvs.empty())
                    facet.m_uvIdx[c] = below(int(mesh.uvs.size()));
            }
            facet.m_materialGroup = ushort(below(groupCount));
            mesh.facets.push_back(facet);
        }
        return mesh;
    }

private:
    // The standard fixes what this engine gives for a seed, but not how the distributions turn
    // that into numbers. A seed therefore rebuilds the same scene with the same standard library,
    // not surely with another.
    std::mt19937 m_random;
};

// The settings of one resolution element or "Interactive Update" property, as
// value and lock, kept to show that every combination was exported.
using Combination = std::vector<int>;

// Builds scenes in the host and keeps the expectations beside them. The sets of combinations fill
// up over all scenes of the run, because the whole loop is one test on one fixture.
class RandomScenes : public ::testing::Test {
protected:
    // Builds a scene from the seed into the host; returns what the document
    // must hold.
    std::vector<ExpectedEntry> buildScene(Generator &g) {
        std::vector<ExpectedEntry> expected;
        QStringList labels;
        // One to three labels for up to seven nodes, so nodes often share one. Labels are not
        // recorded as expected; the entries are told apart by their place.
        const int labelCount = 1 + g.below(3);
        for (int i = 0; i < labelCount; ++i)
            labels.append(g.name());
        // Zero is possible: the document of an empty scene must then hold nothing but the dummy
        // entry.
        const int nodeCount = g.below(8);
        for (int n = 0; n < nodeCount; ++n) {
            ExpectedEntry entry;
            entry.name = g.name();
            // 0 is a figure, 1 strand hair, 2 a geometry shell, 3 and 4 plain nodes. Kind 4 never
            // gets an object, so it must leave no entry in the document.
            const int kind = g.below(5);
            DzNode *node = nullptr;
            if (kind == 0) {
                auto *figure = new DzSkeleton(entry.name);
                const int boneCount = g.below(4);
                for (int b = 0; b < boneCount; ++b) {
                    auto *bone = new DzBone(g.name());
                    bone->setCenterPoint(g.point());
                    bone->setEndPoint(g.point());
                    bone->setWSPos(g.point());
                    figure->addBone(bone);
                    entry.boneNames.append(bone->getName());
                }
                // A detached figure stays a figure and keeps its entry, but none of the bones just
                // added may show in it.
                if (g.chance(10)) {
                    figure->detachSkeleton();
                    entry.boneNames.clear();
                }
                entry.figure = true;
                node = figure;
            } else if (kind == 1) {
                node = new DzStrandHairNode(entry.name);
                entry.strandHair = true;
                // Property names are the keys of one JSON object, so they must differ within a
                // node. When "A" is drawn three times, the second becomes "A+" and the third
                // "A++".
                QSet<QString> names;
                const int propertyCount = g.below(4);
                for (int p = 0; p < propertyCount; ++p) {
                    QString name = g.name();
                    while (names.contains(name))
                        name += QLatin1Char('+');
                    names.insert(name);
                    const bool visible = g.chance(70);
                    DzProperty *property;
                    double value;
                    if (g.chance(50)) {
                        value = g.coordinate();
                        property = new DzFloatProperty(name, value, g.chance(50), visible);
                    } else {
                        // The two limits of int have ten digits, more than the document writes.
                        // 2147483647 can come back as 2147483600, which is 47 off and within the
                        // 214 that expectNumber allows for it.
                        const int values[] = {0, -1, 7, std::numeric_limits<int>::min(),
                                              std::numeric_limits<int>::max()};
                        value = values[g.below(5)];
                        property = new DzIntProperty(name, int(value), g.chance(50), visible);
                    }
                    node->addProperty(property);
                    // Hidden properties are left out, and the visible ones keep the order in which
                    // they were added, as checkProperties compares them by position.
                    if (visible)
                        entry.properties.append({name, value});
                }
            } else if (kind == 2) {
                node = new DzGeometryShellNode(entry.name);
            } else {
                node = new DzNode(entry.name);
            }
            node->setLabel(labels.at(g.below(labelCount)));
            entry.centerPoint = g.point();
            entry.endPoint = g.point();
            node->setCenterPoint(entry.centerPoint);
            node->setEndPoint(entry.endPoint);
            // The node enters the scene before it gets its object. The order of these calls is
            // also the order of the expected entries.
            addToScene(node);

            if (kind != 4 && g.chance(85))
                addObject(g, node, entry, kind == 2);
            // A shell, a node without an object and a node whose object has no resolution element
            // are expected to leave no entry at all, unless the node is a figure.
            if (entry.figure || entry.objectPart)
                expected.push_back(entry);
        }
        return expected;
    }

    // Gives the node an object with geometry, modifiers and mostly a resolution element, and
    // completes the entry to match. It must run before the caller decides whether the entry is
    // expected, because it sets objectPart.
    void addObject(Generator &g, DzNode *node, ExpectedEntry &entry, bool geometryShell) {
        auto *object = new DzObject(g.name());
        // Without the element both levels of the entry stay 0, so base geometry is always made and
        // no high geometry is expected.
        const bool hasResolution = g.chance(85);
        if (hasResolution) {
            auto *element = new DzElement(g.name());
            const int lodLevel = g.below(3);
            const int subdLevel = g.below(3);
            const bool lodLocked = g.chance(50);
            const bool subdLocked = g.chance(50);
            element->addProperty(
                new DzIntProperty(QStringLiteral("lodlevel"), lodLevel, lodLocked));
            element->addProperty(
                new DzIntProperty(QStringLiteral("SubDIALevel"), subdLevel, subdLocked));
            object->setResolutionElement(element);
            // Both values come before both locks, in the same order for each insertion, so that
            // the set counts distinct settings: at most 3 * 3 * 2 * 2 = 36.
            resolutionCombinations.insert({lodLevel, subdLevel, lodLocked, subdLocked});
            entry.lodLevel = lodLevel;
            entry.subdLevel = subdLevel;
        }
        const int modifierCount = g.below(3);
        for (int m = 0; m < modifierCount; ++m) {
            auto *modifier = new DzModifier(g.chance(50) ? g.name() : QStringLiteral("Smooth"));
            const int value = g.below(3);
            const bool locked = g.chance(50);
            // The name is random and only the label is fixed, so the property can be recognised by
            // its label alone.
            auto *update = new DzIntProperty(g.name(), value, locked);
            update->setLabel(QStringLiteral("Interactive Update"));
            modifier->addProperty(update);
            updateCombinations.insert({value, locked});
            // A second property, a float this time, carries the same label or one that differs
            // only in case. It is not counted in updateCombinations.
            if (g.chance(30)) {
                auto *other = new DzFloatProperty(g.name(), g.coordinate(), g.chance(50));
                other->setLabel(g.chance(50) ? QStringLiteral("Interactive Update")
                                             : QStringLiteral("interactive update"));
                modifier->addProperty(other);
            }
            object->addModifier(modifier);
        }
        // The geometry at the node's own resolution is always there: without it
        // the export fails, as it should. Base geometry can be missing at high
        // resolution, which gives the dummy tail.
        std::optional<MeshData> base;
        if (entry.lodLevel == 0 || g.chance(85))
            base = g.mesh();
        // Half of the objects at base resolution have high geometry too. It must stay out of the
        // document, which is why the entry takes it below only when lodLevel is not 0.
        std::optional<MeshData> high;
        if (entry.lodLevel != 0 || g.chance(50))
            high = g.mesh();
        object->setGeometry(base, high);
        node->setObject(object);

        // A shell's object is not expected in the document, nor is one without a resolution
        // element.
        entry.objectPart = hasResolution && !geometryShell;
        // A level other than 0 needs a resolution element, and a shell gets no entry, so an
        // expected entry that has high geometry always has objectPart set as well.
        if (entry.lodLevel != 0)
            entry.high = high;
        entry.base = base;
    }

    std::set<Combination> resolutionCombinations;
    std::set<Combination> updateCombinations;
    // One host serves the whole run; the test clears its scene before it builds the next.
    DzApp app;
};

// Checks the parsed document against what the generator built; the first
// difference found, or an empty text.
class DocumentReader {
public:
    // Differences collect here in the order of the checks, each with its path in the document. A
    // check that finds one returns or goes on, so one faulty scene can show several.
    QStringList problems;

    // The string's UTF-8 exactly, decoded here: QString::fromUtf8 would drop
    // a leading byte-order mark, and Qt 4.8's UTF-8 codec turns noncharacters
    // (U+FFFF, U+FDD0 to U+FDEF) into U+FFFD; both are characters of the
    // host's names here. The parser wrote the UTF-8, so it is well-formed.
    static QString text(const rapidjson::Value &value) {
        if (!value.IsString())
            return QStringLiteral("(not a string)");
        // Unsigned, because a plain char may be signed: a byte of 0xe2 would then be negative and
        // fail the comparisons with the lead bytes below.
        const auto *byte = reinterpret_cast<const unsigned char *>(value.GetString());
        // The end comes from the stored length and not from a closing NUL, since names may contain
        // NUL themselves.
        const unsigned char *const end = byte + value.GetStringLength();
        QString decoded;
        while (byte < end) {
            unsigned codePoint = *byte++;
            // The lead byte tells how many bytes follow: three from 0xf0, two from 0xe0, one from
            // 0xc0, none for ASCII.
            int following = codePoint >= 0xf0   ? 3
                            : codePoint >= 0xe0 ? 2
                            : codePoint >= 0xc0 ? 1
                                                : 0;
            // The mask is 0x1f, 0x0f or 0x07 for one, two or three following bytes. ASCII is left
            // as it is, since the mask would cut its seventh bit.
            if (following)
                codePoint &= 0x3fu >> following; // the lead byte's bits
            // Each following byte adds six bits. E2 82 AC starts as 2, becomes 0x82 and then
            // 0x20AC, the euro sign.
            for (; following > 0 && byte < end; --following)
                codePoint = (codePoint << 6) | (*byte++ & 0x3fu);
            // QChar holds 16 bits, so a larger code point becomes a surrogate pair: 0x1F600 less
            // 0x10000 is 0xF600, whose upper bits give D83D and lower ten DE00.
            if (codePoint > 0xffff) {
                codePoint -= 0x10000;
                decoded += QChar(ushort(0xd800 + (codePoint >> 10)));
                decoded += QChar(ushort(0xdc00 + (codePoint & 0x3ff)));
            } else {
                decoded += QChar(ushort(codePoint));
            }
        }
        return decoded;
    }

    // Notes a missing member and returns null. The checks that take a pointer skip null without a
    // word, so that a missing member is reported once and not again by each check on it. The
    // pointer refers into the parsed document and holds as long as that does.
    const rapidjson::Value *member(const rapidjson::Value &object, const char *key,
                                   const QString &where) {
        // IsObject comes first because HasMember may only be asked of an object; RapidJSON asserts
        // on anything else.
        if (!object.IsObject() || !object.HasMember(key)) {
            problems << where + QStringLiteral(": no \"%1\"").arg(QString::fromLatin1(key));
            return nullptr;
        }
        return &object[key];
    }

    void expectName(const rapidjson::Value *value, const QString &name, const QString &where) {
        if (value && text(*value) != name)
            problems << where + QStringLiteral(": the name reads back as \"%1\", not \"%2\"")
                                    .arg(escapeForMessage(text(*value)), escapeForMessage(name));
    }

    void expectNames(const rapidjson::Value *list, const QStringList &names, const QString &where) {
        if (!list)
            return;
        // The size must match before the loop, which indexes both lists with the same i.
        if (!list->IsArray() || int(list->Size()) != names.size()) {
            problems << where + QStringLiteral(": not %1 names").arg(names.size());
            return;
        }
        for (int i = 0; i < names.size(); ++i)
            expectName(&(*list)[rapidjson::SizeType(i)], names.at(i),
                       where + QStringLiteral("[%1]").arg(i));
    }

    // Serves for counts written as a number and for lists whose length matters: an array counts
    // its elements, an integer is taken as it is. Anything else gives -1, which no expected count
    // equals.
    void expectCount(const rapidjson::Value *value, int count, const QString &where) {
        if (!value)
            return;
        const int found = value->IsArray() ? int(value->Size())
                          : value->IsInt() ? value->GetInt()
                                           : -1;
        if (found != count)
            problems << where + QStringLiteral(": %1, not %2").arg(found).arg(count);
    }

    // The number as the document's eight significant digits give it.
    void expectNumber(const rapidjson::Value &value, double expected, const QString &where) {
        const double found = value.IsNumber() ? value.GetDouble() : 0;
        // NaN equals nothing, itself included, so it is asked for by isnan. Infinities are
        // compared directly, which also checks the sign; their difference would be NaN and fail
        // the tolerance. Eight significant digits are off by at most 5e-8 of the value, so 1e-7
        // leaves room for twice that.
        const bool same = value.IsNumber() &&
                          (std::isnan(expected) ? std::isnan(found)
                           : std::isinf(expected)
                               ? found == expected
                               : std::abs(found - expected) <= 1e-7 * std::abs(expected) + 1e-300);
        if (!same)
            problems << where + QStringLiteral(": %1, not %2").arg(found).arg(expected);
    }

    void expectPoint(const rapidjson::Value *value, const DzVec3 &point, const QString &where) {
        if (!value)
            return;
        if (!value->IsArray() || value->Size() != 3) {
            problems << where + QStringLiteral(": not three numbers");
            return;
        }
        expectNumber((*value)[0], point.m_x, where + QStringLiteral("[0]"));
        expectNumber((*value)[1], point.m_y, where + QStringLiteral("[1]"));
        expectNumber((*value)[2], point.m_z, where + QStringLiteral("[2]"));
    }

    void expectVertices(const rapidjson::Value *list, const std::vector<DzVec3> &vertices,
                        const QString &where) {
        // This reports a wrong length; the return below then only keeps the loop from reading past
        // the shorter list.
        expectCount(list, int(vertices.size()), where);
        if (!list || !list->IsArray() || list->Size() != vertices.size())
            return;
        for (rapidjson::SizeType i = 0; i < list->Size(); ++i)
            expectPoint(&(*list)[i], vertices[i], where + QStringLiteral("[%1]").arg(i));
    }

    void expectAbsent(const rapidjson::Value &entry, const char *key, const QString &where) {
        if (entry.HasMember(key))
            problems << where + QStringLiteral(": \"%1\" should not be there").arg(key);
    }

    // Compares one entry with its expectation, group by group. The name and the two points are
    // always there, while the other members depend on high, objectPart, base, strandHair and
    // figure. Members that do not belong are checked as well, so an export that writes too much
    // fails like one that writes too little.
    void checkEntry(const rapidjson::Value &entry, const ExpectedEntry &e, const QString &where) {
        expectName(member(entry, key::name, where), e.name, where + QStringLiteral(".name"));
        expectPoint(member(entry, key::centerPoint, where), e.centerPoint,
                    where + QStringLiteral(".center_point"));
        expectPoint(member(entry, key::endPoint, where), e.endPoint,
                    where + QStringLiteral(".end_point"));
        if (e.high) {
            expectCount(member(entry, key::lod, where), e.lodLevel, where + QStringLiteral(".lod"));
            expectCount(member(entry, key::subdLevel, where), e.subdLevel,
                        where + QStringLiteral(".subd level"));
            expectCount(member(entry, key::numHdVerts, where), int(e.high->vertices.size()),
                        where + QStringLiteral(".num hd verts"));
            expectVertices(member(entry, key::hdVertices, where), e.high->vertices,
                           where + QStringLiteral(".hd vertices"));
            // Without a UV map the member is still there and holds an empty name.
            expectName(member(entry, key::hdUVSet, where),
                       e.high->hasUVMap ? e.high->uvLabel : QString(),
                       where + QStringLiteral(".hd uvset"));
            expectCount(member(entry, key::hdUVs, where), int(e.high->uvs.size()),
                        where + QStringLiteral(".hd uvs"));
            expectCount(member(entry, key::hdFaces, where), int(e.high->facets.size()),
                        where + QStringLiteral(".hd faces"));
            expectNames(member(entry, key::hdMaterialGroups, where), e.high->materialGroups,
                        where + QStringLiteral(".hd material groups"));
        } else {
            expectAbsent(entry, key::lod, where);
            expectAbsent(entry, key::hdVertices, where);
        }
        // Three cases: an object with base geometry has vertices and no dummy, one without has the
        // dummy member and no vertices, and a figure whose object is not exported has neither.
        if (e.objectPart && e.base) {
            expectNames(member(entry, key::materialGroups, where), e.base->materialGroups,
                        where + QStringLiteral(".material groups"));
            expectCount(member(entry, key::numVerts, where), int(e.base->vertices.size()),
                        where + QStringLiteral(".num verts"));
            expectVertices(member(entry, key::vertices, where), e.base->vertices,
                           where + QStringLiteral(".vertices"));
            expectAbsent(entry, key::dummy, where);
        } else if (e.objectPart) {
            expectCount(member(entry, key::dummy, where), 0, where + QStringLiteral(".dummy"));
            expectAbsent(entry, key::vertices, where);
        } else {
            expectAbsent(entry, key::vertices, where);
            expectAbsent(entry, key::dummy, where);
        }
        // Strand hair whose base geometry is missing ends in the dummy tail like any other node,
        // so it has no node and no faces either.
        if (e.objectPart && e.base && e.strandHair) {
            expectCount(member(entry, key::faces, where), int(e.base->facets.size()),
                        where + QStringLiteral(".faces"));
            const rapidjson::Value *node = member(entry, key::node, where);
            if (node) {
                expectName(member(*node, key::name, where), e.name,
                           where + QStringLiteral(".node.name"));
                checkProperties(member(*node, key::properties, where), e.properties,
                                where + QStringLiteral(".node.properties"));
            }
        } else {
            expectAbsent(entry, key::node, where);
            expectAbsent(entry, key::faces, where);
        }
        // A figure always has the list, even an empty one; for other nodes the member itself must
        // be absent.
        if (e.figure)
            checkBones(member(entry, key::bones, where), e.boneNames,
                       where + QStringLiteral(".bones"));
        else
            expectAbsent(entry, key::bones, where);
    }

    // RapidJSON keeps the members in the order of the text and counts a key that appears twice as
    // two, so both the order of the properties and a repeated one show here.
    void checkProperties(const rapidjson::Value *properties,
                         const QList<QPair<QString, double>> &expected, const QString &where) {
        if (!properties)
            return;
        if (!properties->IsObject() || int(properties->MemberCount()) != expected.size()) {
            problems << where + QStringLiteral(": not %1 properties").arg(expected.size());
            return;
        }
        int i = 0;
        for (auto m = properties->MemberBegin(); m != properties->MemberEnd(); ++m, ++i) {
            const QString at = where + QStringLiteral("[%1]").arg(i);
            expectName(&m->name, expected.at(i).first, at);
            expectNumber(m->value, expected.at(i).second, at);
        }
    }

    void checkBones(const rapidjson::Value *bones, const QStringList &names, const QString &where) {
        if (!bones)
            return;
        if (!bones->IsArray() || int(bones->Size()) != names.size()) {
            problems << where + QStringLiteral(": not %1 bones").arg(names.size());
            return;
        }
        for (int i = 0; i < names.size(); ++i) {
            const QString at = where + QStringLiteral("[%1]").arg(i);
            expectName(member((*bones)[rapidjson::SizeType(i)], key::name, at), names.at(i),
                       at + QStringLiteral(".name"));
        }
    }

    static QString escapeForMessage(const QString &text) {
        QString out;
        for (const QChar c : text)
            out += c.unicode() >= 0x20 && c.unicode() < 0x7f
                       ? QString(c)
                       : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        return out;
    }
};

// Builds, exports and checks one scene after another. A fault is noted as text and not asserted on
// the spot, so that a scene is reported once with its seed and all that was found, and the run
// goes on to the next.
TEST_F(RandomScenes, EachDocumentParsesStrictlyAndGivesBackWhatTheHostGave) {
    const int sceneCount = settingFromEnvironment("QUORBEL_RANDOM_SCENES", defaultSceneCount);
    const unsigned firstSeed =
        unsigned(settingFromEnvironment("QUORBEL_RANDOM_SEED", int(defaultFirstSeed)));
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("random.dbz"));
    int entryCount = 0;
    int faultyScenes = 0;
    int scenesDone = 0;

    // Five faulty scenes are enough to go by; a fault that hits every scene would otherwise fill
    // the log.
    for (int s = 0; s < sceneCount && faultyScenes < 5; ++s) {
        const unsigned seed = firstSeed + unsigned(s);
        ++scenesDone;
        dzScene->clear();
        // A new generator for each scene makes it depend on its own seed alone, so the scene can
        // be built again without those before it.
        Generator generator(seed);
        const std::vector<ExpectedEntry> expected = buildScene(generator);
        entryCount += int(expected.size());
        // Taken after the scene is built and before the export, the one step in between that could
        // change a setting.
        const QStringList before = sceneSettings();

        QStringList problems;
        // A failed export becomes a problem of this scene, and the comparison of the settings
        // below still runs: they must be put back then too.
        try {
            exportToFile(target);
        } catch (...) {
            problems << QStringLiteral("the export failed: ") +
                            failureMessage(std::current_exception());
        }
        if (sceneSettings() != before)
            problems << QStringLiteral("the settings were not put back");
        // All scenes export to the same file. After a failed export it could still hold the
        // document of an earlier scene, which would be compared with the wrong expectations.
        if (problems.isEmpty()) {
            // A file that cannot be opened gives empty bytes, which go to the checker like any
            // others.
            const QByteArray compressed = [&] {
                QFile file(target);
                return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            }();
            const DocumentCheck check = checkDocumentBytes(compressed);
            if (!check.isSound())
                problems << QStringLiteral("the checker refuses it: ") + check.fault;
            else if (check.entries.size() != int(expected.size()))
                problems << QStringLiteral("the checker found %1 entries, not %2")
                                .arg(check.entries.size())
                                .arg(expected.size());

            // The text is Latin-1; the parser reads UTF-8.
            const QByteArray utf8 = QString::fromLatin1(gunzip(compressed)).toUtf8();
            rapidjson::Document document;
            document.Parse<rapidjson::kParseNanAndInfFlag>(utf8.constData(), utf8.size());
            if (document.HasParseError()) {
                // The offset counts bytes of the UTF-8 text. A Latin-1 character beyond ASCII
                // takes two bytes there and one in the unpacked document, so the place in the
                // document can be earlier.
                problems << QStringLiteral("strict JSON refuses it at byte %1: %2")
                                .arg(document.GetErrorOffset())
                                .arg(QString::fromLatin1(
                                    rapidjson::GetParseError_En(document.GetParseError())));
            } else {
                DocumentReader reader;
                const rapidjson::Value *figures = reader.member(document, key::figures, "document");
                // The dummy entry comes on top of the expected ones: with three expected there
                // must be four, of which figures[0] to figures[2] are compared. The checker's own
                // count above is without it.
                if (figures && figures->IsArray() &&
                    int(figures->Size()) == int(expected.size()) + 1) {
                    for (std::size_t i = 0; i < expected.size(); ++i)
                        reader.checkEntry((*figures)[rapidjson::SizeType(i)], expected[i],
                                          QStringLiteral("figures[%1]").arg(i));
                } else {
                    reader.problems << QStringLiteral("not %1 entries and the dummy entry")
                                           .arg(expected.size());
                }
                problems += reader.problems;
            }
        }
        if (!problems.isEmpty()) {
            ++faultyScenes;
            // ADD_FAILURE does not end the test, so the loop goes on to the next seed.
            ADD_FAILURE() << "scene of seed " << seed << " (QUORBEL_RANDOM_SEED=" << seed
                          << " QUORBEL_RANDOM_SCENES=1 reproduces it):\n"
                          << problems.join(QStringLiteral("\n")).toStdString();
        }
    }
    // A scene has 3.5 nodes on average, of which 0.8 * 0.85 * 0.85 get a resolution element, about
    // two in a scene. From 400 scenes each of the 36 combinations is drawn some 22 times on
    // average; a short run, such as one that repeats a single seed, would miss some by chance.
    if (sceneCount >= 400) {
        EXPECT_EQ(resolutionCombinations.size(), 3u * 3u * 2u * 2u)
            << "every combination of resolution values and locks was exported";
        EXPECT_EQ(updateCombinations.size(), 3u * 2u);
    }
    // Prints scenesDone and not sceneCount, so a run that stopped at five faulty scenes shows how
    // far it came.
    std::printf("[ random scenes ] %d scenes from seed %u, %d entries, %zu resolution "
                "combinations\n",
                scenesDone, firstSeed, entryCount, resolutionCombinations.size());
}

} // namespace
