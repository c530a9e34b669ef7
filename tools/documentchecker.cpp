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
    explicit TextInOneChunk(const QByteArray &text) : text_(text) {}
    bool next(Chunk &chunk) override {
        if (done_)
            return false;
        done_ = true;
        chunk = Chunk();
        chunk.text = text_;
        return !text_.isEmpty();
    }

private:
    QByteArray text_;
    bool done_ = false;
};

// Text read from a device in chunks, until its end.
class DeviceSource : public TextSource {
public:
    explicit DeviceSource(QIODevice &device) : device_(device) {}
    bool next(Chunk &chunk) override {
        chunk = Chunk();
        if (ended_)
            return false;
        chunk.text.resize(chunkSize);
        const qint64 read = device_.read(chunk.text.data(), chunkSize);
        if (read <= 0) {
            ended_ = true;
            return false;
        }
        chunk.text.resize(int(read));
        textBytes_ += read;
        return true;
    }
    qint64 textBytes() const { return textBytes_; }

private:
    static const int chunkSize = 1024 * 1024;
    QIODevice &device_;
    bool ended_ = false;
    qint64 textBytes_ = 0;
};

// Inflates a gzip stream read from a device, chunk by chunk, with the one
// gzip reader; its fault comes after the last bytes it inflated.
class GzipSource : public TextSource {
public:
    explicit GzipSource(QIODevice &device) : reader_(device) {}

    bool next(Chunk &piece) override {
        piece = Chunk();
        QByteArray &chunk = piece.text;
        if (reader_.isFinished())
            return false;
        chunk.resize(chunkSize);
        const qint64 inflated = reader_.read(chunk.data(), chunk.size());
        chunk.resize(int(inflated));
        return !chunk.isEmpty();
    }

    QString fault() const override { return reader_.fault(); }
    qint64 textBytes() const { return reader_.textBytes(); }
    qint64 compressedBytes() const { return reader_.compressedBytes(); }

private:
    static const int chunkSize = 1024 * 1024;

    GzipReader reader_;
};

// Runs a source on a thread of its own, a few chunks ahead of the reader, so
// inflating and parsing take place at the same time.
class SourceAhead : public TextSource {
public:
    explicit SourceAhead(TextSource &source) : source_(source) {
        thread_ = std::thread([this] { produce(); });
    }
    ~SourceAhead() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    bool next(Chunk &chunk) override {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !chunks_.empty() || done_; });
        if (chunks_.empty())
            return false;
        chunk = chunks_.front();
        chunks_.pop_front();
        changed_.notify_all();
        return true;
    }
    QString fault() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_ ? source_.fault() : QString();
    }

