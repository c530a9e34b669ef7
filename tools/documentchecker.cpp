#include "documentchecker.h"

#include "format/documentformat.h"
#include "gunzip.h"
#include "json/jsonvalues.h"

#include <QBuffer>
#include <QFile>
#include <QTextCodec>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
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

namespace key = documentformat::key;
using documentformat::maximumMaterialGroups;
// Compared with the members read so far, which are counted unsigned.
const quint64 faceMembers = documentformat::faceMembers;
const quint64 faceCorners = documentformat::faceCorners;
const quint64 faceGroupMember = documentformat::faceGroupMember;

const int utf8Mib = 106;

// ---------------------------------------------------------------------------
// The text, in chunks.

// A piece of the text. The document is Latin-1 and the parser reads UTF-8, so
// a piece with bytes over 127 (only names can have them) is converted first;
// its line ends are counted, so a parse error can be placed without keeping
// the text.
struct Chunk {
    QByteArray text;
    bool prepared = false; // text is UTF-8 and counted
    qint64 lineEnds = 0;
    qint64 lastLineCharacters = 0; // after the last line end, or all of them

    void prepare() {
        if (prepared)
            return;
        prepared = true;
        unsigned char any = 0;
        for (const char c : text)
            any |= static_cast<unsigned char>(c);
        if (any & 0x80)
            text = QString::fromLatin1(text).toUtf8();
        recount();
    }

    // Counts the line ends and the last line's characters again.
    void recount() {
        const char *begin = text.constData();
        const char *end = begin + text.size();
        lineEnds = std::count(begin, end, '\n');
        if (lineEnds > 0) {
            const char *lastLineEnd = end - 1;
            while (*lastLineEnd != '\n')
                --lastLineEnd;
            begin = lastLineEnd + 1;
        }
        lastLineCharacters = std::count_if(begin, end, [](char c) {
            // a UTF-8 continuation byte belongs to the character before
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        });
    }
};

// Where the text comes from: one chunk after the other, until done.
class TextSource {
public:
    virtual ~TextSource() = default;
    // The next chunk of Latin-1 text, or false at the end (or at a fault).
    virtual bool next(Chunk &chunk) = 0;
    // Reads what is left without handing it out, to find a fault further on.
    virtual void drain() {
        Chunk chunk;
        while (next(chunk)) {
        }
    }
    // Empty when the source was sound, else its fault.
    virtual QString fault() const { return QString(); }
};

class TextInOneChunk : public TextSource {
public:
    explicit TextInOneChunk(const QByteArray &text) : m_text(text) {}
    bool next(Chunk &chunk) override {
        if (m_done)
            return false;
        m_done = true;
        chunk = Chunk();
        chunk.text = m_text;
        return !m_text.isEmpty();
    }

private:
    QByteArray m_text;
    bool m_done = false;
};

// Text read from a device in chunks, until its end.
class DeviceSource : public TextSource {
public:
    explicit DeviceSource(QIODevice &device) : m_device(device) {}
    bool next(Chunk &chunk) override {
        chunk = Chunk();
        if (m_ended)
            return false;
        chunk.text.resize(chunkSize);
        const qint64 read = m_device.read(chunk.text.data(), chunkSize);
        if (read <= 0) {
            m_ended = true;
            return false;
        }
        chunk.text.resize(int(read));
        m_textBytes += read;
        return true;
    }
    qint64 textBytes() const { return m_textBytes; }

private:
    static const int chunkSize = 1024 * 1024;
    QIODevice &m_device;
    bool m_ended = false;
    qint64 m_textBytes = 0;
};

// Inflates a gzip stream read from a device, chunk by chunk, with the one
// gzip reader; its fault comes after the last bytes it inflated.
class GzipSource : public TextSource {
public:
    explicit GzipSource(QIODevice &device) : m_reader(device) {}

    bool next(Chunk &piece) override {
        piece = Chunk();
        QByteArray &chunk = piece.text;
        if (m_reader.isFinished())
            return false;
        chunk.resize(chunkSize);
        const qint64 inflated = m_reader.read(chunk.data(), chunk.size());
        chunk.resize(int(inflated));
        return !chunk.isEmpty();
    }

    QString fault() const override { return m_reader.fault(); }
    qint64 textBytes() const { return m_reader.textBytes(); }
    qint64 compressedBytes() const { return m_reader.compressedBytes(); }

private:
    static const int chunkSize = 1024 * 1024;

    GzipReader m_reader;
};

