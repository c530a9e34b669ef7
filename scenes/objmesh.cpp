#include "objmesh.h"

#include "meshlimits.h"
#include "json/jsonvalues.h"

#include <QFile>
#include <QFileInfo>

#include <charconv>
#include <climits>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

[[noreturn]] void fail(const QString &what) {
    throw std::runtime_error(what.toStdString());
}

// Statements that carry nothing a host facet mesh holds: free-form parameter
// vertices, lines, points, objects, groups, smoothing groups and material
// libraries. (Normals are not kept either, but their numbers are checked.)
const char *const ignoredStatements[] = {"vp", "l", "p", "o", "g", "s", "mtllib"};

// What a face corner's index refers to.
enum class Indexed { Vertex, UV, Normal };

// A corner's index that refers past what was read so far. OBJ files may point
// forward, so its range is known only at the end.
struct ForwardIndex {
    int line;
    int face;
    Indexed kind;
    long long index; // from 1; LLONG_MAX for a number too big to hold
    QString written;
};

QString thingOf(Indexed kind) {
    switch (kind) {
    case Indexed::Vertex:
        return QStringLiteral("vertex");
    case Indexed::UV:
        return QStringLiteral("UV");
    case Indexed::Normal:
        return QStringLiteral("normal");
    }
    return QString();
}

QString countOf(Indexed kind, long long count) {
    switch (kind) {
    case Indexed::Vertex:
        return json::counted(count, "vertex", "vertices");
    case Indexed::UV:
        return json::counted(count, "UV", "UVs");
    case Indexed::Normal:
        return json::counted(count, "normal", "normals");
    }
    return QString();
}

// Whether the bytes are UTF-8: no stray continuation byte, no sequence cut
// short, too long, past U+10FFFF or a surrogate.
bool isUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned least = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            least = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        unsigned code = lead & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

using Text = std::string_view;

QString fromText(Text text) {
    return QString::fromUtf8(text.data(), int(text.size()));
}

bool startsWith(Text text, char c) {
    return !text.empty() && text.front() == c;
}

// The file is read through views into its bytes, and a line's tokens into one
// reused list, so a large mesh costs no allocation per line.
class ObjReader {
public:
    MeshData read(const QByteArray &bytes) {
        const Text file(bytes.constData(), size_t(bytes.size()));
        // Some editors start a UTF-8 file with a byte-order mark; it is no statement.
        size_t start = file.substr(0, 3) == Text("\xEF\xBB\xBF") ? 3 : 0;
        while (start < file.size()) {
            ++m_line;
            size_t end = start;
            while (end < file.size() && file[end] != '\n' && file[end] != '\r')
                ++end;
            readLine(file.substr(start, end - start));
            // A line ends with "\n", "\r\n" or "\r".
            if (end + 1 < file.size() && file[end] == '\r' && file[end + 1] == '\n')
                ++end;
            start = end + 1;
        }
        if (m_mesh.vertices.empty())
            fail(QStringLiteral("the file has no vertices"));
        checkForwardIndices();
        m_mesh.type = MeshType::Facet;
        m_mesh.hasUVMap = !m_mesh.uvs.empty();
        return std::move(m_mesh);
    }

private:
    [[noreturn]] void failHere(const QString &what) const {
        fail(QStringLiteral("line %1: %2").arg(m_line).arg(what));
    }

    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

