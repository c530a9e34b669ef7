#include "documenttext.h"

#include <QIODevice>

#include <cmath>

namespace {
constexpr int realNumberPrecision = 8;
const char hexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(QString &out, ushort unit) {
    out += QLatin1String("\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out += QLatin1Char(hexDigits[(unit >> shift) & 0xf]);
}
} // namespace

DocumentText::DocumentText() : m_stream(&m_text, QIODevice::ReadWrite) {
    m_stream.setRealNumberPrecision(realNumberPrecision);
}

DocumentText &DocumentText::operator<<(const char *fixedText) {
    m_stream << QLatin1String(fixedText);
    return *this;
}

DocumentText &DocumentText::operator<<(const QString &fixedText) {
    m_stream << fixedText;
    return *this;
}

DocumentText &DocumentText::operator<<(HostText text) {
    m_stream << escapeHostText(text.text);
    return *this;
}

DocumentText &DocumentText::operator<<(int value) {
    m_stream << value;
    return *this;
}

DocumentText &DocumentText::operator<<(float value) { return *this << double(value); }

DocumentText &DocumentText::operator<<(double value) {
    if (std::isnan(value))
        m_stream << QLatin1String("NaN");
    else if (std::isinf(value))
        m_stream << (value > 0 ? QLatin1String("Infinity") : QLatin1String("-Infinity"));
    else
        m_stream << value;
    return *this;
}

void DocumentText::writeTo(QIODevice *device) {
    m_stream.flush();
    device->write(m_text.toLatin1());
}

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
