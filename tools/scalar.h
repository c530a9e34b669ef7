#pragma once
// One scalar value of the document as the parser reports it to the checker,
// and a key or name of the text in quotes for a message.

#include <rapidjson/rapidjson.h>

#include <QString>

#include <cstring>

namespace documentchecking {

// One scalar value; its type as the JSON helpers name it.
struct Scalar {
    rapidjson::Type type = rapidjson::kNullType;
    bool isInt = false; // a number that fits a 32-bit signed integer
    int intValue = 0;
    double number = 0;
    const char *text = nullptr; // a string's UTF-8 bytes
    rapidjson::SizeType length = 0;
    qint64 cutFrom = -1; // a cut string's length as written; -1 when whole

    bool isIntEqualTo(int value) const { return isInt && intValue == value; }
    bool textIs(const char *expected) const {
        return type == rapidjson::kStringType && length == std::strlen(expected) &&
               std::memcmp(text, expected, length) == 0;
    }
};

// A key or name in quotes for a message; one that was cut says how long it
// is: "AAAA..."... (1073741824 characters).
QString quotedText(const char *text, rapidjson::SizeType length, qint64 cutFrom);

} // namespace documentchecking
