#pragma once
// Where the checker's text comes from, in chunks: the text in one piece, a
// device read to its end, a gzip stream inflated as it is read, and a source
// run a few chunks ahead on a thread of its own.

#include "gunzip.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace documentchecking {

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
        // With its length: the QByteArray overload ends the text at a NUL.
        if (any & 0x80)
            text = QString::fromLatin1(text.constData(), text.size()).toUtf8();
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
// inflating and parsing take place at the same time. Where the system can't
// start the thread, the reader reads the source itself; what the thread
// can't do (its memory runs out) is thrown again on the reader's thread.
class SourceAhead : public TextSource {
public:
    explicit SourceAhead(TextSource &source) : m_source(source) {
        try {
            m_thread = std::thread([this] { produce(); });
        } catch (const std::system_error &) {
            m_inLine = true;
        } catch (const std::bad_alloc &) {
            m_inLine = true;
        }
    }
    ~SourceAhead() override {
        if (m_inLine)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    bool next(Chunk &chunk) override {
        if (m_inLine) {
            const bool more = m_source.next(chunk);
            if (more)
                chunk.prepare();
            return more;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_chunks.empty() || m_done; });
        if (m_chunks.empty()) {
            if (m_failure)
                std::rethrow_exception(m_failure);
            return false;
        }
        chunk = m_chunks.front();
        m_chunks.pop_front();
        m_changed.notify_all();
        return true;
    }
    QString fault() const override {
        if (m_inLine)
            return m_source.fault();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_done ? m_source.fault() : QString();
    }

private:
    static const size_t chunksAhead = 4;

    void produce() {
        try {
            produceChunks();
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_failure = std::current_exception();
            m_done = true;
            m_changed.notify_all();
        }
    }

    void produceChunks() {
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
    bool m_inLine = false; // no thread: the reader reads the source
    std::exception_ptr m_failure;
};

} // namespace documentchecking
