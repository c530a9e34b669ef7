#pragma once
// Reading JSON values parsed by RapidJSON, with messages that say where:
// the path of keys and indices from the top, such as nodes[2].object.mesh.

#include <QByteArray>
#include <QString>

#include <cstddef>

#include <rapidjson/document.h>

namespace json {

// where.key; a key with a blank in it is quoted: figures[0]."hd faces".
QString keyPath(const QString &where, const char *key);
// where[index].
QString indexPath(const QString &where, rapidjson::SizeType index);
// "null", "a boolean", "an object", "an array", "a string" or "a number".
QString describe(const rapidjson::Value &value);
// "expected <what>, found <what the value is>".
QString expected(const char *what, const rapidjson::Value &found);
// A string value's text, decoded from UTF-8 exactly (a leading byte-order
// mark is a character of the text, not a header).
QString text(const rapidjson::Value &value);
// "line L, column C" (from 1, the column in characters) of a byte offset
// into UTF-8 text, where the parser stopped.
QString placeOfOffset(const QByteArray &utf8, size_t offset);
// The member of an object, or null.
const rapidjson::Value *find(const rapidjson::Value &object, const char *key);

} // namespace json
