/*
 * Unpacks gzip streams with gunzipStream, throwing for anything but one complete stream, and packs
 * text with a single deflate call. gunzipFile reads a whole file and hands its bytes to gunzip.
 */
#include "gzip.h"

#include "tools/gunzip.h"

#include <QFile>

#include <zlib.h>

#include <stdexcept>

QByteArray gunzip(const QByteArray &compressed) {
    GunzipResult read = gunzipStream(compressed);
    if (read.status == GunzipResult::Status::TrailingBytes)
        throw std::runtime_error("bytes after the gzip stream");
    if (!read.isComplete())
        throw std::runtime_error("not a complete gzip stream");
    return read.text;
}

QByteArray gunzipFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open " + path.toStdString());
    return gunzip(file.readAll());
}

QByteArray gzip(const QByteArray &text) {
    z_stream stream{};
    // The 16 added to the window bits asks zlib for gzip framing.
    deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound, valid once the stream is set up, gives room enough for one Z_FINISH call to
    // end it.
    QByteArray out(int(deflateBound(&stream, uLong(text.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}