private:
    static const size_t chunksAhead = 4;

    void produce() {
        Chunk chunk;
        for (;;) {
            const bool more = source_.next(chunk);
            if (more)
                chunk.prepare();
            std::unique_lock<std::mutex> lock(mutex_);
            if (more) {
                changed_.wait(lock, [this] { return chunks_.size() < chunksAhead || stopping_; });
                if (!stopping_) {
                    chunks_.push_back(chunk);
                    chunk = Chunk(); // the reader owns its text now
                }
            }
            if (!more || stopping_) {
                done_ = true;
                changed_.notify_all();
                return;
            }
            changed_.notify_all();
        }
    }

    TextSource &source_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> chunks_;
    bool done_ = false;
    bool stopping_ = false;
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
        if (stopped_ || (!inString_ && !text.contains('"')))
            return false;
        QByteArray out;
        // A string being dropped goes on from the chunk before.
        bool changed = dropping_;
        const char *const begin = text.constData();
        const int size = text.size();
        int copiedUpTo = 0; // bytes before this are in out (when changed)
        int i = 0;
        const auto keepTo = [&](int end) {
            if (changed)
                out.append(begin + copiedUpTo, end - copiedUpTo);
            copiedUpTo = end;
        };
        while (i < size && !stopped_) {
            if (!inString_) {
                const void *quote = std::memchr(begin + i, '"', std::size_t(size - i));
                if (!quote)
                    break;
                i = int(static_cast<const char *>(quote) - begin) + 1;
                startString();
                continue;
            }
            const unsigned char c = static_cast<unsigned char>(begin[i]);
            if (!dropping_ && escape_ == Escape::None && kept_ >= keptBytes && (c & 0xC0) != 0x80 &&
                c != '"') {
                // The cut starts here.
                if (!changed) {
                    out.reserve(size);
                    out.append(begin, i);
                    changed = true;
                } else {
                    keepTo(i);
                }
                copiedUpTo = i;
                dropping_ = true;
            }
            const bool inEscape = escape_ != Escape::None;
            const bool sound = step(c);
            if (!sound) {
                // The parser refuses this byte: everything from the pending
                // escape on passes unchanged (the pending escape holds it).
                if (dropping_) {
                    shifts.push_back(Shift{start + out.size(), dropped_ - pending_.size()});
                    out.append(pending_);
                    copiedUpTo = inEscape ? i + 1 : i;
                }
                stopped_ = true;
                break;
            }
            ++i;
            if (!inString_) {
                // The closing quote: a cut string gets one too.
                if (dropping_) {
                    shifts.push_back(Shift{start + out.size(), dropped_});
                    out.append('"');
                    copiedUpTo = i;
                    cuts_.push_back(Cut{start + out.size(), characters_});
                    dropping_ = false;
                }
                continue;
            }
            if (dropping_)
                copiedUpTo = i; // dropped
            else
                ++kept_;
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
        while (!cuts_.empty() && cuts_.front().end < end)
            cuts_.pop_front();
        if (cuts_.empty() || cuts_.front().end != end)
            return -1;
        const qint64 characters = cuts_.front().characters;
        cuts_.pop_front();
        return characters;
    }

private:
    struct Cut {
        qint64 end; // the offset just after its closing quote
        qint64 characters;
    };
    enum class Escape { None, Backslash, Hex, PairBackslash, PairU, PairHex };

    void startString() {
        inString_ = true;
        escape_ = Escape::None;
        kept_ = 0;
        characters_ = 0;
        dropped_ = 0;
        dropping_ = false;
        pending_.clear();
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
        const qint64 before = characters_;
        const bool sound = count(c);
        if (dropping_)
            dropped_ += characters_ - before;
        return sound;
    }

    bool count(unsigned char c) {
        if (escape_ != Escape::None && dropping_)
            pending_.append(char(c));
        switch (escape_) {
        case Escape::None:
            if (c == '"') {
                inString_ = false;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                escape_ = Escape::Backslash;
                pending_ = dropping_ ? QByteArray("\\") : QByteArray();
            }
            ++characters_;
            if ((c & 0xC0) == 0x80)
                --characters_; // a UTF-8 continuation byte: the same character
            return true;
        case Escape::Backslash:
        case Escape::PairBackslash:
            if (escape_ == Escape::PairBackslash) {
                ++characters_;
                if (c != '\\')
                    return false;
                escape_ = Escape::PairU;
                return true;
            }
            ++characters_;
            if (c == 'u') {
                escape_ = Escape::Hex;
                hexLeft_ = 4;
                code_ = 0;
                return true;
            }
            if (std::strchr("\"\\/bfnrt", c) && c != 0) {
                escape_ = Escape::None;
                pending_.clear();
                return true;
            }
            return false;
        case Escape::PairU:
            ++characters_;
            if (c != 'u')
                return false;
            escape_ = Escape::PairHex;
            hexLeft_ = 4;
            code_ = 0;
            return true;
        case Escape::Hex:
        case Escape::PairHex: {
            ++characters_;
            const int value = hexValue(c);
            if (value < 0)
                return false;
            code_ = code_ * 16 + unsigned(value);
            if (--hexLeft_ > 0)
                return true;
            if (escape_ == Escape::Hex && code_ >= 0xD800 && code_ <= 0xDBFF) {
                escape_ = Escape::PairBackslash;
                return true;
            }
            if (escape_ == Escape::PairHex && (code_ < 0xDC00 || code_ > 0xDFFF))
                return false;
            escape_ = Escape::None;
            pending_.clear();
            return true;
        }
        }
        return true;
    }

    bool stopped_ = false;
    bool inString_ = false;
    Escape escape_ = Escape::None;
    int hexLeft_ = 0;
    unsigned code_ = 0;
    qint64 kept_ = 0;
    qint64 characters_ = 0;
    qint64 dropped_ = 0; // characters of the string dropped so far
    bool dropping_ = false;
    QByteArray pending_; // the escape being dropped, until it is known sound
    std::deque<Cut> cuts_;
};

