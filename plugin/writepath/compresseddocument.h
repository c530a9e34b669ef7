#pragma once
// The devices of the write path between the document and the save file: the
// compressing device over the save file and the write checking above it, so
// that the one who writes the document composes the stack and writes it:
//
//   SaveFile file(path, operations, observer);
//   openSaveFile(file);
//   CompressedDocument document(file, makeDevice);
//   exportScene(document.device());
//   document.finish();
//   commitSaveFile(file);
//
// Each step throws cannotWrite with the path and the reason where it fails;
// the save file, destroyed uncommitted, then removes its new file and an
// earlier file stays as it was.

#include "savefile.h"

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

class WriteCheckingDevice;

// The failure of an export to path, for the reason given: "The file \"PATH\"
// could not be written: REASON".
std::runtime_error cannotWrite(const QString &path, const QString &reason);

// The compressing device's two parameters: the level and the buffer size.
const int compressionLevel = 6;
const int compressionBufferSize = 0x10000;

// Builds a compressing device over the device beneath, with the level and the
// buffer size; the caller owns it. The write path relies on this alone of
// it: open(QIODevice::WriteOnly), write(), and the destructor finishing the
// stream. A maker may carry state of its own (a lambda's captures).
typedef std::function<QIODevice *(QIODevice *beneath, int level, int bufferSize)>
    CompressingDeviceMaker;

// The host's gzip device.
QIODevice *makeHostGzipDevice(QIODevice *beneath, int level, int bufferSize);

// Opens the save file (which inspects the target and makes the new file).
void openSaveFile(SaveFile &file);
// Commits the save file: the new file replaces the target.
void commitSaveFile(SaveFile &file);

// The compressing device over an open save file, and the write checking
// device above it, the one the document is written to.
class CompressedDocument {
public:
    CompressedDocument(SaveFile &file, const CompressingDeviceMaker &makeDevice);
    ~CompressedDocument();
    CompressedDocument(const CompressedDocument &) = delete;
    CompressedDocument &operator=(const CompressedDocument &) = delete;

    QIODevice *device() const;
    // Finishes the compressed stream (the compressing device is destroyed),
    // then throws where a write failed: the file's reason first, as it is why
    // the device above failed, then the compressing device's.
    void finish();

private:
    SaveFile &m_file;
    std::unique_ptr<QIODevice> m_compressor;
    std::unique_ptr<WriteCheckingDevice> m_document;
};
