#include "jsonvalues.h"

#include <QTextCodec>

namespace json {

namespace {
const int utf8Mib = 106;
}

QString keyPath(const QString &where, const char *key) {
    const QString name = QString::fromUtf8(key);
    const QString step =
        name.contains(QLatin1Char(' ')) ? QLatin1Char('"') + name + QLatin1Char('"') : name;
    return where.isEmpty() ? step : where + QLatin1Char('.') + step;
}

QString indexPath(const QString &where, rapidjson::SizeType index) {
    return QStringLiteral("%1[%2]").arg(where).arg(index);
}

QString describe(const rapidjson::Value &value) {
    switch (value.GetType()) {
    case rapidjson::kNullType:
        return QStringLiteral("null");
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
        return QStringLiteral("a boolean");
    case rapidjson::kObjectType:
        return QStringLiteral("an object");
    case rapidjson::kArrayType:
        return QStringLiteral("an array");
    case rapidjson::kStringType:
        return QStringLiteral("a string");
    case rapidjson::kNumberType:
        return QStringLiteral("a number");
    }
    return QString();
}

QString expected(const char *what, const rapidjson::Value &found) {
    return QStringLiteral("expected %1, found %2").arg(QString::fromUtf8(what), describe(found));
}

QString text(const rapidjson::Value &value) {
    // QString::fromUtf8 would drop a byte-order mark at the start.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return QTextCodec::codecForMib(utf8Mib)->toUnicode(value.GetString(),
                                                       int(value.GetStringLength()), &state);
}

QString placeOfOffset(const QByteArray &utf8, size_t offset) {
    int line = 1;
    int column = 1;
    for (size_t i = 0; i < offset && i < size_t(utf8.size()); ++i) {
        const unsigned char byte = static_cast<unsigned char>(utf8[int(i)]);
        if (byte == '\n') {
            ++line;
            column = 1;
        } else if ((byte & 0xC0) != 0x80) {
            ++column; // a UTF-8 continuation byte belongs to the character before
        }
    }
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

const rapidjson::Value *find(const rapidjson::Value &object, const char *key) {
    const auto member = object.FindMember(key);
    return member == object.MemberEnd() ? nullptr : &member->value;
}

} // namespace json
