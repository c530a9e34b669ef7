#pragma once
// The check of a document as it is written, for the summary after an export:
// the text is checked on one thread as it goes to the compressing device, the
// compressed bytes are inflated on another as they go to the file, and after
// the export the stored file is compared with the compressed bytes. The
// summary is then true of the file without reading the document twice.
//
// Where the system can't start those two threads, the stored file is checked
// whole at the finish instead. What a thread can't do (its memory runs out)
// is thrown again on the writing thread at the finish.
//
// The chain it proves: the text is a sound document; the compressed bytes are
// one whole gzip stream whose text has the same length and CRC-32 as the text
// written; the file has the same length and CRC-32 as the compressed bytes.

#include "documentchecker.h"

#include <QIODevice>

#include <memory>

class WrittenDocument {
public:
    WrittenDocument();
    ~WrittenDocument();
    WrittenDocument(const WrittenDocument &) = delete;
    WrittenDocument &operator=(const WrittenDocument &) = delete;

    // The device beneath the compressor, over the device the compressed
    // bytes go to: it passes them through and inflates a copy. Kept here and
    // ended at finish() (or when this is destroyed), once the text side and
    // the compressor above it are gone; its close() is harmless. Once per
    // document.
    QIODevice *compressedSide(QIODevice *beneath);
    // The device the text goes to, over the compressor (which it owns and
    // destroys, finishing the stream, before it is gone itself): it passes
    // the text through and checks a copy.
    QIODevice *textSide(QIODevice *compressor);

    // Once the compressed stream is finished: the check of the text, with the
    // fault of the compressed bytes or of the stored file where they don't
    // hold. compressedBytes is the file's size. The file is read from its
    // start through the device given, or opened at storedPath.
    DocumentCheck finish(QIODevice &stored);
    DocumentCheck finish(const QString &storedPath);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
