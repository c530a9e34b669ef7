#include "documenttext.h"

#include "format/textescape.h"

#include <QByteArray>
#include <QIODevice>

#include <double-conversion/double-conversion.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
constexpr int realNumberPrecision = 8;
constexpr std::size_t longestNumber = 32; // "-1.2345678e-308" and the like, with room
constexpr std::size_t firstCapacity = 4096;
constexpr double log10Of2 = 0.30102999566398120;
// "00" to "99", two digits at a time.
const char digitPairs[] = "0001020304050607080910111213141516171819202122232425262728293031323334"
                          "3536373839404142434445464748495051525354555657585960616263646566676869"
                          "707172737475767778798081828384858687888990919293949596979899";

// Writes the decimal digits of value backwards, ending at end; returns the first.
char *unsignedDigits(char *end, std::uint32_t value) {
    while (value >= 100) {
        const std::uint32_t pair = value % 100;
        value /= 100;
        end -= 2;
        std::memcpy(end, digitPairs + 2 * pair, 2);
    }
    if (value >= 10) {
        end -= 2;
        std::memcpy(end, digitPairs + 2 * value, 2);
    } else {
        *--end = char('0' + value);
    }
    return end;
}

// The eight digits of a value from 10^7 to 10^8 - 1.
void eightDigits(std::uint32_t value, char *out) {
    const std::uint32_t high = value / 10000, low = value % 10000;
    std::memcpy(out, digitPairs + 2 * (high / 100), 2);
    std::memcpy(out + 2, digitPairs + 2 * (high % 100), 2);
    std::memcpy(out + 4, digitPairs + 2 * (low / 100), 2);
    std::memcpy(out + 6, digitPairs + 2 * (low % 100), 2);
}

// The rounded value's significant digits, without trailing zeros; the decimal
// point stands after `point` of them (so 0.0012 is "12" with point -2).
struct Digits {
    char digits[realNumberPrecision + 2];
    int length;
    int point;
    bool negative;
};

const std::uint64_t powersOfFive[] = {1ull,
                                      5ull,
                                      25ull,
                                      125ull,
                                      625ull,
                                      3125ull,
                                      15625ull,
                                      78125ull,
                                      390625ull,
                                      1953125ull,
                                      9765625ull,
                                      48828125ull,
                                      244140625ull,
                                      1220703125ull,
                                      6103515625ull,
                                      30517578125ull,
                                      152587890625ull,
                                      762939453125ull,
                                      3814697265625ull,
                                      19073486328125ull,
                                      95367431640625ull,
                                      476837158203125ull,
                                      2384185791015625ull};

// Whether |value| is exactly halfway between two numbers of 8 significant
// digits whose last digit has the place 10^place: 2 |value| / 10^place is an
// odd whole number. With |value| = odd * 2^binary, that is odd * 2^(binary + 1
// - place) * 5^-place, odd only when the power of two is 2^0 and, for a
// positive place, 5^place divides the odd factor.
bool isTieAtPlace(double value, int place) {
    int binary = 0;
    const double fraction = std::frexp(std::fabs(value), &binary); // in [0.5, 1)
    std::uint64_t odd = std::uint64_t(std::ldexp(fraction, 53));
    binary -= 53;
    if (odd == 0)
        return false;
    while ((odd & 1) == 0) {
        odd >>= 1;
        ++binary;
    }
    if (binary + 1 - place != 0)
        return false;
    if (place <= 0)
        return true;
    return place < int(sizeof powersOfFive / sizeof powersOfFive[0]) &&
           odd % powersOfFive[place] == 0;
}

// double-conversion's precision mode gives the exact value rounded to 8
// digits, a tie away from zero. The host's Qt rounds a tie to even: where the
// rounding went up from an even last digit, one less is the even neighbour.
// A tie that carried (9999999.5 to 1e+07) ends in an even 0 and stays.
void precisionDigits(double value, Digits &out) {
    using double_conversion::DoubleToStringConverter;
    DoubleToStringConverter::DoubleToAscii(value, DoubleToStringConverter::PRECISION,
                                           realNumberPrecision, out.digits, int(sizeof out.digits),
                                           &out.negative, &out.length, &out.point);
    while (out.length < realNumberPrecision)
        out.digits[out.length++] = '0';
    char &last = out.digits[realNumberPrecision - 1];
    if ((last - '0') % 2 == 1 && isTieAtPlace(value, out.point - realNumberPrecision))
        --last;
    while (out.length > 1 && out.digits[out.length - 1] == '0')
        --out.length;
}