// Runs a source on a thread of its own, a few chunks ahead of the reader, so
// inflating and parsing take place at the same time.
class SourceAhead : public TextSource {
public:
    explicit SourceAhead(TextSource &source) : m_source(source) {
        m_thread = std::thread([this] { produce(); });
    }
    ~SourceAhead() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    bool next(Chunk &chunk) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_chunks.empty() || m_done; });
        if (m_chunks.empty())
            return false;
        chunk = m_chunks.front();
        m_chunks.pop_front();
        m_changed.notify_all();
        return true;
    }
    QString fault() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_done ? m_source.fault() : QString();
    }

private:
    static const size_t chunksAhead = 4;

    void produce() {
        Chunk chunk;
        for (;;) {
            const bool more = m_source.next(chunk);
            if (more)
                chunk.prepare();
            std::unique_lock<std::mutex> lock(m_mutex);
            if (more) {
                m_changed.wait(lock,
                               [this] { return m_chunks.size() < chunksAhead || m_stopping; });
                if (!m_stopping) {
                    m_chunks.push_back(chunk);
                    chunk = Chunk(); // the reader owns its text now
                }
            }
            if (!more || m_stopping) {
                m_done = true;
                m_changed.notify_all();
                return;
            }
            m_changed.notify_all();
        }
    }

    TextSource &m_source;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Chunk> m_chunks;
    bool m_done = false;
    bool m_stopping = false;
};

// Strings of the text cut to a bounded prefix before the parser sees them, so
// that a name or key of any length costs bounded memory: the parser keeps a
// string whole while it reads it. A cut string keeps its first keptBytes
// bytes (never ending inside an escape or a character) and its closing
// quote; its length as written (in characters, an escape counting as the
// characters it is written with) is kept for the message or the listing.
//
// What is dropped is checked as the parser would check it: at the first
// byte the parser would refuse (a control character, an escape that is not
// one, a surrogate without its pair), the cutter stops, and the text from
// there on, the pending escape with it, passes unchanged, so the parser
// refuses it where it is.
class LongStringCutter {
public:
    static const int keptBytes = 1024;

    // Characters dropped just before an offset of the text as cut, so a
    // place after them on their line is counted as written.
    struct Shift {
        qint64 offset;
        qint64 characters;
    };

    // Cuts the strings in a chunk of UTF-8 text that starts at offset start
    // of the text the parser reads (as cut), adding where it dropped text to
    // shifts. False when nothing changed.
    bool cut(QByteArray &text, qint64 start, std::deque<Shift> &shifts) {
        if (m_stopped || (!m_inString && !text.contains('"')))
            return false;
        QByteArray out;
        // A string being dropped goes on from the chunk before.
        bool changed = m_dropping;
        const char *const begin = text.constData();
        const int size = text.size();
        int copiedUpTo = 0; // bytes before this are in out (when changed)
        int i = 0;
        const auto keepTo = [&](int end) {
            if (changed)
                out.append(begin + copiedUpTo, end - copiedUpTo);
            copiedUpTo = end;
        };
        while (i < size && !m_stopped) {
            if (!m_inString) {
                const void *quote = std::memchr(begin + i, '"', std::size_t(size - i));
                if (!quote)
                    break;
                i = int(static_cast<const char *>(quote) - begin) + 1;
                startString();
                continue;
            }
            const unsigned char c = static_cast<unsigned char>(begin[i]);
            if (!m_dropping && m_escape == Escape::None && m_kept >= keptBytes &&
                (c & 0xC0) != 0x80 && c != '"') {
                // The cut starts here.
                if (!changed) {
                    out.reserve(size);
                    out.append(begin, i);
                    changed = true;
                } else {
                    keepTo(i);
                }
                copiedUpTo = i;
                m_dropping = true;
            }
            const bool inEscape = m_escape != Escape::None;
            const bool sound = step(c);
            if (!sound) {
                // The parser refuses this byte: everything from the pending
                // escape on passes unchanged (the pending escape holds it).
                if (m_dropping) {
                    shifts.push_back(Shift{start + out.size(), m_dropped - m_pending.size()});
                    out.append(m_pending);
                    copiedUpTo = inEscape ? i + 1 : i;
                }
                m_stopped = true;
                break;
            }
            ++i;
            if (!m_inString) {
                // The closing quote: a cut string gets one too.
                if (m_dropping) {
                    shifts.push_back(Shift{start + out.size(), m_dropped});
                    out.append('"');
                    copiedUpTo = i;
                    m_cuts.push_back(Cut{start + out.size(), m_characters});
                    m_dropping = false;
                }
                continue;
            }
            if (m_dropping)
                copiedUpTo = i; // dropped
            else
                ++m_kept;
        }
        if (!changed)
            return false;
        keepTo(size);
        text = out;
        return true;
    }

