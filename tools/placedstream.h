#pragma once
// The parser's input stream over the chunks of a text source, which places a
// parse error by line and column, and cuts long strings to a bounded prefix
// before the parser sees them.

#include "textsources.h"
#include "json/jsonvalues.h"

#include <rapidjson/rapidjson.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstring>
#include <deque>

namespace documentchecking {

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
        // memchr, as the loop below, finds the first quote of a chunk in the
        // library's vectorised scan: most chunks are numbers only.
        if (m_stopped ||
            (!m_inString && !std::memchr(text.constData(), '"', std::size_t(text.size()))))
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

    // Whether the parser stopped at a NUL byte of the text, which it takes
    // for the end of the text, rather than at its end.
    bool stoppedAtNulByte() { return Peek() == '\0' && m_current != m_end; }
    // The byte of the text at an offset within the current or the previous
    // chunk, or -1 past the end.
    int byteAt(size_t offset) const {
        const qint64 at = qint64(offset);
        if (at >= m_chunkStart && at - m_chunkStart < m_chunk.size())
            return static_cast<unsigned char>(m_chunk[int(at - m_chunkStart)]);
        if (at >= m_previousStart && at - m_previousStart < m_previousChunk.size())
            return static_cast<unsigned char>(m_previousChunk[int(at - m_previousStart)]);
        return -1;
    }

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
inline void SkipWhitespace(ChunkStream &stream) {
    stream.skipWhitespace();
}

} // namespace documentchecking