// The parser's input stream over the chunks of a source. The document is
// Latin-1 and the parser reads UTF-8, so a chunk with bytes over 127 (only
// names can have them) is converted first; offsets count UTF-8 bytes. It
// counts lines per chunk, so a parse error can be placed by line and column.
class ChunkStream {
public:
    typedef char Ch;

    explicit ChunkStream(TextSource &source)
        : source_(source), begin_(chunk_.constData()), current_(begin_), end_(begin_) {}

    // Every chunk ends in a NUL (a QByteArray's terminator), so only a NUL
    // needs the look whether the chunk is at its end.
    RAPIDJSON_FORCEINLINE Ch Peek() {
        const Ch c = *current_;
        if (c == '\0')
            return peekAtEnd();
        return c;
    }
    RAPIDJSON_FORCEINLINE Ch Take() {
        const Ch c = *current_;
        if (c == '\0')
            return takeAtEnd();
        ++current_;
        return c;
    }
    // Skips blanks, tabs and line ends in the chunk's own memory.
    void skipWhitespace() {
        for (;;) {
            while (current_ != end_ && (*current_ == ' ' || *current_ == '\n' ||
                                        *current_ == '\r' || *current_ == '\t'))
                ++current_;
            if (current_ != end_ || !advance())
                return;
        }
    }
    size_t Tell() const { return size_t(chunkStart_ + (current_ - begin_)); }

    // The length as written of the string the parser has just read, when
    // it was cut; -1 when it is whole.
    qint64 cutStringCharacters() { return cutter_.charactersOfStringEndingAt(qint64(Tell())); }