    // The length as written of the cut string whose closing quote ends just
    // before offset end, or -1 when that string was not cut.
    qint64 charactersOfStringEndingAt(qint64 end) {
        while (!m_cuts.empty() && m_cuts.front().end < end)
            m_cuts.pop_front();
        if (m_cuts.empty() || m_cuts.front().end != end)
            return -1;
        const qint64 characters = m_cuts.front().characters;
        m_cuts.pop_front();
        return characters;
    }

private:
    struct Cut {
        qint64 end; // the offset just after its closing quote
        qint64 characters;
    };
    enum class Escape { None, Backslash, Hex, PairBackslash, PairU, PairHex };

    void startString() {
        m_inString = true;
        m_escape = Escape::None;
        m_kept = 0;
        m_characters = 0;
        m_dropped = 0;
        m_dropping = false;
        m_pending.clear();
    }

    static int hexValue(unsigned char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // One byte of a string; false for one the parser refuses.
    bool step(unsigned char c) {
        const qint64 before = m_characters;
        const bool sound = count(c);
        if (m_dropping)
            m_dropped += m_characters - before;
        return sound;
    }

    bool count(unsigned char c) {
        if (m_escape != Escape::None && m_dropping)
            m_pending.append(char(c));
        switch (m_escape) {
        case Escape::None:
            if (c == '"') {
                m_inString = false;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                m_escape = Escape::Backslash;
                m_pending = m_dropping ? QByteArray("\\") : QByteArray();
            }
            ++m_characters;
            if ((c & 0xC0) == 0x80)
                --m_characters; // a UTF-8 continuation byte: the same character
            return true;
        case Escape::Backslash:
        case Escape::PairBackslash:
            if (m_escape == Escape::PairBackslash) {
                ++m_characters;
                if (c != '\\')
                    return false;
                m_escape = Escape::PairU;
                return true;
            }
            ++m_characters;
            if (c == 'u') {
                m_escape = Escape::Hex;
                m_hexLeft = 4;
                m_code = 0;
                return true;
            }
            if (std::strchr("\"\\/bfnrt", c) && c != 0) {
                m_escape = Escape::None;
                m_pending.clear();
                return true;
            }
            return false;
        case Escape::PairU:
            ++m_characters;
            if (c != 'u')
                return false;
            m_escape = Escape::PairHex;
            m_hexLeft = 4;
            m_code = 0;
            return true;
        case Escape::Hex:
        case Escape::PairHex: {
            ++m_characters;
            const int value = hexValue(c);
            if (value < 0)
                return false;
            m_code = m_code * 16 + unsigned(value);
            if (--m_hexLeft > 0)
                return true;
            if (m_escape == Escape::Hex && m_code >= 0xD800 && m_code <= 0xDBFF) {
                m_escape = Escape::PairBackslash;
                return true;
            }
            if (m_escape == Escape::PairHex && (m_code < 0xDC00 || m_code > 0xDFFF))
                return false;
            m_escape = Escape::None;
            m_pending.clear();
            return true;
        }
        }
        return true;
    }

    bool m_stopped = false;
    bool m_inString = false;
    Escape m_escape = Escape::None;
    int m_hexLeft = 0;
    unsigned m_code = 0;
    qint64 m_kept = 0;
    qint64 m_characters = 0;
    qint64 m_dropped = 0; // characters of the string dropped so far
    bool m_dropping = false;
    QByteArray m_pending; // the escape being dropped, until it is known sound
    std::deque<Cut> m_cuts;
};

// The parser's input stream over the chunks of a source. The document is
// Latin-1 and the parser reads UTF-8, so a chunk with bytes over 127 (only
// names can have them) is converted first; offsets count UTF-8 bytes. It
// counts lines per chunk, so a parse error can be placed by line and column.
class ChunkStream {
public:
    typedef char Ch;

    explicit ChunkStream(TextSource &source)
        : m_source(source), m_begin(m_chunk.constData()), m_current(m_begin), m_end(m_begin) {}

    // Every chunk ends in a NUL (a QByteArray's terminator), so only a NUL
    // needs the look whether the chunk is at its end.
    RAPIDJSON_FORCEINLINE Ch Peek() {
        const Ch c = *m_current;
        if (c == '\0')
            return peekAtEnd();
        return c;
    }
    RAPIDJSON_FORCEINLINE Ch Take() {
        const Ch c = *m_current;
        if (c == '\0')
            return takeAtEnd();
        ++m_current;
        return c;
    }
    // Skips blanks, tabs and line ends in the chunk's own memory.
    void skipWhitespace() {
        for (;;) {
            while (m_current != m_end && (*m_current == ' ' || *m_current == '\n' ||
                                          *m_current == '\r' || *m_current == '\t'))
                ++m_current;
            if (m_current != m_end || !advance())
                return;
        }
    }
    size_t Tell() const { return size_t(m_chunkStart + (m_current - m_begin)); }

