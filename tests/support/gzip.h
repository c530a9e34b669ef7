#pragma once
// Reads a gzip stream back with zlib; throws std::runtime_error on a damaged one.

#include <QByteArray>
#include <QString>

QByteArray gunzip(const QByteArray &compressed);
QByteArray gunzipFile(const QString &path);