    // Only for parsing in place, which the checker doesn't do.
    Ch *PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch *) { return 0; }

    // "line L, column C" (from 1, the column in characters) of an offset
    // within the current or the previous chunk.
    QString placeOf(size_t offset) const {
        const Place &place = qint64(offset) >= chunkStart_ ? place_ : previousPlace_;
        const QByteArray &text = qint64(offset) >= chunkStart_ ? chunk_ : previousChunk_;
        const qint64 start = qint64(offset) >= chunkStart_ ? chunkStart_ : previousStart_;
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
        for (const LongStringCutter::Shift &shift : shifts_)
            if (shift.offset >= lineStart && shift.offset <= offset)
                dropped += shift.characters;
        return dropped;
    }

    Ch peekAtEnd() {
        if (current_ == end_ && !advance())
            return '\0';
        return *current_;
    }
    Ch takeAtEnd() {
        if (current_ == end_ && !advance())
            return '\0';
        return *current_++;
    }

    bool advance() {
        if (ended_)
            return false;
        Chunk next;
        if (!source_.next(next)) {
            ended_ = true;
            return false;
        }
        next.prepare();
        // The place at the end of the chunk that is done, before the next
        // one's cuts are known.
        Place after = place_;
        if (counted_.lineEnds > 0) {
            after.line += counted_.lineEnds;
            after.column = 1;
        }
        after.column += counted_.lastLineCharacters +
                        droppedOnLineTo(chunk_, chunkStart_, chunkStart_ + chunk_.size());
        if (cutter_.cut(next.text, chunkStart_ + chunk_.size(), shifts_))
            next.recount();
        // Only the current and the previous chunk are ever placed in.
        while (!shifts_.empty() && shifts_.front().offset < chunkStart_)
            shifts_.pop_front();
        previousPlace_ = place_;
        previousStart_ = chunkStart_;
        chunkStart_ += chunk_.size();
        place_ = after;
        previousChunk_.swap(chunk_);
        chunk_ = next.text;
        counted_ = next;
        counted_.text = QByteArray();
        begin_ = current_ = chunk_.constData();
        end_ = begin_ + chunk_.size();
        return current_ != end_ || advance();
    }

    TextSource &source_;
    LongStringCutter cutter_;
    std::deque<LongStringCutter::Shift> shifts_; // in the current and previous chunk
    QByteArray chunk_;
    Chunk counted_; // the current chunk's counts
    QByteArray previousChunk_;
    const char *begin_;
    const char *current_;
    const char *end_;
    qint64 chunkStart_ = 0;
    qint64 previousStart_ = 0;
    Place place_;
    Place previousPlace_;
    bool ended_ = false;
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
    Checker(DocumentCheck &check, ChunkStream &stream) : check_(check), stream_(stream) {}

    // The structure's first fault, empty while there is none.
    const QString &fault() const { return fault_; }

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
        value.cutFrom = stream_.cutStringCharacters();
        return scalar(value);
    }
    bool StartObject() { return start(true); }
    bool StartArray() { return start(false); }
    bool Key(const char *text, rapidjson::SizeType length, bool) {
        keyCutFrom_ = stream_.cutStringCharacters();
        if (!checking())
            return true;
        memberKey(text, length);
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return end(); }
    bool EndArray(rapidjson::SizeType) { return end(); }

