/*
 * Hands zlib the whole text at once and overwrites one output buffer each round, so storing the
 * result costs no time.
 */
#include "zlibfloor.h"

#include "plugin/writepath/compresseddocument.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

void deflateAlone(const QByteArray &text) {
    // The added 16 selects the gzip wrapper.
    const int gzipWindowBits = 15 + 16;
    const int memoryLevel = 8;
    std::vector<Bytef> buffer(compressionBufferSize);
    z_stream z{};
    if (deflateInit2(&z, compressionLevel, Z_DEFLATED, gzipWindowBits, memoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
    z.avail_in = uInt(text.size());
    int result;
    // With Z_FINISH, Z_OK means the buffer filled before the stream ended, so another round
    // follows.
    do {
        z.next_out = buffer.data();
        z.avail_out = uInt(buffer.size());
        result = deflate(&z, Z_FINISH);
    } while (result == Z_OK || result == Z_BUF_ERROR);
    deflateEnd(&z);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
}
