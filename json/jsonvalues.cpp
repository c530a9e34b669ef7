/*
 * Turns a failed parse, a value of the wrong type or a wrong encoding into text for a message, and
 * decodes JSON strings. The header's parse() passes the offset where it stopped to placeOfOffset,
 * which counts lines through placeAfter, and the error code with the byte found there to
 * parseFault. A path grows one step at a time, the result of keyPath or indexPath going back in as
 * the next call's where. The functions share no state, so they need no order of calls.
 */
#include "jsonvalues.h"

#include "format/textescape.h"

#include <algorithm>

#include <QTextCodec>

namespace json {

namespace {
// The IANA MIB number of UTF-8, by which Qt looks up the codec.
const int utf8Mib = 106;
} // namespace

QString nestingTooDeep() {
    return QStringLiteral("nesting is too deep: more than %1 levels of arrays and objects")
        .arg(maximumNesting);
}

QString nulByteFault() {
    return QStringLiteral("a NUL byte, which JSON text can't hold");
}

QString parseFault(rapidjson::ParseErrorCode code, int byteThere) {
    // Inside a string the parser stops at a NUL for a missing quote, at any
    // other control character for an escape.
    if (byteThere == 0 && code != rapidjson::kParseErrorStringMissQuotationMark)
        return nulByteFault();
    // At the end of the text byteThere is -1, which fails this test and the one above, so the
    // parser's own message is used.
    if (byteThere >= 0 && byteThere < 0x20 &&
        (code == rapidjson::kParseErrorStringMissQuotationMark ||
         code == rapidjson::kParseErrorStringEscapeInvalid)) {
        // A tab, byte 9, gives "9" and then "0009".
        const QString code4 =
            QString::number(byteThere, 16).toUpper().rightJustified(4, QLatin1Char('0'));
        // One arg() call fills both markers, since it replaces every occurrence of the
        // lowest-numbered one.
        return QStringLiteral("a control character (U+%1) in a string: it is written as an "
                              "escape, \\u%1")
            .arg(code4);
    }
    return QString::fromUtf8(rapidjson::GetParseError_En(code));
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
    return describe(value.GetType());
}

QString describe(rapidjson::Type type) {
    switch (type) {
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
    return expected(what, found.GetType());
}

QString expected(const char *what, rapidjson::Type found) {
    // Both texts go in with a single arg() call, so a percent marker inside the first is not
    // filled by the second.
    return QStringLiteral("expected %1, found %2").arg(QString::fromUtf8(what), describe(found));
}

QString placeOfLine(qint64 line, qint64 column) {
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

QString text(const rapidjson::Value &value) {
    return text(value.GetString(), value.GetStringLength());
}

QString text(const char *utf8, rapidjson::SizeType length) {
    // QString::fromUtf8 would drop a byte-order mark at the start.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return QTextCodec::codecForMib(utf8Mib)->toUnicode(utf8, int(length), &state);
}

// An offset past the end is cut to the text's size, so the count never reads beyond the bytes.
QString placeOfOffset(const QByteArray &utf8, size_t offset) {
    return placeAfter(utf8.constData(), qint64(std::min(offset, size_t(utf8.size()))), 1, 1);
}

QString placeAfter(const char *utf8, qint64 length, qint64 line, qint64 column) {
    for (qint64 i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(utf8[i]);
        if (byte == '\n') {
            ++line;
            column = 1;
        } else if ((byte & 0xC0) != 0x80) {
            ++column; // a UTF-8 continuation byte belongs to the character before
        }
    }
    return placeOfLine(line, column);
}

// The value must be an object, as FindMember requires. With duplicate keys the first one is found,
// and the pointer is good only while the object stays unchanged.
const rapidjson::Value *find(const rapidjson::Value &object, const char *key) {
    const auto member = object.FindMember(key);
    return member == object.MemberEnd() ? nullptr : &member->value;
}

QString quoted(const QString &name) {
    // The document keeps DEL and the C1 controls (U+0080 to U+009F) as they
    // are, Latin-1 bytes; printed, they would act on a terminal, so here they
    // are escaped as well.
    QString text = escapeHostText(name);
    for (int i = text.size() - 1; i >= 0; --i) {
        const ushort unit = text.at(i).unicode();
        if (unit >= 0x7f && unit <= 0x9f)
            text.replace(i, 1, QStringLiteral("\\u%1").arg(unit, 4, 16, QLatin1Char('0')));
    }
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString counted(qint64 count, const char *one, const char *many) {
    return QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf8(count == 1 ? one : many));
}

QString notUtf8Problem(const QByteArray &bytes) {
    // A JSON text starts with an ASCII character, so in UTF-16 one of its
    // first two bytes is zero and in UTF-32 three of its first four are.
    const auto byte = [&bytes](int i) {
        // Past the end this gives -1, which is neither zero nor some, so a short text can't match
        // a pattern longer than itself.
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : -1;
    };
    const auto zero = [&byte](int i) { return byte(i) == 0; };
    const auto some = [&byte](int i) { return byte(i) > 0; };
    QString encoding;
    // The UTF-32 tests come before the UTF-16 ones, both with and without a mark, because the
    // shorter patterns match too: FF FE 00 00 also starts with the UTF-16LE mark, and 7B 00 00 00
    // also looks like a UTF-16LE "{".
    if (zero(0) && zero(1) && byte(2) == 0xFE && byte(3) == 0xFF)
        encoding = QStringLiteral("UTF-32BE");
    else if (byte(0) == 0xFF && byte(1) == 0xFE && zero(2) && zero(3))
        encoding = QStringLiteral("UTF-32LE");
    else if (byte(0) == 0xFE && byte(1) == 0xFF)
        encoding = QStringLiteral("UTF-16BE");
    else if (byte(0) == 0xFF && byte(1) == 0xFE)
        encoding = QStringLiteral("UTF-16LE");
    else if (zero(0) && zero(1) && zero(2) && some(3))
        encoding = QStringLiteral("UTF-32BE");
    else if (some(0) && zero(1) && zero(2) && zero(3))
        encoding = QStringLiteral("UTF-32LE");
    else if (zero(0) && some(1))
        encoding = QStringLiteral("UTF-16BE");
    else if (some(0) && zero(1))
        encoding = QStringLiteral("UTF-16LE");
    if (encoding.isEmpty())
        return QString();
    return QStringLiteral("the file is %1, not UTF-8").arg(encoding);
}

} // namespace json