    // The length as written of the string the parser has just read, when
    // it was cut; -1 when it is whole.
    qint64 cutStringCharacters() { return m_cutter.charactersOfStringEndingAt(qint64(Tell())); }

    // Only for parsing in place, which the checker doesn't do.
    Ch *PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch *) { return 0; }

    // "line L, column C" (from 1, the column in characters) of an offset
    // within the current or the previous chunk.
    QString placeOf(size_t offset) const {
        const Place &place = qint64(offset) >= m_chunkStart ? m_place : m_previousPlace;
        const QByteArray &text = qint64(offset) >= m_chunkStart ? m_chunk : m_previousChunk;
        const qint64 start = qint64(offset) >= m_chunkStart ? m_chunkStart : m_previousStart;
        const qint64 end = std::min<qint64>(qint64(offset) - start, text.size());
        // The last line up to the offset is counted with what was cut out of
        // its strings.
        qint64 line = place.line;
        qint64 column = place.column;
        const char *const begin = text.constData();
        const char *const lastLineEnd =
            static_cast<const char *>(memrchr(begin, '\n', std::size_t(qMax<qint64>(0, end))));
        const qint64 lineStart = lastLineEnd ? lastLineEnd - begin + 1 : 0;
        if (lastLineEnd) {
            line += std::count(begin, begin + lineStart, '\n');
            column = 1;
        }
        column += droppedOnLineTo(text, start, qint64(offset));
        return json::placeAfter(begin + lineStart, end - lineStart, line, column);
    }

private:
    struct Place {
        qint64 line = 1;
        qint64 column = 1;
    };

    // The characters cut out of strings on the line of offset, before it,
    // within a chunk of text that starts at start.
    qint64 droppedOnLineTo(const QByteArray &text, qint64 start, qint64 offset) const {
        qint64 lineStart = start;
        const qint64 end = std::min<qint64>(offset - start, text.size());
        for (qint64 i = end - 1; i >= 0; --i)
            if (text[int(i)] == '\n') {
                lineStart = start + i + 1;
                break;
            }
        qint64 dropped = 0;
        for (const LongStringCutter::Shift &shift : m_shifts)
            if (shift.offset >= lineStart && shift.offset <= offset)
                dropped += shift.characters;
        return dropped;
    }

    Ch peekAtEnd() {
        if (m_current == m_end && !advance())
            return '\0';
        return *m_current;
    }
    Ch takeAtEnd() {
        if (m_current == m_end && !advance())
            return '\0';
        return *m_current++;
    }

    bool advance() {
        if (m_ended)
            return false;
        Chunk next;
        if (!m_source.next(next)) {
            m_ended = true;
            return false;
        }
        next.prepare();
        // The place at the end of the chunk that is done, before the next
        // one's cuts are known.
        Place after = m_place;
        if (m_counted.lineEnds > 0) {
            after.line += m_counted.lineEnds;
            after.column = 1;
        }
        after.column += m_counted.lastLineCharacters +
                        droppedOnLineTo(m_chunk, m_chunkStart, m_chunkStart + m_chunk.size());
        if (m_cutter.cut(next.text, m_chunkStart + m_chunk.size(), m_shifts))
            next.recount();
        // Only the current and the previous chunk are ever placed in.
        while (!m_shifts.empty() && m_shifts.front().offset < m_chunkStart)
            m_shifts.pop_front();
        m_previousPlace = m_place;
        m_previousStart = m_chunkStart;
        m_chunkStart += m_chunk.size();
        m_place = after;
        m_previousChunk.swap(m_chunk);
        m_chunk = next.text;
        m_counted = next;
        m_counted.text = QByteArray();
        m_begin = m_current = m_chunk.constData();
        m_end = m_begin + m_chunk.size();
        return m_current != m_end || advance();
    }

    TextSource &m_source;
    LongStringCutter m_cutter;
    std::deque<LongStringCutter::Shift> m_shifts; // in the current and previous chunk
    QByteArray m_chunk;
    Chunk m_counted; // the current chunk's counts
    QByteArray m_previousChunk;
    const char *m_begin;
    const char *m_current;
    const char *m_end;
    qint64 m_chunkStart = 0;
    qint64 m_previousStart = 0;
    Place m_place;
    Place m_previousPlace;
    bool m_ended = false;
};

// The parser skips blanks through this, found by argument-dependent lookup in
// place of its own character-by-character loop.
void SkipWhitespace(ChunkStream &stream) {
    stream.skipWhitespace();
}

// ---------------------------------------------------------------------------
// The checks, as events.

// What a value in the text is, as the messages name it.
enum class ValueType { Null, Boolean, Object, Array, String, Number };