private:
    bool checking() const { return fault_.isEmpty(); }

    // Inside an entry that has a fault, only the trailing-dummy check goes on.
    bool entryFaulted() const { return inEntry_ && !entry_.fault.isEmpty(); }

    // The key path of the value at frames_[0 .. depth), with each frame's
    // current step.
    QString pathTo(size_t depth) const {
        QString where;
        for (size_t i = 0; i < depth && i < frames_.size(); ++i) {
            const Frame &frame = frames_[i];
            if (frame.isObject) {
                if (frame.role == Role::Properties)
                    where += QStringLiteral(".\"%1\"").arg(propertyName_);
                else
                    where = json::keyPath(where, nameOf(frame.key));
            } else {
                where += QStringLiteral("[%1]").arg(frame.count);
            }
        }
        return where;
    }
    // The value being read now.
    QString here() const { return pathTo(frames_.size()); }
    // The container being read now.
    QString container() const { return pathTo(frames_.size() - 1); }

    // Records a fault: an entry's faults wait for the entry's end (the last
    // entry is checked as the trailing dummy instead), all others are final.
    void fault(const QString &where, const QString &what) {
        const QString text = where.isEmpty() ? what : where + QStringLiteral(": ") + what;
        if (inEntry_) {
            if (entry_.fault.isEmpty())
                entry_.fault = text;
        } else if (fault_.isEmpty()) {
            fault_ = text;
        }
    }

    bool integer(bool isInt, int value, double number) {
        // The most common case first: a number in a list of numbers only counts.
        if (!frames_.empty() && frames_.back().role == Role::Numbers) {
            ++frames_.back().count;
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
        if (frames_.empty()) {
            fault(QStringLiteral("the top level"), expected("an object", value.type));
            return true;
        }
        Frame &frame = frames_.back();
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
        ++frames_.back().count;
        return true;
    }

    bool start(bool isObject) {
        if (!checking())
            return true;
        const ValueType type = isObject ? ValueType::Object : ValueType::Array;
        Frame child;
        child.isObject = isObject;
        if (frames_.empty()) {
            if (isObject)
                child.role = Role::Root;
            else
                fault(QStringLiteral("the top level"), expected("an object", type));
            frames_.push_back(child);
            return true;
        }
        Frame &top = frames_.back();
        if (top.role == Role::Ignored) {
            ++top.nested; // contents that nothing checks need no frames of their own
            return true;
        }
        const Frame &frame = top;
        if (entryFaulted() && frame.role != Role::Entry) {
            frames_.push_back(child);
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
        frames_.push_back(child);
        return true;
    }

    bool end() {
        if (!checking())
            return true;
        if (frames_.empty())
            return true;
        if (frames_.back().role == Role::Ignored && frames_.back().nested > 0) {
            --frames_.back().nested;
            return true;
        }
        const Frame &done = frames_.back();
        if (!entryFaulted() || done.role == Role::Entry)
            finishContainer(done);
        frames_.pop_back();
        if (!frames_.empty())
            ++frames_.back().count;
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
            (done.hd ? entry_.hdFacets : entry_.baseFacets) = (long long)done.count;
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
            entry_.bones = (long long)done.count;
            break;
        case Role::Bone:
            finishBone(done);
            break;
        case Role::Node:
            finishNode(done);
            break;
        case Role::Properties:
            entry_.checked.properties = int(done.count);
            break;
        case Role::Ignored:
            break;
        }
        // Lists whose length a count or an index must match.
        const Frame &parent = frames_.size() >= 2 ? frames_[frames_.size() - 2] : done;
        if (parent.role == Role::Entry && !done.isObject) {
            if (parent.key == KeyHdUVs)
                entry_.hdUVsListed = (long long)done.count;
            else if (parent.key == KeyHdMaterialGroups)
                entry_.hdGroupsListed = (long long)done.count;
            else if (parent.key == KeyMaterialGroups)
                entry_.baseGroupsListed = (long long)done.count;
        }
    }

    // A vertex list's end: its length, and the count if that came first.
    void listed(const Frame &done) {
        const long long length = (long long)done.count;
        const MemberKey key = frames_[frames_.size() - 2].key;
        if (key == KeyHdVertices) {
            entry_.hdListed = length;
            if (entry_.hdCount >= 0)
                compareCount(KeyNumHdVerts, entry_.hdCount, length);
        } else if (key == KeyVertices) {
            entry_.baseListed = length;
            if (entry_.baseCount >= 0)
                compareCount(KeyNumVerts, entry_.baseCount, length);
        }
    }

    void compareCount(MemberKey countKey, long long count, long long length) {
        if (count != length)
            fault(json::keyPath(entryPath(), nameOf(countKey)),
                  QStringLiteral("the count %1 doesn't match the %2 vertices listed")
                      .arg(count)
                      .arg(length));
    }

    QString entryPath() const { return QStringLiteral("figures[%1]").arg(entry_.index); }

    // --- top level ---

    void memberKey(const char *text, rapidjson::SizeType length) {
        Frame &frame = frames_.back();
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
            propertyName_ = decode(text, length);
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
                  QStringLiteral("unexpected key %1").arg(quotedText(text, length, keyCutFrom_)));
            frame.key = NoKey;
            return;
        }
        if (frame.seen & bit(frame.key))
            fault(where, QStringLiteral("the key \"%1\" is given twice").arg(decode(text, length)));
        frame.seen |= bit(frame.key);
    }

    void rootValue(const Scalar &value) {
        switch (frames_.back().key) {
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
        if (held_) {
            held_ = false;
            const QString dummyFault = heldDummyFault_;
            // A sound entry in its place: the dummy was left out.
            if (!dummyFault.isEmpty() && heldFault_.isEmpty())
                fault(QStringLiteral("figures"),
                      QStringLiteral("the trailing dummy entry is missing after %1")
                          .arg(entryPath()));
            else if (!dummyFault.isEmpty())
                fault(QString(), dummyFault);
        }
    }

    // --- entries ---

    void beginEntry(quint64 index) {
        entry_ = EntryState();
        entry_.index = index;
        inEntry_ = true;
    }

    // The entry before this one was not the last, so it is an entry.
    void finishHeldEntry() {
        if (!held_)
            return;
        held_ = false;
        if (!heldFault_.isEmpty())
            fault(QString(), heldFault_);
        else
            check_.entries.append(heldEntry_);
    }

    void entryKey(Frame &frame, const char *text, rapidjson::SizeType length) {
        const QString where = container();
        // The trailing dummy entry's keys.
        if (entry_.dummyKeyFault.isEmpty()) {
            if (frame.key == NoKey || !(dummyKeys & bit(frame.key)))
                entry_.dummyKeyFault = where + QStringLiteral(": unexpected key %1")
                                                   .arg(quotedText(text, length, keyCutFrom_));
            else if (entry_.seen & bit(frame.key))
                entry_.dummyKeyFault =
                    where +
                    QStringLiteral(": the key \"%1\" is given twice").arg(decode(text, length));
        }
        if (!entryFaulted())
            objectKey(frame, text, length, entryKeys, where);
        if (frame.key != NoKey)
            entry_.seen |= bit(frame.key);
    }

    void entryValue(const Scalar &value) {
        const MemberKey key = frames_.back().key;
        if (key == KeyName)
            entry_.nameIsDummy = value.textIs(documentformat::trailingDummyName);
        if (key == KeyNumVerts)
            entry_.countIsZero = value.isIntEqualTo(documentformat::trailingDummyCount);
        if (entryFaulted())
            return;
        switch (key) {
        case KeyName:
            if (value.type != ValueType::String)
                fault(here(), expected("a string", value.type));
            else {
                entry_.checked.name = decode(value.text, value.length);
                entry_.checked.nameCutFrom = value.cutFrom;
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
                entry_.checked.lodLevel = value.intValue;
            else if (key == KeySubdLevel)
                entry_.checked.subdLevel = value.intValue;
            else if (key == KeyNumHdVerts)
                countGiven(KeyNumHdVerts, entry_.hdCount, entry_.hdListed, value.intValue);
            else
                countGiven(KeyNumVerts, entry_.baseCount, entry_.baseListed, value.intValue);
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
        const MemberKey key = frames_.back().key;
        Frame child;
        child.isObject = isObject;
        if (key == KeyName)
            entry_.nameIsDummy = false;
        if (key == KeyNumVerts)
            entry_.countIsZero = false;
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
            MemberKey &first = (entry_.seen & bit(key)) ? present : absent;
            if (first == NoKey)
                first = key;
        }
        if (present != NoKey && absent != NoKey)
            fault(entryPath(),
                  QStringLiteral("\"%1\" without \"%2\"")
                      .arg(QString::fromUtf8(nameOf(present)), QString::fromUtf8(nameOf(absent))));
    }

    bool has(MemberKey key) const { return entry_.seen & bit(key); }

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
        CheckedEntry &checked = entry_.checked;
        if (!entryFaulted()) {
            const MemberKey missing = firstMissing(entry_.seen, entryHeadOrder);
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
            checked.hdVertices = int(entry_.hdCount);
            checked.hdUVs = int(entry_.hdUVsListed);
            checked.hdFacets = int(entry_.hdFacets);
            checkLater(entry_.hdVertexIndices, entry_.hdCount, KeyHdFaces,
                       QStringLiteral("index %1 is out of range; the entry has %2 hd vertices"));
        }
        if (!entryFaulted() && checked.highResolution)
            checkLater(entry_.hdUVIndices, entry_.hdUVsListed, KeyHdFaces,
                       QStringLiteral("index %1 is out of range; the entry has %2 hd UVs"));
        if (!entryFaulted() && checked.highResolution)
            checkLater(entry_.hdGroups, entry_.hdGroupsListed, KeyHdFaces,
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
            checked.baseVertices = int(entry_.baseCount);
            if (isStrandHair) {
                checked.baseFacets = int(entry_.baseFacets);
                checkLater(entry_.baseVertexIndices, entry_.baseCount, KeyFaces,
                           QStringLiteral("index %1 is out of range; the entry has %2 vertices"));
            }
        }
        if (!entryFaulted() && isStrandHair)
            checkLater(
                entry_.baseGroups, entry_.baseGroupsListed, KeyFaces,
                QStringLiteral("material group %1 is out of range; the entry has %2 material "
                               "groups"));
        if (isFigure)
            checked.bones = int(entry_.bones);

        // Held until the next entry or the end of the list says which check
        // counts.
        held_ = true;
        heldFault_ = entry_.fault;
        heldEntry_ = checked;
        heldDummyFault_ = dummyFault();
        inEntry_ = false;
    }

    QString dummyFault() const {
        const QString where = entryPath();
        if (!entry_.dummyKeyFault.isEmpty())
            return entry_.dummyKeyFault;
        const MemberKey missing = firstMissing(entry_.seen, dummyOrder);
        if (missing != NoKey)
            return where + QStringLiteral(": ") + missingKey(missing);
        if (!entry_.nameIsDummy || !entry_.countIsZero)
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
        Frame &face = frames_.back();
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
        const quint64 faceIndex = frames_[frames_.size() - 2].count;
        const long long groups = face.hd ? entry_.hdGroupsListed : entry_.baseGroupsListed;
        if (groups >= 0) {
            if (value.intValue < 0 || value.intValue >= groups)
                fault(here(), QStringLiteral("material group %1 is out of range; the entry has %2 "
                                             "%3material groups")
                                  .arg(value.intValue)
                                  .arg(groups)
                                  .arg(face.hd ? QStringLiteral("hd ") : QString()));
        } else {
            (face.hd ? entry_.hdGroups : entry_.baseGroups).add(value.intValue, faceIndex, 4, -1);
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
        const quint64 faceIndex = frames_[frames_.size() - 3].count;
        if (indices.role == Role::VertexIndices) {
            // A triangle's fourth corner.
            if (corner == faceCorners - 1 && index == documentformat::noIndex)
                return;
            const long long count = hd ? entry_.hdListed : entry_.baseListed;
            if (count >= 0) {
                if (index < 0 || index >= count)
                    fault(here(), QStringLiteral("index %1 is out of range; the entry has %2 %3")
                                      .arg(index)
                                      .arg(count)
                                      .arg(hd ? QStringLiteral("hd vertices")
                                              : QStringLiteral("vertices")));
            } else {
                (hd ? entry_.hdVertexIndices : entry_.baseVertexIndices)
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
        if (entry_.hdUVsListed >= 0) {
            if (index < 0 || index >= entry_.hdUVsListed)
                fault(here(), QStringLiteral("index %1 is out of range; the entry has %2 hd UVs")
                                  .arg(index)
                                  .arg(entry_.hdUVsListed));
        } else {
            entry_.hdUVIndices.add(index, faceIndex, 1, int(corner));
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
        const MemberKey key = frames_.back().key;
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
        const MemberKey key = frames_.back().key;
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

    DocumentCheck &check_;
    ChunkStream &stream_;
    qint64 keyCutFrom_ = -1; // the key being read, as cutFrom of a Scalar
    std::vector<Frame> frames_;
    QString fault_;
    bool inEntry_ = false;
    EntryState entry_;
    // The last entry read, until it is known whether it was the last.
    bool held_ = false;
    CheckedEntry heldEntry_;
    QString heldFault_;
    QString heldDummyFault_;
    // The current member of the properties being read, for a message.
    QString propertyName_;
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
