#pragma once
// Composes a block of the document and hands it to the device: whole, in a
// single write, or as it grows, in pieces of a bounded size, so a large block
// is never held whole. The bytes are the same either way. Every writer builds
// its text through this class, so the document's number forms, escaping and
// encoding are the same everywhere.
//
// Real numbers have at most 8 significant digits in Qt's smart notation
// ("1", "0.33333334", "1e-05", "2.5e+08"), byte for byte what the host's Qt
// 4.8 writes with a QTextStream of real-number precision 8: the exact binary
// value rounded, an exact decimal tie to even (257/256 is "1.0039062"; Qt 5
// rounds it away from zero), trailing zeros dropped. One quirk of Qt 4.8 is
// left out: after a tie in scientific form it keeps the zeros
// ("1.0000000e+08" for 100000005), where the document drops them ("1e+08").
// A value that is not finite is written NaN, Infinity or -Infinity. Text from
// the host is escaped as a JSON string.
//
// The text is kept as Latin-1 bytes from the start (a character outside
// Latin-1 becomes "?"), so a block costs its own length in memory and reaches
// the device without a conversion.

#include <QString>

#include <cstddef>
#include <cstring>

class QIODevice;

// Text that came from the host, written escaped.
struct HostText {
    const QString &text;
};
inline HostText hostText(const QString &text) {
    return HostText{text};
}

// The size of the pieces a large block is written in.
const std::size_t documentPieceSize = 1024 * 1024;

class DocumentText {
public:
    // Kept whole until writeTo().
    DocumentText() = default;
    // Written to the device in pieces of exactly pieceSize bytes (at least
    // one) as the text grows; flush() writes the rest, a shorter piece.
    DocumentText(QIODevice *device, std::size_t pieceSize);
    ~DocumentText();
    DocumentText(const DocumentText &) = delete;
    DocumentText &operator=(const DocumentText &) = delete;

    DocumentText &operator<<(const char *fixedText) {
        append(fixedText, std::strlen(fixedText));
        return *this;
    }
    DocumentText &operator<<(const QString &fixedText);
    DocumentText &operator<<(HostText text);
    DocumentText &operator<<(int value);
    DocumentText &operator<<(float value) { return *this << double(value); }
    DocumentText &operator<<(double value);
    // Another text's bytes, as composed: written in this text's pieces, full
    // pieces straight from it.
    DocumentText &operator<<(const DocumentText &composed);

    // The text not yet written.
    QString text() const;
    // Writes the text in one call.
    void writeTo(QIODevice *device);
    // Writes what is left of a text that is written in pieces.
    void flush();
    // Empties a text kept whole, for the next piece composed into it.
    void clear() { m_size = 0; }
    // Whether the device refused a write; after that the text writes nothing
    // more.
    bool writeFailed() const { return m_writeFailed; }

private:
    void append(const char *bytes, std::size_t count) {
        std::memcpy(room(count), bytes, count);
        grown(count);
    }
    void grown(std::size_t count) {
        m_size += count;
        if (m_size >= m_pieceSize)
            writeFullPieces();
    }
    void writeFullPieces();
    void writePiece(const char *bytes, std::size_t count);
    // Space for count more bytes at the end of the text.
    char *room(std::size_t count) {
        if (m_capacity - m_size < count)
            grow(count);
        return m_bytes + m_size;
    }
    void grow(std::size_t count);

    char *m_bytes = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    QIODevice *m_device = nullptr;
    // A text kept whole never reaches it.
    std::size_t m_pieceSize = std::size_t(-1);
    bool m_writeFailed = false;
};

// Writes fixed text directly, as one write.
void writeFixedLine(QIODevice *device, const char *line);