    // A fault at a byte of the line: its line and column (in characters).
    [[noreturn]] void failAt(Text line, size_t at, const QString &what) const {
        qint64 column = 1;
        for (size_t i = 0; i < at && i < line.size(); ++i)
            if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80)
                ++column;
        fail(QStringLiteral("line %1, column %2: %3").arg(m_line).arg(column).arg(what));
    }

    void readLine(Text line) {
        unsigned char any = 0;
        for (size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            const unsigned char byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && !isBlank(c)) || byte == 0x7F)
                failAt(line, i, QStringLiteral("binary data, not OBJ text"));
            any |= byte;
        }

        // The statement's arguments, up to a comment.
        m_tokens.clear();
        Text keyword;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && isBlank(line[i]))
                ++i;
            const size_t tokenStart = i;
            while (i < line.size() && !isBlank(line[i]))
                ++i;
            if (i == tokenStart)
                break;
            const Text token = line.substr(tokenStart, i - tokenStart);
            if (startsWith(token, '#'))
                break;
            if (keyword.empty())
                keyword = token;
            else
                m_tokens.push_back(token);
        }
        for (size_t i = 0; i < keyword.size(); ++i)
            if (static_cast<unsigned char>(keyword[i]) > 0x7E)
                failAt(line, size_t(keyword.data() - line.data()) + i,
                       QStringLiteral("binary data, not OBJ text"));
        // A material name is text: bytes that are not UTF-8 would become
        // another name. A comment is held to it as well, as the whole line is.
        if ((any & 0x80) && !isUtf8(line))
            failHere(QStringLiteral("the line is not UTF-8 text"));
        if (keyword.empty())
            return;
        if (keyword == "v")
            readVertex();
        else if (keyword == "vt")
            readUV();
        else if (keyword == "f")
            readFace();
        else if (keyword == "usemtl")
            // The name is the rest of the line, blanks and "#" included.
            useMaterial(line.substr(line.find("usemtl") + 6));
        else if (keyword == "vn") {
            readNumbers(3, 3, "\"vn\" takes 3 numbers");
            ++m_normals;
        } else if (!isIgnored(keyword))
            failHere(QStringLiteral("unknown statement %1").arg(json::quoted(fromText(keyword))));
    }

    static bool isIgnored(Text keyword) {
        for (const char *ignored : ignoredStatements)
            if (keyword == ignored)
                return true;
        return false;
    }

    // The statement's numbers, from minimum to maximum of them; a number must
    // be finite and fit in single precision.
    const std::vector<float> &readNumbers(size_t minimum, size_t maximum, const char *takes) {
        m_numbers.clear();
        for (const Text token : m_tokens)
            m_numbers.push_back(readFloat(token));
        if (m_numbers.size() < minimum || m_numbers.size() > maximum)
            failHere(
                QStringLiteral("%1, found %2").arg(QString::fromUtf8(takes)).arg(m_numbers.size()));
        return m_numbers;
    }

    // A decimal number as OBJ writes it: a sign, digits with or without a
    // point, an exponent. Other texts (nan, inf, "1,5", hexadecimal) are not.
    static bool isDecimal(Text token) {
        size_t i = 0;
        const auto digitsFrom = [&token, &i]() {
            const size_t first = i;
            while (i < token.size() && token[i] >= '0' && token[i] <= '9')
                ++i;
            return i - first;
        };
        if (i < token.size() && (token[i] == '+' || token[i] == '-'))
            ++i;
        size_t digits = digitsFrom();
        if (i < token.size() && token[i] == '.') {
            ++i;
            digits += digitsFrom();
        }
        if (digits == 0)
            return false;
        if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
            ++i;
            if (i < token.size() && (token[i] == '+' || token[i] == '-'))
                ++i;
            if (digitsFrom() == 0)
                return false;
        }
        return i == token.size();
    }

    float readFloat(Text token) const {
        if (!isDecimal(token))
            failHere(
                QStringLiteral("expected a number, found %1").arg(json::quoted(fromText(token))));
        // from_chars takes no plus sign; it rounds correctly and ignores the locale.
        const Text digits = startsWith(token, '+') ? token.substr(1) : token;
        double number = 0;
        const std::from_chars_result read =
            std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (read.ec == std::errc::result_out_of_range) {
            // Too small for a double is 0; too large is beyond any float.
            const double outside = QByteArray(token.data(), int(token.size())).toDouble();
            if (std::isinf(outside))
                failHere(QStringLiteral("%1 is beyond the range of a single-precision number")
                             .arg(fromText(token)));
            number = 0;
        }
        const float single = float(number);
        if (std::isinf(single))
            failHere(floatRangeProblem(number));
        return single;
    }

    void readVertex() {
        // x y z, with an optional weight w or a colour r g b after them.
        const char takes[] = "\"v\" takes 3 numbers (or 4 with a weight, 6 with a colour)";
        const std::vector<float> &n = readNumbers(3, 6, takes);
        if (n.size() == 5)
            failHere(QStringLiteral("%1, found 5").arg(QString::fromUtf8(takes)));
        m_mesh.vertices.push_back(DzVec3{n[0], n[1], n[2]});
    }

    void readUV() {
        // u, with v and w optional (0 when left out).
        const std::vector<float> &n = readNumbers(1, 3, "\"vt\" takes 1 to 3 numbers");
        m_mesh.uvs.push_back(DzPnt2{n[0], n.size() > 1 ? n[1] : 0.0f});
    }

    void useMaterial(Text rest) {
        const QString name = fromText(rest).trimmed();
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
    // from the last element read so far. Returns the index from 0; one past
    // what was read so far is kept to be checked at the end.
    int readIndex(Text written, Indexed kind, int face) {
        const QString thing = thingOf(kind);
        const long long countSoFar = countSoFarOf(kind);
        const bool negative = startsWith(written, '-');
        const Text digits = negative || startsWith(written, '+') ? written.substr(1) : written;
        long long value = 0;
        bool isNumber = !digits.empty();
        for (const char c : digits) {
            isNumber = isNumber && c >= '0' && c <= '9';
            value = value > (LLONG_MAX - 9) / 10 ? LLONG_MAX : value * 10 + (c - '0');
        }
        if (!isNumber)
            failHere(QStringLiteral("face %1: expected a %2 index, found %3")
                         .arg(face)
                         .arg(thing, json::quoted(fromText(written))));
        if (value == 0)
            failHere(QStringLiteral("face %1: %2 0 is out of range; OBJ indices count from 1")
                         .arg(face)
                         .arg(thing));
        if (negative) {
            if (value > countSoFar)
                failHere(QStringLiteral("face %1: %2 %3 counts back past the first %2; %4 read "
                                        "so far")
                             .arg(face)
                             .arg(thing, fromText(written))
                             .arg(countSoFar == 1 ? QStringLiteral("1 was")
                                                  : QStringLiteral("%1 were").arg(countSoFar)));
            return int(countSoFar - value);
        }
        if (value > countSoFar) {
            m_forward.push_back(ForwardIndex{m_line, face, kind, value, fromText(written)});
            return value - 1 <= INT_MAX ? int(value - 1) : INT_MAX;
        }
        return int(value - 1);
    }

    void readFace() {
        const int face = int(m_mesh.facets.size()) + 1;
        const size_t corners = m_tokens.size();
        if (corners < 3 || corners > 4)
            failHere(QStringLiteral("face %1 has %2 corners; a facet has 3 or 4")
                         .arg(face)
                         .arg(corners));
        DzFacet facet;
        size_t cornersWithUVs = 0;
        for (size_t c = 0; c < corners; ++c) {
            // v, v/vt, v//vn or v/vt/vn; the normal is not kept, only checked.
            const Text corner = m_tokens[c];
            Text parts[3];
            size_t partCount = 0;
            size_t from = 0;
            while (true) {
                const size_t slash = corner.find('/', from);
                if (partCount == 3)
                    failHere(QStringLiteral("face %1: expected a corner as v, v/vt, v//vn or "
                                            "v/vt/vn, found %2")
                                 .arg(face)
                                 .arg(json::quoted(fromText(corner))));
                parts[partCount++] =
                    corner.substr(from, slash == Text::npos ? Text::npos : slash - from);
                if (slash == Text::npos)
                    break;
                from = slash + 1;
            }
            if (parts[0].empty())
                failHere(QStringLiteral("face %1 has a corner without a vertex").arg(face));
            facet.m_vertIdx[c] = readIndex(parts[0], Indexed::Vertex, face);
            if (partCount > 1 && !parts[1].empty()) {
                facet.m_uvIdx[c] = readIndex(parts[1], Indexed::UV, face);
                ++cornersWithUVs;
            }
            // The normal is not kept, only checked.
            if (partCount > 2)
                readIndex(parts[2], Indexed::Normal, face);
        }
        if (cornersWithUVs != 0 && cornersWithUVs != corners)
            failHere(QStringLiteral("face %1 has UVs at some corners only").arg(face));
        if (m_currentGroup < 0)
            m_currentGroup = groupOf(QStringLiteral("default"));
        facet.m_materialGroup = static_cast<unsigned short>(m_currentGroup);
        m_mesh.facets.push_back(facet);
    }

    long long countSoFarOf(Indexed kind) const {
        switch (kind) {
        case Indexed::Vertex:
            return (long long)m_mesh.vertices.size();
        case Indexed::UV:
            return (long long)m_mesh.uvs.size();
        case Indexed::Normal:
            return m_normals;
        }
        return 0;
    }

    void checkForwardIndices() {
        for (const ForwardIndex &index : m_forward) {
            const long long count = countSoFarOf(index.kind);
            if (index.index <= count)
                continue;
            m_line = index.line;
            failHere(QStringLiteral("face %1: %2 %3 is out of range; the file has %4")
                         .arg(index.face)
                         .arg(thingOf(index.kind), index.written, countOf(index.kind, count)));
        }
    }

    MeshData m_mesh;
    std::map<QString, int> m_groupIndex;
    int m_currentGroup = -1;
    int m_line = 0;
    long long m_normals = 0; // "vn" statements read so far
    std::vector<Text> m_tokens;
    std::vector<float> m_numbers;
    std::vector<ForwardIndex> m_forward;
};

} // namespace

MeshData readObjMesh(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("can't be read: %1").arg(file.errorString()));
    QString problem;
    const QByteArray text = readWholeFile(file, &problem);
    if (!problem.isEmpty())
        fail(problem);
    MeshData mesh = ObjReader().read(text);
    if (mesh.hasUVMap)
        mesh.uvLabel = QFileInfo(path).completeBaseName();
    return mesh;
}
