#pragma once
// gzip streams for tests: reading one back (throws std::runtime_error on one
// that is not one whole stream) and compressing text with zlib alone.

#include <QByteArray>
#include <QString>

QByteArray gunzip(const QByteArray &compressed);
QByteArray gunzipFile(const QString &path);

// The text as one gzip stream at level 6, zlib's default.
QByteArray gzip(const QByteArray &text);
