#include "objmesh.h"

#include "meshlimits.h"
#include "json/jsonvalues.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

namespace {

[[noreturn]] void fail(const QString &what) {
    throw std::runtime_error(what.toStdString());
}

// Statements that carry nothing a host facet mesh holds: normals, free-form
// parameter vertices, lines, points, objects, groups, smoothing groups and
// material libraries.
const char *const ignoredStatements[] = {"vn", "vp", "l", "p", "o", "g", "s", "mtllib"};

// A corner's vertex or UV index that refers past what was read so far. OBJ
// files may point forward, so its range is known only at the end.
struct ForwardIndex {
    int line;
    int face;
    bool isUV;
    long long index; // from 1; LLONG_MAX for a number too big to hold
    QByteArray written;
};

class ObjReader {
public:
    MeshData read(const QByteArray &bytes) {
        // Some editors start a UTF-8 file with a byte-order mark; it is no statement.
        int start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        while (start < bytes.size()) {
            ++m_line;
            int end = start;
            while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r')
                ++end;
            readLine(bytes.mid(start, end - start));
            // A line ends with "\n", "\r\n" or "\r".
            if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() &&
                bytes[end + 1] == '\n')
                ++end;
            start = end + 1;
        }
        if (m_mesh.vertices.empty())
            fail(QStringLiteral("the file has no vertices"));
        checkForwardIndices();
        m_mesh.type = MeshType::Facet;
        m_mesh.hasUVMap = !m_mesh.uvs.empty();
        return m_mesh;
    }

private:
    [[noreturn]] void failHere(const QString &what) const {
        fail(QStringLiteral("line %1: %2").arg(m_line).arg(what));
    }

    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