// The JSON helpers name the types as the scene-file reader does.
rapidjson::Type jsonType(ValueType type) {
    switch (type) {
    case ValueType::Null:
        return rapidjson::kNullType;
    case ValueType::Boolean:
        return rapidjson::kTrueType;
    case ValueType::Object:
        return rapidjson::kObjectType;
    case ValueType::Array:
        return rapidjson::kArrayType;
    case ValueType::String:
        return rapidjson::kStringType;
    case ValueType::Number:
        return rapidjson::kNumberType;
    }
    return rapidjson::kNullType;
}

QString expected(const char *what, ValueType found) {
    return json::expected(what, jsonType(found));
}

// One scalar value, as the parser reported it.
struct Scalar {
    ValueType type = ValueType::Null;
    bool isInt = false; // a number that fits a 32-bit signed integer
    int intValue = 0;
    double number = 0;
    const char *text = nullptr; // a string's UTF-8 bytes
    rapidjson::SizeType length = 0;
    qint64 cutFrom = -1; // a cut string's length as written; -1 when whole

    bool isIntEqualTo(int value) const { return isInt && intValue == value; }
    bool textIs(const char *expected) const {
        return type == ValueType::String && length == std::strlen(expected) &&
               std::memcmp(text, expected, length) == 0;
    }
};

QString decode(const char *text, rapidjson::SizeType length) {
    // QString::fromUtf8 would drop a byte-order mark at the start.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return QTextCodec::codecForMib(utf8Mib)->toUnicode(text, int(length), &state);
}

// A key or name in quotes for a message; one that was cut says how long it
// is: "AAAA..."... (1073741824 characters).
QString quotedText(const char *text, rapidjson::SizeType length, qint64 cutFrom) {
    const QString quoted = QLatin1Char('"') + decode(text, length) + QLatin1Char('"');
    return cutFrom < 0 ? quoted : quoted + QStringLiteral("... (%1 characters)").arg(cutFrom);
}

// The keys the checker knows, as bits of a set.
enum MemberKey : unsigned {
    NoKey = 0,
    // top level
    KeyApplication,
    KeyVersion,
    KeyFigures,
    // entries
    KeyName,
    KeyCenterPoint,
    KeyEndPoint,
    KeyLod,
    KeySubdLevel,
    KeyNumHdVerts,
    KeyHdVertices,
    KeyHdUVSet,
    KeyHdUVs,
    KeyHdFaces,
    KeyHdMaterialGroups,
    KeyNode,
    KeyFaces,
    KeyMaterialGroups,
    KeyNumVerts,
    KeyVertices,
    KeyDummy,
    KeyBones,
    // bones
    KeyOrientation,
    KeyOrigin,
    KeyRotationOrder,
    KeyWsPos,
    KeyWsRot,
    KeyWsScale,
    KeyWsTransform,
    // strand-hair node
    KeyProperties,
    KeyCount
};

struct KnownKey {
    MemberKey key;
    const char *name;
};

const KnownKey keyNames[] = {
    {KeyApplication, key::application},
    {KeyVersion, key::version},
    {KeyFigures, key::figures},
    {KeyName, key::name},
    {KeyCenterPoint, key::centerPoint},
    {KeyEndPoint, key::endPoint},
    {KeyLod, key::lod},
    {KeySubdLevel, key::subdLevel},
    {KeyNumHdVerts, key::numHdVerts},
    {KeyHdVertices, key::hdVertices},
    {KeyHdUVSet, key::hdUVSet},
    {KeyHdUVs, key::hdUVs},
    {KeyHdFaces, key::hdFaces},
    {KeyHdMaterialGroups, key::hdMaterialGroups},
    {KeyNode, key::node},
    {KeyFaces, key::faces},
    {KeyMaterialGroups, key::materialGroups},
    {KeyNumVerts, key::numVerts},
    {KeyVertices, key::vertices},
    {KeyDummy, key::dummy},
    {KeyBones, key::bones},
    {KeyOrientation, key::orientation},
    {KeyOrigin, key::origin},
    {KeyRotationOrder, key::rotationOrder},
    {KeyWsPos, key::wsPos},
    {KeyWsRot, key::wsRot},
    {KeyWsScale, key::wsScale},
    {KeyWsTransform, key::wsTransform},
    {KeyProperties, key::properties},
};

const char *nameOf(MemberKey key) {
    for (const KnownKey &known : keyNames)
        if (known.key == key)
            return known.name;
    return "";
}

MemberKey keyOf(const char *text, rapidjson::SizeType length) {
    for (const KnownKey &known : keyNames)
        if (std::strlen(known.name) == length && std::memcmp(known.name, text, length) == 0)
            return known.key;
    return NoKey;
}

typedef unsigned long long KeySet;

