/*
 * Escapes text in one pass over its UTF-16 units, each judged without its neighbours; units with a
 * short escape are caught first, and the rest are either copied or written in hexadecimal.
 */
#include "textescape.h"

namespace {
const char hexDigits[] = "0123456789abcdef";

// Takes the highest four bits first: 0x20ac gives 2, 0, a, c at shifts 12, 8, 4, 0.
void appendUnicodeEscape(QString &out, ushort unit) {
    out += QLatin1String("\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out += QLatin1Char(hexDigits[(unit >> shift) & 0xf]);
}
} // namespace

QString escapeHostText(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar character : text) {
        const ushort unit = character.unicode();
        switch (unit) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\b':
            out += QLatin1String("\\b");
            break;
        case '\f':
            out += QLatin1String("\\f");
            break;
        default:
            if (unit < 0x20 || unit > 0xff)
                appendUnicodeEscape(out, unit);
            else
                out += character;
        }
    }
    return out;
}
