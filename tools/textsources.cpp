#include "textsources.h"

#include "documentchecker.h"

#include <zlib.h>

using documentchecking::Chunk;
using documentchecking::GzipSource;

// Inflates without parsing, with the checker's gzip source, for the sizes and
// the CRC-32 of the text.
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