KeySet bit(MemberKey key) {
    return KeySet(1) << key;
}

typedef std::vector<MemberKey> KeyList;

// The checker's keys for the format's key names of a part, in their order.
template <size_t n> KeyList keysOf(const char *const (&names)[n]) {
    KeyList keys;
    for (const char *name : names)
        keys.push_back(keyOf(name, rapidjson::SizeType(std::strlen(name))));
    return keys;
}

KeySet setOf(const KeyList &keys) {
    KeySet set = 0;
    for (MemberKey key : keys)
        set |= bit(key);
    return set;
}

// Each part's keys, as the format lists them.
const KeyList topLevelOrder = keysOf(documentformat::topLevelKeys);
const KeyList entryHeadOrder = keysOf(documentformat::entryHeadKeys);
const KeyList highResolutionOrder = keysOf(documentformat::highResolutionKeys);
const KeyList strandHairOrder = keysOf(documentformat::strandHairKeys);
const KeyList baseOrder = keysOf(documentformat::baseKeys);
const KeyList boneOrder = keysOf(documentformat::boneKeys);
const KeyList nodeOrder = keysOf(documentformat::nodeKeys);
const KeyList dummyOrder = keysOf(documentformat::trailingDummyKeys);

const KeySet topLevelKeys = setOf(topLevelOrder);
const KeySet entryKeys =
    setOf(entryHeadOrder) | setOf(highResolutionOrder) | setOf(strandHairOrder) | setOf(baseOrder) |
    bit(keyOf(documentformat::missingBaseKey,
              rapidjson::SizeType(std::strlen(documentformat::missingBaseKey)))) |
    setOf(keysOf(documentformat::figureKeys));
const KeySet boneKeys = setOf(boneOrder);
const KeySet nodeKeys = setOf(nodeOrder);
const KeySet dummyKeys = setOf(dummyOrder);

// The first of the keys that is not among those seen, or NoKey.
MemberKey firstMissing(KeySet seen, const KeyList &keys) {
    for (const MemberKey key : keys)
        if (!(seen & bit(key)))
            return key;
    return NoKey;
}

QString missingKey(MemberKey key) {
    return QStringLiteral("the key \"%1\" is missing").arg(QString::fromUtf8(nameOf(key)));
}

// What a container in the text is to the checker.
enum class Role {
    Root,          // the top-level object
    Figures,       // the entries
    Entry,         // one entry
    Numbers,       // a list of a fixed number of numbers
    NumberLists,   // vertices or UVs: lists of numbers
    Strings,       // material groups
    Faces,         // a faces list
    Face,          // one facet's seven members
    VertexIndices, // a facet's four vertex indices
    UVIndices,     // a facet's four UV indices
    Zeros,         // a facet's reserved four zeros
    Bones,         // a figure's bones
    Bone,          // one bone
    Node,          // a strand-hair node's wrapper
    Properties,    // its settings
    Ignored,       // contents that nothing checks
};

// One open container, with the step it adds to a key path.
struct Frame {
    Role role = Role::Ignored;
    bool isObject = false;
    quint64 count = 0;     // members so far; for an array, the index of the next one
    MemberKey key = NoKey; // an object's current member
    KeySet seen = 0;       // an object's members so far
    unsigned expected = 0; // Numbers and Zeros: how many there must be
    bool hd = false;       // lists of an entry's high-resolution blocks
    quint64 nested = 0;    // Ignored: containers open inside it
};

// A list of indices to compare with a count that comes later in the entry:
// the smallest and the largest index, each where it was seen first.
struct LaterIndices {
    struct Seen {
        long long value = 0;
        quint64 face = 0;
        int member = 0;
        int corner = -1; // -1: the facet's member itself (the material group)
        bool any = false;

        bool before(const Seen &other) const {
            if (face != other.face)
                return face < other.face;
            if (member != other.member)
                return member < other.member;
            return corner < other.corner;
        }
    };
    Seen smallest;
    Seen largest;

    void add(long long value, quint64 face, int member, int corner) {
        const Seen seen{value, face, member, corner, true};
        if (!smallest.any || value < smallest.value)
            smallest = seen;
        if (!largest.any || value > largest.value)
            largest = seen;
    }
    // The first index that is out of [0, count) as far as can be known.
    const Seen *outOfRange(long long count) const {
        const Seen *low = smallest.any && smallest.value < 0 ? &smallest : nullptr;
        const Seen *high = largest.any && largest.value >= count ? &largest : nullptr;
        if (low && high)
            return high->before(*low) ? high : low;
        return low ? low : high;
    }
};