const std::uint64_t powersOfTen[] = {
    1ull,           10ull,           100ull,          1000ull,      10000ull,
    100000ull,      1000000ull,      10000000ull,     100000000ull, 1000000000ull,
    10000000000ull, 100000000000ull, 1000000000000ull};

// The same digits, computed exactly in 64-bit integers, for the values that
// the document mostly holds: single-precision values widened (a significand
// of at most 24 bits) from 1e-5 up to 2^40. False for any other value.
bool singlePrecisionDigits(double value, Digits &out) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biasedExponent = int((bits >> 52) & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t(1) << 52) - 1);
    if (biasedExponent == 0 || (fraction & ((std::uint64_t(1) << 29) - 1)) != 0)
        return false;
    // |value| = significand * 2^binaryExponent, significand in [2^23, 2^24).
    const std::uint64_t significand = (fraction >> 29) | (std::uint64_t(1) << 23);
    const int binaryExponent = biasedExponent - 1023 - 23;
    if (binaryExponent < -40 || binaryExponent > 16)
        return false;
    // |value| >= 2^(binaryExponent + 23), so its decimal exponent is the
    // floor of (binaryExponent + 23) * log10(2), or one more.
    const double estimate = (binaryExponent + 23) * log10Of2;
    int exponent = int(estimate); // toward zero, then down to the floor
    if (estimate < exponent)
        --exponent;
    if (exponent < -5)
        return false;
    std::uint64_t rounded = 0;
    for (;;) {
        // rounded = |value| / 10^(exponent - 7), to the nearest, a tie to even.
        const int scale = 7 - exponent;
        std::uint64_t truncated;
        bool roundUp;
        if (scale >= 0) {
            const std::uint64_t scaled = significand * powersOfTen[scale];
            if (binaryExponent >= 0) {
                truncated = scaled << binaryExponent;
                roundUp = false;
            } else {
                const int shift = -binaryExponent;
                truncated = scaled >> shift;
                const std::uint64_t remainder = scaled & ((std::uint64_t(1) << shift) - 1);
                const std::uint64_t half = std::uint64_t(1) << (shift - 1);
                roundUp = remainder > half || (remainder == half && (truncated & 1) != 0);
            }
        } else {
            const std::uint64_t whole = significand << binaryExponent;
            const std::uint64_t divisor = powersOfTen[-scale];
            truncated = whole / divisor;
            const std::uint64_t twice = 2 * (whole % divisor);
            roundUp = twice > divisor || (twice == divisor && (truncated & 1) != 0);
        }
        if (truncated >= powersOfTen[8]) {
            ++exponent; // the estimate was one too small
            continue;
        }
        rounded = truncated + (roundUp ? 1 : 0);
        break;
    }
    if (rounded == powersOfTen[8]) { // rounding carried into a new digit
        rounded = powersOfTen[7];
        ++exponent;
    }
    eightDigits(std::uint32_t(rounded), out.digits);
    out.length = realNumberPrecision;
    while (out.length > 1 && out.digits[out.length - 1] == '0')
        --out.length;
    out.point = exponent + 1;
    out.negative = (bits >> 63) != 0;
    return true;
}

// A finite value as Qt's smart notation writes it (QLocale::c(), real-number
// precision 8, no flags): plain decimal form when the rounded value's decimal
// exponent is from -4 to 7, otherwise scientific form with a signed exponent of
// at least two digits; a zero, negative or not, as "0".
std::size_t formatReal(double value, char *out) {
    if (value == 0) {
        *out = '0';
        return 1;
    }
    Digits d;
    if (!singlePrecisionDigits(value, d))
        precisionDigits(value, d);

    char *p = out;
    if (d.negative)
        *p++ = '-';
    if (d.point <= -4 || d.point > realNumberPrecision) {
        *p++ = d.digits[0];
        if (d.length > 1) {
            *p++ = '.';
            for (int i = 1; i < d.length; ++i)
                *p++ = d.digits[i];
        }
        const int exponent = d.point - 1;
        *p++ = 'e';
        *p++ = exponent < 0 ? '-' : '+';
        char exponentDigits[8];
        char *const end = exponentDigits + sizeof exponentDigits;
        char *first = unsignedDigits(end, std::uint32_t(exponent < 0 ? -exponent : exponent));
        if (end - first < 2)
            *--first = '0';
        while (first != end)
            *p++ = *first++;
    } else if (d.point <= 0) {
        *p++ = '0';
        *p++ = '.';
        for (int i = d.point; i < 0; ++i)
            *p++ = '0';
        for (int i = 0; i < d.length; ++i)
            *p++ = d.digits[i];
    } else {
        for (int i = 0; i < d.length || i < d.point; ++i) {
            if (i == d.point)
                *p++ = '.';
            *p++ = i < d.length ? d.digits[i] : '0';
        }
    }
    return std::size_t(p - out);
}
} // namespace

