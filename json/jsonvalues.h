#pragma once
// Reading JSON values parsed by RapidJSON, with messages that say where:
// the path of keys and indices from the top, such as nodes[2].object.mesh.

#include <QByteArray>
#include <QString>

#include <cstddef>

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace json {

// The most arrays and objects inside one another that a text may have. The
// scene files and the documents need fewer than ten; a text nested deeper is
// refused before it can cost more than a little memory.
const int maximumNesting = 64;

// "nesting is too deep: more than 64 levels of arrays and objects".
QString nestingTooDeep();

// Passes SAX events on to a handler, and stops the parse at an array or
// object that would be nested more than maximumNesting deep.
template <typename Handler> class NestingLimit {
public:
    explicit NestingLimit(Handler &handler) : m_handler(handler) {}

    bool wasTooDeep() const { return m_tooDeep; }

    bool Null() { return m_handler.Null(); }
    bool Bool(bool b) { return m_handler.Bool(b); }
    bool Int(int i) { return m_handler.Int(i); }
    bool Uint(unsigned i) { return m_handler.Uint(i); }
    bool Int64(int64_t i) { return m_handler.Int64(i); }
    bool Uint64(uint64_t i) { return m_handler.Uint64(i); }
    bool Double(double d) { return m_handler.Double(d); }
    bool RawNumber(const char *text, rapidjson::SizeType length, bool copy) {
        return m_handler.RawNumber(text, length, copy);
    }
    bool String(const char *text, rapidjson::SizeType length, bool copy) {
        return m_handler.String(text, length, copy);
    }
    bool Key(const char *text, rapidjson::SizeType length, bool copy) {
        return m_handler.Key(text, length, copy);
    }
    bool StartObject() { return enter() && m_handler.StartObject(); }
    bool EndObject(rapidjson::SizeType members) {
        --m_depth;
        return m_handler.EndObject(members);
    }
    bool StartArray() { return enter() && m_handler.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) {
        --m_depth;
        return m_handler.EndArray(elements);
    }

private:
    bool enter() {
        if (m_depth == maximumNesting) {
            m_tooDeep = true;
            return false;
        }
        ++m_depth;
        return true;
    }

    Handler &m_handler;
    int m_depth = 0;
    bool m_tooDeep = false;
};

// Where a parse stopped ("line 3, column 3") and why ("Missing a comma ...").
struct ParseError {
    QString place;
    QString what;

    bool failed() const { return !what.isEmpty(); }
};

// Why a parse stopped, in the words of what stands there: the parser's own
// message, unless the byte where it stopped (byteThere, -1 at the end of the
// text) is a control character: a NUL byte outside a string ("a NUL byte,
// which JSON text can't hold"; the parser takes one for the end of the
// text), or a control character inside one ("a control character (U+0009)
// in a string: it is written as an escape, \u0009").
QString parseFault(rapidjson::ParseErrorCode code, int byteThere);
// The fault of a text the parser read soundly up to a NUL byte, as it takes
// that for the end: "a NUL byte, which JSON text can't hold".
QString nulByteFault();

// Parses UTF-8 text into the document with the given flags, iteratively (so
// depth costs no stack) and within maximumNesting. The whole text is read:
// a NUL byte in it is a fault where it stands.
template <unsigned flags> ParseError parse(rapidjson::Document &document, const QByteArray &utf8);

// "line L, column C" (from 1, the column in characters) of a byte offset
// into UTF-8 text, where the parser stopped.
QString placeOfOffset(const QByteArray &utf8, size_t offset);
// "line L, column C".
QString placeOfLine(qint64 line, qint64 column);
// The place after length bytes of UTF-8 text that starts at line, column.
QString placeAfter(const char *utf8, qint64 length, qint64 line, qint64 column);

template <unsigned flags> ParseError parse(rapidjson::Document &document, const QByteArray &utf8) {
    struct Generator {
        const QByteArray &utf8;
        rapidjson::ParseResult result;
        bool tooDeep = false;
        size_t end = 0; // where the parser stopped reading

        bool operator()(rapidjson::Document &handler) {
            rapidjson::MemoryStream bytes(utf8.constData(), size_t(utf8.size()));
            rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(bytes);
            NestingLimit<rapidjson::Document> limit(handler);
            rapidjson::Reader reader;
            result = reader.Parse<flags | rapidjson::kParseIterativeFlag>(stream, limit);
            tooDeep = limit.wasTooDeep();
            end = stream.Tell();
            return !result.IsError();
        }
    };
    Generator generator{utf8, rapidjson::ParseResult(), false, 0};
    document.Populate(generator);
    const auto byteAt = [&utf8](size_t offset) {
        return offset < size_t(utf8.size()) ? int(static_cast<unsigned char>(utf8[int(offset)]))
                                            : -1;
    };
    if (!generator.result.IsError()) {
        // The parser takes a NUL byte after the text for its end.
        if (generator.end < size_t(utf8.size()))
            return ParseError{placeOfOffset(utf8, generator.end), nulByteFault()};
        return ParseError();
    }
    return ParseError{placeOfOffset(utf8, generator.result.Offset()),
                      generator.tooDeep
                          ? nestingTooDeep()
                          : parseFault(generator.result.Code(), byteAt(generator.result.Offset()))};
}

// where.key; a key with a blank in it is quoted: figures[0]."hd faces".
QString keyPath(const QString &where, const char *key);
// where[index].
QString indexPath(const QString &where, rapidjson::SizeType index);
// "null", "a boolean", "an object", "an array", "a string" or "a number".
QString describe(const rapidjson::Value &value);
QString describe(rapidjson::Type type);
// "expected <what>, found <what the value is>".
QString expected(const char *what, const rapidjson::Value &found);
QString expected(const char *what, rapidjson::Type found);
// A string value's text, decoded from UTF-8 exactly (a leading byte-order
// mark is a character of the text, not a header).
QString text(const rapidjson::Value &value);
// The same for a string the parser reported: its UTF-8 bytes.
QString text(const char *utf8, rapidjson::SizeType length);
// The member of an object, or null.
const rapidjson::Value *find(const rapidjson::Value &object, const char *key);

// A name as a document holds it, in double quotes: '"' and '\\' escaped,
// control characters (U+0000 to U+001F, DEL and U+0080 to U+009F) and
// characters past Latin-1 as JSON escapes, so a name can't split or cut the
// line it is printed on, nor act on the terminal.
QString quoted(const QString &name);

// A count with its noun in the messages and listings: "1 facet", "2 facets".
QString counted(qint64 count, const char *one, const char *many);

// Why a text is not UTF-8, for a text that starts as UTF-16 or UTF-32 does
// (with or without a byte-order mark), or an empty text.
QString notUtf8Problem(const QByteArray &bytes);

} // namespace json