// What the checks remember of the entry being read.
struct EntryState {
    quint64 index = 0;
    CheckedEntry checked;
    KeySet seen = 0;
    QString fault; // the entry's first fault, once found
    // The trailing dummy entry's check of the same object.
    QString dummyKeyFault;
    bool nameIsDummy = false;
    bool countIsZero = false;
    // Counts given by keys, and list lengths, as they come.
    long long hdCount = -1;
    long long baseCount = -1;
    long long hdListed = -1;
    long long baseListed = -1;
    long long hdUVsListed = -1;
    long long hdGroupsListed = -1;
    long long baseGroupsListed = -1;
    long long hdFacets = 0;
    long long baseFacets = 0;
    // Indices seen before the count they must be within.
    LaterIndices hdVertexIndices;
    LaterIndices hdUVIndices;
    LaterIndices hdGroups;
    LaterIndices baseVertexIndices;
    LaterIndices baseGroups;
    long long bones = 0;
};

class Checker {
public:
    Checker(DocumentCheck &check, ChunkStream &stream) : m_check(check), m_stream(stream) {}

    // The structure's first fault, empty while there is none.
    const QString &fault() const { return m_fault; }

    bool Null() { return scalar(Scalar{}); }
    bool Bool(bool) {
        Scalar value;
        value.type = ValueType::Boolean;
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
        value.type = ValueType::String;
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
        scalarValue.type = ValueType::Number;
        scalarValue.isInt = isInt;
        scalarValue.intValue = value;
        scalarValue.number = number;
        return scalar(scalarValue);
    }