DocumentText::DocumentText(QIODevice *device, std::size_t pieceSize)
    : m_device(device), m_pieceSize(pieceSize > 0 ? pieceSize : 1) {}

DocumentText::~DocumentText() {
    std::free(m_bytes);
}

void DocumentText::grow(std::size_t count) {
    std::size_t capacity = m_capacity ? m_capacity : firstCapacity;
    while (capacity - m_size < count)
        capacity *= 2;
    // Growing in place or by remapping, where the allocator can, keeps the
    // text from being held twice while it grows.
    char *bytes = static_cast<char *>(std::realloc(m_bytes, capacity));
    if (!bytes)
        throw std::bad_alloc();
    m_bytes = bytes;
    m_capacity = capacity;
}

DocumentText &DocumentText::operator<<(const QString &fixedText) {
    const QByteArray latin1 = fixedText.toLatin1();
    append(latin1.constData(), std::size_t(latin1.size()));
    return *this;
}

DocumentText &DocumentText::operator<<(HostText text) {
    return *this << escapeHostText(text.text);
}

DocumentText &DocumentText::operator<<(int value) {
    // The magnitude as unsigned, so the most negative value has one too.
    const std::uint32_t magnitude = value < 0 ? 0u - std::uint32_t(value) : std::uint32_t(value);
    std::size_t length = value < 0 ? 2 : 1;
    for (std::uint32_t rest = magnitude; rest >= 10; rest /= 10)
        ++length;
    char *const out = room(length);
    unsignedDigits(out + length, magnitude);
    if (value < 0)
        *out = '-';
    grown(length);
    return *this;
}

DocumentText &DocumentText::operator<<(double value) {
    if (std::isnan(value))
        return *this << "NaN";
    if (std::isinf(value))
        return *this << (value > 0 ? "Infinity" : "-Infinity");
    char *const out = room(longestNumber);
    grown(formatReal(value, out));
    return *this;
}

QString DocumentText::text() const {
    return QString::fromLatin1(m_bytes, int(m_size));
}

void DocumentText::writeTo(QIODevice *device) {
    device->write(m_bytes, qint64(m_size));
}

DocumentText &DocumentText::operator<<(const DocumentText &composed) {
    const char *bytes = composed.m_bytes;
    std::size_t count = composed.m_size;
    if (m_size + count < m_pieceSize) {
        if (count > 0)
            append(bytes, count);
        return *this;
    }
    // Fill the piece begun, then write whole pieces without copying them.
    const std::size_t fill = m_pieceSize - m_size;
    append(bytes, fill);
    bytes += fill;
    count -= fill;
    for (; count >= m_pieceSize; bytes += m_pieceSize, count -= m_pieceSize)
        writePiece(bytes, m_pieceSize);
    if (count > 0)
        append(bytes, count);
    return *this;
}

void DocumentText::flush() {
    if (m_size > 0)
        writePiece(m_bytes, m_size);
    m_size = 0;
}

// The export learns of a failed write from the device's finish, which fails
// too. After a refused write the text writes nothing more (the device would
// refuse it as well), and a block composed ahead stops there.
void DocumentText::writePiece(const char *bytes, std::size_t count) {
    if (m_writeFailed)
        return;
    if (m_device->write(bytes, qint64(count)) != qint64(count))
        m_writeFailed = true;
}

void DocumentText::writeFullPieces() {
    std::size_t written = 0;
    while (m_size - written >= m_pieceSize) {
        writePiece(m_bytes + written, m_pieceSize);
        written += m_pieceSize;
    }
    m_size -= written;
    std::memmove(m_bytes, m_bytes + written, m_size);
}

void writeFixedLine(QIODevice *device, const char *line) {
    device->write(line);
}
