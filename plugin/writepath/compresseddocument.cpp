/*
 * Stacks the devices an export writes through and turns their failures into exceptions that carry
 * the path. Bytes go from the write checking device to the compressing device and on to the save
 * file, so the stack is taken down from the top.
 */
#include "compresseddocument.h"

#include "hostinterface/hostinterface.h"

#include "writecheckingdevice.h"

// Composed by concatenation: a path may hold "%1" and the like.
std::runtime_error cannotWrite(const QString &path, const QString &reason) {
    const QString text = QString::fromLatin1("The file \"") + path +
                         QString::fromLatin1("\" could not be written: ") + reason;
    return std::runtime_error(text.toUtf8().constData());
}

QIODevice *makeHostGzipDevice(QIODevice *beneath, int level, int bufferSize) {
    return new DzGzIO(beneath, level, bufferSize);
}

void openSaveFile(SaveFile &file) {
    if (!file.open(QIODevice::WriteOnly))
        throw cannotWrite(file.fileName(), file.errorString());
}

void commitSaveFile(SaveFile &file) {
    if (!file.commit())
        throw cannotWrite(file.fileName(), file.errorString());
}

CompressedDocument::CompressedDocument(SaveFile &file, const CompressingDeviceMaker &makeDevice)
    : m_file(file), m_compressor(makeDevice(&file, compressionLevel, compressionBufferSize)) {
    if (!m_compressor->open(QIODevice::WriteOnly))
        throw cannotWrite(file.fileName(), m_compressor->errorString());
    m_document.reset(new WriteCheckingDevice(m_compressor.get()));
}

CompressedDocument::~CompressedDocument() {
    m_document.reset();
}

QIODevice *CompressedDocument::device() const {
    return m_document.get();
}

void CompressedDocument::finish() {
    // Read before the reset destroys the device that holds it. finish() may be called only once,
    // as m_document is null afterwards.
    const QString compressingFailure = m_document->failed() ? m_document->failure() : QString();
    m_document.reset();
    m_compressor.reset();
    // Flushed only now because destroying the compressing device writes the stream's last bytes
    // into the file.
    if (!m_file.flush())
        throw cannotWrite(m_file.fileName(), m_file.failure());
    if (!compressingFailure.isEmpty())
        throw cannotWrite(m_file.fileName(), compressingFailure);
}