    bool scalar(const Scalar &value) {
        if (!checking())
            return true;
        if (m_frames.empty()) {
            fault(QStringLiteral("the top level"), expected("an object", value.type));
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
            fault(here(), expected("an object", value.type));
            break;
        case Role::Entry:
            entryValue(value);
            break;
        case Role::Numbers:
            if (value.type != ValueType::Number)
                fault(here(), expected("a number", value.type));
            break;
        case Role::NumberLists:
            fault(here(), expected("an array", value.type));
            break;
        case Role::Strings:
            if (value.type != ValueType::String)
                fault(here(), expected("a string", value.type));
            break;
        case Role::Faces:
            fault(here(), expected("an array", value.type));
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
            fault(here(), expected("an object", value.type));
            break;
        case Role::Bone:
            boneValue(value);
            break;
        case Role::Node:
            nodeValue(value);
            break;
        case Role::Properties:
            if (value.type != ValueType::Number)
                fault(here(), expected("a number", value.type));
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
        const ValueType type = isObject ? ValueType::Object : ValueType::Array;
        Frame child;
        child.isObject = isObject;
        if (m_frames.empty()) {
            if (isObject)
                child.role = Role::Root;
            else
                fault(QStringLiteral("the top level"), expected("an object", type));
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
                fault(here(), expected("an object", type));
            }
            break;
        case Role::Entry:
            child = entryContainer(isObject);
            break;
        case Role::Numbers:
            fault(here(), expected("a number", type));
            break;
        case Role::NumberLists:
            if (isObject)
                fault(here(), expected("an array", type));
            else
                child = numbers(frame.expected);
            break;
        case Role::Strings:
            fault(here(), expected("a string", type));
            break;
        case Role::Faces:
            if (isObject) {
                fault(here(), expected("an array", type));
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
                fault(here(), expected("an integer", type));
            break;
        case Role::Zeros:
            fault(here(), QStringLiteral("expected 0"));
            break;
        case Role::Bones:
            if (isObject)
                child.role = Role::Bone;
            else
                fault(here(), expected("an object", type));
            break;
        case Role::Bone:
            child = boneContainer(frame, isObject);
            break;
        case Role::Node:
            if (frame.key == KeyProperties && isObject)
                child.role = Role::Properties;
            else if (frame.key == KeyProperties)
                fault(here(), expected("an object", type));
            else
                fault(here(), expected("a string", type));
            break;
        case Role::Properties:
            fault(here(), expected("a number", type));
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
            m_propertyName = decode(text, length);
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
            fault(where, QStringLiteral("the key \"%1\" is given twice").arg(decode(text, length)));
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
            if (value.type != ValueType::Number || value.number != documentformat::versionNumber)
                fault(QString::fromUtf8(key::version),
                      QStringLiteral("expected %1")
                          .arg(QString::fromUtf8(documentformat::versionText)));
            break;
        case KeyFigures:
            fault(QString::fromUtf8(key::figures), expected("an array", value.type));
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
                    QStringLiteral(": the key \"%1\" is given twice").arg(decode(text, length));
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
            if (value.type != ValueType::String)
                fault(here(), expected("a string", value.type));
            else {
                m_entry.checked.name = decode(value.text, value.length);
                m_entry.checked.nameCutFrom = value.cutFrom;
            }
            break;
        case KeyHdUVSet:
            if (value.type != ValueType::String)
                fault(here(), expected("a string", value.type));
            break;
        case KeyLod:
        case KeySubdLevel:
        case KeyNumHdVerts:
        case KeyNumVerts:
            if (!value.isInt)
                return fault(here(), expected("an integer", value.type));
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
            fault(here(), expected("an array", value.type));
            break;
        case KeyNode:
            fault(here(), expected("an object", value.type));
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
        const ValueType type = isObject ? ValueType::Object : ValueType::Array;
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
            fault(here(), expected("a string", type));
            break;
        case KeyLod:
        case KeySubdLevel:
        case KeyNumHdVerts:
        case KeyNumVerts:
            fault(here(), expected("an integer", type));
            break;
        case KeyDummy:
            fault(here(), QStringLiteral("expected 0"));
            break;
        case KeyNode:
            if (isObject)
                child.role = Role::Node;
            else
                fault(here(), expected("an object", type));
            break;
        default:
            if (isObject) {
                if (key != NoKey)
                    fault(here(), expected("an array", type));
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
        const ValueType type = isObject ? ValueType::Object : ValueType::Array;
        Frame child;
        child.isObject = isObject;
        child.hd = face.hd;
        const quint64 member = face.count;
        if (member >= faceMembers)
            return child;
        if (member == faceGroupMember)
            fault(here(), expected("an integer", type));
        else if (member > faceGroupMember)
            fault(here(), QStringLiteral("expected 0"));
        else if (isObject)
            fault(here(), expected("an array", type));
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
            return fault(here(), expected("an array", value.type));
        if (member > faceGroupMember) {
            if (!value.isIntEqualTo(0))
                fault(here(), QStringLiteral("expected 0"));
            return;
        }
        if (!value.isInt)
            return fault(here(), expected("an integer", value.type));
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
            return fault(here(), expected("an integer", value.type));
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
        const ValueType type = isObject ? ValueType::Object : ValueType::Array;
        Frame child;
        child.isObject = isObject;
        switch (bone.key) {
        case KeyName:
        case KeyRotationOrder:
            fault(here(), expected("a string", type));
            break;
        case NoKey:
            break;
        default:
            if (isObject)
                fault(here(), expected("an array", type));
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
            if (value.type != ValueType::String)
                fault(here(), expected("a string", value.type));
        } else {
            fault(here(), expected("an array", value.type));
        }
    }

    void finishBone(const Frame &bone) {
        const MemberKey missing = firstMissing(bone.seen, boneOrder);
        if (missing != NoKey)
            fault(container(), missingKey(missing));
    }

    void nodeValue(const Scalar &value) {
        const MemberKey key = m_frames.back().key;
        if (key == KeyName && value.type != ValueType::String)
            fault(here(), expected("a string", value.type));
        else if (key == KeyProperties)
            fault(here(), expected("an object", value.type));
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

InflatedDocument inflateDocument(QIODevice &compressed) {
    InflatedDocument inflated;
    GzipSource source(compressed);
    Chunk chunk;
    uLong crc = crc32(0L, Z_NULL, 0);
    while (source.next(chunk))
        crc = crc32_z(crc, reinterpret_cast<const Bytef *>(chunk.text.constData()),
                      size_t(chunk.text.size()));
    inflated.fault = source.fault();
    inflated.compressedBytes = source.compressedBytes();
    inflated.textBytes = source.textBytes();
    inflated.textCrc = quint32(crc);
    return inflated;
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
        parts << QStringLiteral("hd ") + json::counted(entry.hdVertices, "vertex", "vertices") +
                     QStringLiteral(", ") + json::counted(entry.hdFacets, "facet", "facets") +
                     QStringLiteral(", ") + json::counted(entry.hdUVs, "UV", "UVs");
    if (entry.hasBase) {
        QString base =
            QStringLiteral("base ") + json::counted(entry.baseVertices, "vertex", "vertices");
        if (entry.kind == CheckedEntry::Kind::StrandHair)
            base += QStringLiteral(", ") + json::counted(entry.baseFacets, "facet", "facets");
        parts << base;
    } else if (entry.baseMissing) {
        parts << QStringLiteral("base geometry missing");
    }
    if (entry.kind == CheckedEntry::Kind::Figure)
        parts << json::counted(entry.bones, "bone", "bones");
    if (entry.kind == CheckedEntry::Kind::StrandHair)
        parts << json::counted(entry.properties, "property", "properties");
    QString name = json::quoted(entry.name);
    if (entry.nameCutFrom >= 0)
        name += QStringLiteral("... (%1 characters)").arg(entry.nameCutFrom);
    return QStringLiteral("%1: %2").arg(name, parts.join(QStringLiteral("; ")));
}
