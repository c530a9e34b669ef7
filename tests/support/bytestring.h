#pragma once
// Bytes as a std::string, NUL bytes and all, for comparisons and failure
// messages (Qt 4.8's QByteArray has no toStdString()).

#include <QByteArray>

#include <cstddef>
#include <string>

inline std::string byteString(const QByteArray &bytes) {
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}
