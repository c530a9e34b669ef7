#include "gzip.h"

#include <QFile>

#include <zlib.h>

#include <stdexcept>

QByteArray gunzip(const QByteArray &compressed) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        throw std::runtime_error("inflateInit2 failed");
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    z.avail_in = uInt(compressed.size());
    QByteArray out;
    char buffer[16384];
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            inflateEnd(&z);
            throw std::runtime_error("not a complete gzip stream");
        }
        out.append(buffer, int(sizeof buffer - z.avail_out));
    }
    const bool trailingBytes = z.avail_in != 0;
    inflateEnd(&z);
    if (trailingBytes)
        throw std::runtime_error("bytes after the gzip stream");
    return out;
}

QByteArray gunzipFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open " + path.toStdString());
    return gunzip(file.readAll());
}