    void readLine(const QByteArray &line) {
        for (const char c : line) {
            const unsigned char byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && !isBlank(c)) || byte == 0x7F)
                failHere(QStringLiteral("binary data, not OBJ text"));
        }
        QByteArrayList tokens;
        int i = 0;
        while (i < line.size()) {
            while (i < line.size() && isBlank(line[i]))
                ++i;
            const int tokenStart = i;
            while (i < line.size() && !isBlank(line[i]))
                ++i;
            if (i > tokenStart)
                tokens.append(line.mid(tokenStart, i - tokenStart));
        }
        if (tokens.isEmpty() || tokens[0].startsWith('#'))
            return;
        const QByteArray keyword = tokens.takeFirst();
        for (const char c : keyword)
            if (static_cast<unsigned char>(c) > 0x7E)
                failHere(QStringLiteral("binary data, not OBJ text"));
        if (keyword == "v")
            readVertex(tokens);
        else if (keyword == "vt")
            readUV(tokens);
        else if (keyword == "f")
            readFace(tokens);
        else if (keyword == "usemtl")
            useMaterial(line.mid(line.indexOf("usemtl") + 6));
        else if (keyword == "vn")
            readNumbers(tokens, 3, 3, "\"vn\" takes 3 numbers");
        else if (!isIgnored(keyword))
            failHere(QStringLiteral("unknown statement %1")
                         .arg(json::quoted(QString::fromUtf8(keyword))));
    }

    static bool isIgnored(const QByteArray &keyword) {
        for (const char *ignored : ignoredStatements)
            if (keyword == ignored)
                return true;
        return false;
    }

    // The numbers of a statement, from minimum to maximum of them, up to a
    // comment; a number must be finite and fit in single precision.
    std::vector<float> readNumbers(const QByteArrayList &tokens, int minimum, int maximum,
                                   const char *takes) const {
        std::vector<float> numbers;
        for (const QByteArray &token : tokens) {
            if (token.startsWith('#'))
                break;
            numbers.push_back(readFloat(token));
        }
        if (int(numbers.size()) < minimum || int(numbers.size()) > maximum)
            failHere(
                QStringLiteral("%1, found %2").arg(QString::fromUtf8(takes)).arg(numbers.size()));
        return numbers;
    }

    // A decimal number as OBJ writes it: a sign, digits with or without a
    // point, an exponent. Other texts (nan, inf, "1,5", hexadecimal) are not.
    static bool isDecimal(const QByteArray &token) {
        int i = 0;
        const int size = token.size();
        if (i < size && (token[i] == '+' || token[i] == '-'))
            ++i;
        int digits = 0;
        while (i < size && token[i] >= '0' && token[i] <= '9') {
            ++i;
            ++digits;
        }
        if (i < size && token[i] == '.') {
            ++i;
            while (i < size && token[i] >= '0' && token[i] <= '9') {
                ++i;
                ++digits;
            }
        }
        if (digits == 0)
            return false;
        if (i < size && (token[i] == 'e' || token[i] == 'E')) {
            ++i;
            if (i < size && (token[i] == '+' || token[i] == '-'))
                ++i;
            int exponentDigits = 0;
            while (i < size && token[i] >= '0' && token[i] <= '9') {
                ++i;
                ++exponentDigits;
            }
            if (exponentDigits == 0)
                return false;
        }
        return i == size;
    }

    float readFloat(const QByteArray &token) const {
        if (!isDecimal(token))
            failHere(QStringLiteral("expected a number, found %1")
                         .arg(json::quoted(QString::fromUtf8(token))));
        bool ok = false;
        const double number = token.toDouble(&ok);
        // Conversion fails for a number beyond a double's range either way;
        // one too small for a double is 0.
        if (!ok && std::isinf(number))
            failHere(QStringLiteral("%1 is beyond the range of a single-precision number")
                         .arg(QString::fromUtf8(token)));
        const float single = ok ? float(number) : 0.0f;
        if (std::isinf(single))
            failHere(floatRangeProblem(number));
        return single;
    }

    void readVertex(const QByteArrayList &tokens) {
        // x y z, with an optional weight w or a colour r g b after them.
        const std::vector<float> n = readNumbers(
            tokens, 3, 6, "\"v\" takes 3 numbers (or 4 with a weight, 6 with a colour)");
        if (n.size() == 5)
            failHere(QStringLiteral("\"v\" takes 3 numbers (or 4 with a weight, 6 with a colour), "
                                    "found 5"));
        m_mesh.vertices.push_back(DzVec3{n[0], n[1], n[2]});
    }

    void readUV(const QByteArrayList &tokens) {
        // u, with v and w optional (0 when left out).
        const std::vector<float> n = readNumbers(tokens, 1, 3, "\"vt\" takes 1 to 3 numbers");
        m_mesh.uvs.push_back(DzPnt2{n[0], n.size() > 1 ? n[1] : 0.0f});
    }

    void useMaterial(const QByteArray &rest) {
        const QString name = QString::fromUtf8(rest).trimmed();
        if (name.isEmpty())
            failHere(QStringLiteral("\"usemtl\" without a material name"));
        m_currentGroup = groupOf(name);
    }

    int groupOf(const QString &name) {
        auto found = m_groupIndex.find(name);
        if (found != m_groupIndex.end())
            return found->second;
        const int index = m_mesh.materialGroups.size();
        if (index == maximumMaterialGroups)
            failHere(tooManyMaterialGroups(index + 1));
        m_mesh.materialGroups.append(name);
        m_groupIndex.emplace(name, index);
        return index;
    }

    // An index as written: an integer other than 0, from 1, or from -1 back
    // from the last element read so far. Returns the index from 0, or -1 for
    // one past what was read so far, which is kept for the end.
    int readIndex(const QByteArray &written, bool isUV, int face) {
        const QString thing = isUV ? QStringLiteral("UV") : QStringLiteral("vertex");
        const long long countSoFar =
            isUV ? (long long)m_mesh.uvs.size() : (long long)m_mesh.vertices.size();
        const bool negative = written.startsWith('-');
        const QByteArray digits = negative || written.startsWith('+') ? written.mid(1) : written;
        long long value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                failHere(QStringLiteral("face %1: expected a %2 index, found %3")
                             .arg(face)
                             .arg(thing, json::quoted(QString::fromUtf8(written))));
            value = value > (LLONG_MAX - 9) / 10 ? LLONG_MAX : value * 10 + (c - '0');
        }
        if (digits.isEmpty())
            failHere(QStringLiteral("face %1: expected a %2 index, found %3")
                         .arg(face)
                         .arg(thing, json::quoted(QString::fromUtf8(written))));
        if (value == 0)
            failHere(QStringLiteral("face %1: %2 0 is out of range; OBJ indices count from 1")
                         .arg(face)
                         .arg(thing));
        if (negative) {
            if (value > countSoFar)
                failHere(QStringLiteral("face %1: %2 %3 counts back past the first %2; %4 were "
                                        "read so far")
                             .arg(face)
                             .arg(thing, QString::fromUtf8(written))
                             .arg(countSoFar));
            return int(countSoFar - value);
        }
        if (value > countSoFar) {
            m_forward.push_back(ForwardIndex{m_line, face, isUV, value, written});
            return value - 1 <= INT_MAX ? int(value - 1) : INT_MAX;
        }
        return int(value - 1);
    }

    void readFace(const QByteArrayList &tokens) {
        const int face = int(m_mesh.facets.size()) + 1;
        QByteArrayList corners;
        for (const QByteArray &token : tokens) {
            if (token.startsWith('#'))
                break;
            corners.append(token);
        }
        if (corners.size() < 3 || corners.size() > 4)
            failHere(QStringLiteral("face %1 has %2 corners; a facet has 3 or 4")
                         .arg(face)
                         .arg(corners.size()));
        DzFacet facet;
        int cornersWithUVs = 0;
        for (int c = 0; c < corners.size(); ++c) {
            // v, v/vt, v//vn or v/vt/vn; the normal is not kept, only checked.
            const QByteArrayList parts = corners[c].split('/');
            if (parts.size() > 3)
                failHere(QStringLiteral("face %1: expected a corner as v, v/vt, v//vn or "
                                        "v/vt/vn, found %2")
                             .arg(face)
                             .arg(json::quoted(QString::fromUtf8(corners[c]))));
            if (parts[0].isEmpty())
                failHere(QStringLiteral("face %1 has a corner without a vertex").arg(face));
            facet.m_vertIdx[c] = readIndex(parts[0], false, face);
            if (parts.size() > 1 && !parts[1].isEmpty()) {
                facet.m_uvIdx[c] = readIndex(parts[1], true, face);
                ++cornersWithUVs;
            }
            if (parts.size() > 2)
                checkNormalIndex(parts[2], face);
        }
        if (cornersWithUVs != 0 && cornersWithUVs != corners.size())
            failHere(QStringLiteral("face %1 has UVs at some corners only").arg(face));
        if (m_currentGroup < 0)
            m_currentGroup = groupOf(QStringLiteral("default"));
        facet.m_materialGroup = static_cast<unsigned short>(m_currentGroup);
        m_mesh.facets.push_back(facet);
    }

    void checkNormalIndex(const QByteArray &written, int face) const {
        const QByteArray digits = written.startsWith('-') ? written.mid(1) : written;
        bool isNumber = !digits.isEmpty();
        for (const char c : digits)
            isNumber = isNumber && c >= '0' && c <= '9';
        if (!isNumber)
            failHere(QStringLiteral("face %1: expected a normal index, found %2")
                         .arg(face)
                         .arg(json::quoted(QString::fromUtf8(written))));
    }

    void checkForwardIndices() {
        const long long vertexCount = (long long)m_mesh.vertices.size();
        const long long uvCount = (long long)m_mesh.uvs.size();
        for (const ForwardIndex &index : m_forward) {
            const long long count = index.isUV ? uvCount : vertexCount;
            if (index.index <= count)
                continue;
            m_line = index.line;
            failHere(QStringLiteral("face %1: %2 %3 is out of range; the file has %4 %5")
                         .arg(index.face)
                         .arg(index.isUV ? QStringLiteral("UV") : QStringLiteral("vertex"),
                              QString::fromUtf8(index.written))
                         .arg(count)
                         .arg(index.isUV ? QStringLiteral("UVs") : QStringLiteral("vertices")));
        }
    }

    MeshData m_mesh;
    std::map<QString, int> m_groupIndex;
    int m_currentGroup = -1;
    int m_line = 0;
    std::vector<ForwardIndex> m_forward;
};

} // namespace

MeshData readObjMesh(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("can't be read: %1").arg(file.errorString()));
    MeshData mesh = ObjReader().read(file.readAll());
    if (mesh.hasUVMap)
        mesh.uvLabel = QFileInfo(path).completeBaseName();
    return mesh;
}
