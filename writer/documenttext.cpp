#include "documenttext.h"

#include <QIODevice>

#include <double-conversion/double-conversion.h>

#include <cmath>

namespace {
constexpr int realNumberPrecision = 8;
const char hexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(QString &out, ushort unit) {
    out += QLatin1String("\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out += QLatin1Char(hexDigits[(unit >> shift) & 0xf]);
}

// Writes the decimal digits of value backwards, ending at end; returns the first.
char *unsignedDigits(char *end, unsigned int value) {
    do {
        *--end = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

// A finite value as Qt's smart notation writes it (QLocale::c(), real-number
// precision 8, no flags): the value rounded to 8 significant digits, a tie
// away from zero; trailing zeros dropped; scientific form when the rounded
// value's decimal exponent is below -4 or 8 and above, with a signed exponent
// of at least two digits; a zero, negative or not, as "0". Qt itself takes the
// digits from double-conversion's precision mode, and so does this.
int formatReal(double value, char *out) {
    using double_conversion::DoubleToStringConverter;
    char digits[realNumberPrecision + 2];
    bool negative = false;
    int length = 0;
    int point = 0; // the decimal point stands after this many digits
    DoubleToStringConverter::DoubleToAscii(value, DoubleToStringConverter::PRECISION,
                                           realNumberPrecision, digits, int(sizeof digits),
                                           &negative, &length, &point);
    while (length > 1 && digits[length - 1] == '0')
        --length;

    char *p = out;
    if (negative && value != 0)
        *p++ = '-';
    if (point <= -4 || point > realNumberPrecision) {
        *p++ = digits[0];
        if (length > 1) {
            *p++ = '.';
            for (int i = 1; i < length; ++i)
                *p++ = digits[i];
        }
        const int exponent = point - 1;
        *p++ = 'e';
        *p++ = exponent < 0 ? '-' : '+';
        char exponentDigits[8];
        char *const end = exponentDigits + sizeof exponentDigits;
        char *first = unsignedDigits(end, unsigned(exponent < 0 ? -exponent : exponent));
        if (end - first < 2)
            *--first = '0';
        while (first != end)
            *p++ = *first++;
    } else if (point <= 0) {
        *p++ = '0';
        *p++ = '.';
        for (int i = point; i < 0; ++i)
            *p++ = '0';
        for (int i = 0; i < length; ++i)
            *p++ = digits[i];
    } else {
        for (int i = 0; i < length || i < point; ++i) {
            if (i == point)
                *p++ = '.';
            *p++ = i < length ? digits[i] : '0';
        }
    }
    return int(p - out);
}
} // namespace

DocumentText &DocumentText::operator<<(const char *fixedText) {
    m_bytes.append(fixedText);
    return *this;
}

DocumentText &DocumentText::operator<<(const QString &fixedText) {
    m_bytes.append(fixedText.toLatin1());
    return *this;
}

DocumentText &DocumentText::operator<<(HostText text) {
    m_bytes.append(escapeHostText(text.text).toLatin1());
    return *this;
}

DocumentText &DocumentText::operator<<(int value) {
    char buffer[16];
    char *const end = buffer + sizeof buffer;
    // The magnitude as unsigned, so the most negative value has one too.
    const unsigned int magnitude = value < 0 ? 0u - unsigned(value) : unsigned(value);
    char *first = unsignedDigits(end, magnitude);
    if (value < 0)
        *--first = '-';
    m_bytes.append(first, int(end - first));
    return *this;
}

DocumentText &DocumentText::operator<<(float value) { return *this << double(value); }

DocumentText &DocumentText::operator<<(double value) {
    if (std::isnan(value))
        m_bytes.append("NaN");
    else if (std::isinf(value))
        m_bytes.append(value > 0 ? "Infinity" : "-Infinity");
    else {
        char buffer[32];
        m_bytes.append(buffer, formatReal(value, buffer));
    }
    return *this;
}

void DocumentText::writeTo(QIODevice *device) { device->write(m_bytes); }

QString escapeHostText(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar character : text) {
        const ushort unit = character.unicode();
        switch (unit) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        default:
            if (unit < 0x20 || unit > 0xff)
                appendUnicodeEscape(out, unit);
            else
                out += character;
        }
    }
    return out;
}

void writeFixedLine(QIODevice *device, const char *line) { device->write(line); }
