#include "documentchecker.h"

#include "checkerkeys.h"
#include "checkerroles.h"
#include "checkstate.h"
#include "placedstream.h"
#include "scalar.h"
#include "textsources.h"
#include "json/jsonvalues.h"

#include <QBuffer>
#include <QFile>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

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

// The parser's events, passed to the rules of the role the innermost open
// container plays (checkerroles.h).
class Checker {
public:
    Checker(DocumentCheck &check, ChunkStream &stream) : m_state(check), m_stream(stream) {}

    // The structure's first fault, empty while there is none.
    const QString &fault() const { return m_state.fault(); }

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
        m_state.setKeyCutFrom(m_stream.cutStringCharacters());
        if (!m_state.checking())
            return true;
        Frame &frame = m_state.frames().back();
        frame.key = keyOf(text, length);
        if (m_state.asks(frame))
            rulesOf(frame.role).key(m_state, frame, text, length);
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return end(); }
    bool EndArray(rapidjson::SizeType) { return end(); }

private:
    bool integer(bool isInt, int value, double number) {
        // The most common case first: a number in a list of numbers only counts.
        std::vector<Frame> &frames = m_state.frames();
        if (!frames.empty() && frames.back().role == Role::Numbers) {
            ++frames.back().count;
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
        if (!m_state.checking())
            return true;
        std::vector<Frame> &frames = m_state.frames();
        if (frames.empty()) {
            m_state.fault(QStringLiteral("the top level"), json::expected("an object", value.type));
            return true;
        }
        Frame &frame = frames.back();
        if (frame.role != Role::Ignored && m_state.asks(frame))
            rulesOf(frame.role).scalar(m_state, frame, value);
        ++frames.back().count;
        return true;
    }

    bool start(bool isObject) {
        if (!m_state.checking())
            return true;
        std::vector<Frame> &frames = m_state.frames();
        Frame child;
        child.isObject = isObject;
        if (frames.empty()) {
            if (isObject)
                child.role = Role::Root;
            else
                m_state.fault(QStringLiteral("the top level"),
                              json::expected("an object", rapidjson::kArrayType));
            frames.push_back(child);
            return true;
        }
        Frame &top = frames.back();
        if (top.role == Role::Ignored) {
            ++top.nested; // contents that nothing checks need no frames of their own
            return true;
        }
        if (m_state.asks(top))
            rulesOf(top.role).start(m_state, top, child);
        frames.push_back(child);
        return true;
    }

    bool end() {
        if (!m_state.checking())
            return true;
        std::vector<Frame> &frames = m_state.frames();
        if (frames.empty())
            return true;
        if (frames.back().role == Role::Ignored && frames.back().nested > 0) {
            --frames.back().nested;
            return true;
        }
        const Frame &done = frames.back();
        if (m_state.asks(done))
            rulesOf(done.role).finish(m_state, done);
        frames.pop_back();
        if (!frames.empty())
            ++frames.back().count;
        return true;
    }

    CheckState m_state;
    ChunkStream &m_stream;
};

// Parses and checks the text of a source; a fault in the source comes
// first, then a fault of the JSON syntax, then one of the structure.
void checkSource(TextSource &source, DocumentCheck &check) {
    ChunkStream stream(source);
    Checker checker(check, stream);
    json::NestingLimit<Checker> limited(checker);
    // The recursive parser: the nesting limit bounds its depth, and it takes
    // far fewer steps per value than the iterative one's state machine.
    rapidjson::Reader reader;
    const rapidjson::ParseResult parsed =
        reader.Parse<rapidjson::kParseNanAndInfFlag>(stream, limited);
    // A text read soundly up to a NUL byte: the place of the NUL, before the
    // rest is drained.
    qint64 nulAt = -1;
    QString nulPlace;
    if (!parsed.IsError() && stream.stoppedAtNulByte()) {
        nulAt = qint64(stream.Tell());
        nulPlace = stream.placeOf(stream.Tell());
    }
    source.drain();
    if (!source.fault().isEmpty())
        check.fault = source.fault();
    else if (limited.wasTooDeep())
        // The parser stops just after the bracket one level too deep; the
        // message places the bracket itself.
        check.fault =
            stream.placeOf(parsed.Offset() - 1) + QStringLiteral(": ") + json::nestingTooDeep();
    else if (parsed.IsError())
        check.fault = stream.placeOf(parsed.Offset()) + QStringLiteral(": ") +
                      json::parseFault(parsed.Code(), stream.byteAt(parsed.Offset()));
    else if (nulAt >= 0)
        // The parser took the NUL byte for the end of the text.
        check.fault = nulPlace + QStringLiteral(": ") + json::nulByteFault();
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
