#include "gunzip.h"

#include <zlib.h>

GunzipResult gunzipStream(const QByteArray &compressed, qint64 expectedSize) {
    GunzipResult result;
    if (compressed.isEmpty()) {
        result.status = GunzipResult::Status::Empty;
        return result;
    }
    z_stream stream{};
    // 16 + the largest window: a gzip header and trailer around the deflate data.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        result.status = GunzipResult::Status::CannotStart;
        return result;
    }
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    if (expectedSize > 0)
        result.text.reserve(int(expectedSize));
    char buffer[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        result.text.append(buffer, int(sizeof buffer - stream.avail_out));
    }
    if (stream.msg)
        result.zlibMessage = QString::fromUtf8(stream.msg);
    const uInt left = stream.avail_in;
    inflateEnd(&stream);
    if (status == Z_DATA_ERROR)
        result.status = GunzipResult::Status::Damaged;
    else if (status != Z_STREAM_END)
        result.status = GunzipResult::Status::CutShort;
    else if (left != 0) {
        result.status = GunzipResult::Status::TrailingBytes;
        result.trailingBytes = left;
    }
    return result;
}
