// The document's numbers against the host's: DocumentText must give exactly
// the bytes that the host's Qt 4.8 writes with a QTextStream on a QString with
// real-number precision 8, for every finite value: the exact binary value
// rounded to 8 significant digits, an exact decimal tie to even, trailing zeros
// dropped. Built against Qt 4.8 the reference is that QTextStream itself, with
// one quirk of it left out: after a tie in scientific form it keeps the zeros
// (1.0000000e+08), where the document drops them (1e+08). Built against Qt 5,
// whose formatter rounds a tie away from zero, the reference is the C
// library's printf, which rounds the exact value and a tie to even, put in
// Qt's smart notation here. Each case draws its values from one family
// (random bit patterns, whole numbers, exact ties at the rounding digit, the
// edges of the decimal form, subnormals, the extremes) and compares them all.
//
// The number of values: a few million in a normal build, a twentieth of that
// in a sanitizer build; QUORBEL_NUMBER_TEST_SCALE=F multiplies it by F (for
// example 10 for tens of millions).

#include "writer/documenttext.h"

#include "support/recordingdevice.h"

#include <QTextStream>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

double valueScale() {
#ifdef QUORBEL_NUMBER_TEST_REDUCED
    double scale = 0.05;
#else
    double scale = 1.0;
#endif
    if (const char *requested = std::getenv("QUORBEL_NUMBER_TEST_SCALE")) {
        const double factor = std::atof(requested);
        if (factor > 0)
            scale *= factor;
    }
    return scale;
}

// count values of a family at scale 1, never fewer than a handful.
std::size_t scaled(std::size_t count) {
    return std::max<std::size_t>(16, std::size_t(double(count) * valueScale()));
}

std::string describe(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a (%.17g)", value, value);
    return buffer;
}

std::string describe(float value) {
    return describe(double(value)) + " as float";
}

std::string describe(int value) {
    return std::to_string(value);
}

std::string latin1(const QString &text) {
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

#if QT_VERSION < 0x050000
// The host's own QTextStream, with precision 8.
template <typename T> std::string qtText(const T &value) {
    QString text;
    QTextStream stream(&text, QIODevice::ReadWrite);
    stream.setRealNumberPrecision(8);
    stream << value;
    stream.flush();
    return latin1(text);
}

// Qt 4.8's scientific form after a tie, 1.0000000e+08, with the trailing
// zeros of its mantissa dropped, as the document writes it: 1e+08.
std::string withoutTrailingZerosOfTheMantissa(std::string text) {
    const std::size_t e = text.find('e');
    const std::size_t point = text.find('.');
    if (e == std::string::npos || point == std::string::npos || point > e)
        return text;
    std::size_t end = e;
    while (end > point + 1 && text[end - 1] == '0')
        --end;
    if (end == point + 1)
        --end;
    return text.substr(0, end) + text.substr(e);
}

std::string referenceText(double value) {
    return withoutTrailingZerosOfTheMantissa(qtText(value));
}
std::string referenceText(float value) {
    return withoutTrailingZerosOfTheMantissa(qtText(value));
}
std::string referenceText(int value) {
    return qtText(value);
}
#else
// The exact value rounded to 8 significant digits, a tie to even, by the C
// library ("d.ddddddde+XX"), in Qt's smart notation: plain decimal form when
// the decimal exponent of the rounded value is from -4 to 7, otherwise
// scientific form with a signed exponent of at least two digits; trailing
// zeros dropped, and a point that no digit follows; a zero of either sign "0".
std::string referenceText(double value) {
    if (value == 0)
        return "0";
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.7e", value);
    const char *p = printed;
    std::string text;
    if (*p == '-') {
        text += '-';
        ++p;
    }
    std::string digits;
    for (; *p != 'e'; ++p)
        if (*p != '.')
            digits += *p;
    const int exponent = std::atoi(p + 1);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    if (exponent < -4 || exponent >= 8) {
        text += digits[0];
        if (digits.size() > 1)
            text += "." + digits.substr(1);
        char written[16];
        std::snprintf(written, sizeof written, "e%c%02d", exponent < 0 ? '-' : '+',
                      std::abs(exponent));
        return text + written;
    }
    if (exponent < 0)
        return text + "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
    const std::size_t whole = std::size_t(exponent) + 1;
    if (digits.size() <= whole)
        return text + digits + std::string(whole - digits.size(), '0');
    return text + digits.substr(0, whole) + "." + digits.substr(whole);
}
std::string referenceText(float value) {
    return referenceText(double(value));
}
std::string referenceText(int value) {
    return std::to_string(value);
}
#endif

template <typename T> std::string documentText(const T &value) {
    DocumentText text;
    text << value;
    return latin1(text.text());
}

// Compares in batches, one text of many values each way, and looks at single
// values only in a batch that differs. Reports the first few differences.
template <typename T> void expectSameAsTheHost(const std::vector<T> &values) {
    const std::size_t batchSize = 4096;
    int reported = 0;
    std::size_t differing = 0;
    for (std::size_t start = 0; start < values.size(); start += batchSize) {
        const std::size_t end = std::min(values.size(), start + batchSize);
        std::string reference;
        DocumentText text;
        for (std::size_t i = start; i < end; ++i) {
            reference += referenceText(values[i]) + "\n";
            text << values[i] << "\n";
        }
        if (latin1(text.text()) == reference)
            continue;
        for (std::size_t i = start; i < end; ++i) {
            const std::string expected = referenceText(values[i]);
            const std::string actual = documentText(values[i]);
            if (expected == actual)
                continue;
            ++differing;
            if (reported++ < 10)
                ADD_FAILURE() << describe(values[i]) << ": the host writes \"" << expected
                              << "\", DocumentText \"" << actual << "\"";
        }
    }
    EXPECT_EQ(differing, 0u) << "of " << values.size() << " values";
}

double fromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float floatFromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The document prints NaN and the infinities in its own words; those are
// tested with the document's number forms.
template <typename T> void addFinite(std::vector<T> &values, T value) {
    if (std::isfinite(value))
        values.push_back(value);
}

template <typename T> void addBothSigns(std::vector<T> &values, T value) {
    addFinite(values, value);
    addFinite(values, -value);
}

// A value and its neighbours, steps units in the last place to either side.
template <typename T> void addNeighbourhood(std::vector<T> &values, T centre, int steps) {
    T below = centre;
    T above = centre;
    addBothSigns(values, centre);
    for (int i = 0; i < steps; ++i) {
        below = std::nextafter(below, T(0));
        above = std::nextafter(above, std::numeric_limits<T>::infinity());
        addBothSigns(values, below);
        addBothSigns(values, above);
    }
}

struct Family {
    const char *name;
    bool single; // the values go in as float
    std::function<std::vector<double>()> doubles;
    std::function<std::vector<float>()> floats;
};

void PrintTo(const Family &family, std::ostream *os) {
    *os << family.name;
}

std::vector<double> randomDoubleBits() {
    std::mt19937_64 random(0x51a7e);
    std::vector<double> values;
    const std::size_t count = scaled(1000000);
    while (values.size() < count)
        addFinite(values, fromBits(random()));
    return values;
}

std::vector<float> randomFloatBits() {
    std::mt19937 random(0xf10a7);
    std::vector<float> values;
    const std::size_t count = scaled(1000000);
    while (values.size() < count)
        addFinite(values, floatFromBits(std::uint32_t(random())));
    return values;
}

// What a figure's positions, UVs and transforms look like: centimetres,
// fractions, and the small values near a mesh's axes.
std::vector<float> figureMagnitudes() {
    std::mt19937 random(0xf1605e);
    std::uniform_real_distribution<float> centimetres(-250.0f, 250.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> decades(-12.0f, 8.0f);
    std::vector<float> values;
    const std::size_t count = scaled(600000);
    while (values.size() < count) {
        values.push_back(centimetres(random));
        values.push_back(unit(random));
        addBothSigns(values, std::pow(10.0f, decades(random)));
    }
    return values;
}

std::vector<double> wholeDoubles() {
    std::mt19937_64 random(0x3e01e);
    std::vector<double> values;
    for (int i = -1000; i <= 1000; ++i)
        values.push_back(i);
    double power = 1;
    for (int i = 0; i <= 22; ++i, power *= 10)
        for (double near : {power - 1, power, power + 1})
            addBothSigns(values, near);
    for (int i = 0; i < 1024; ++i)
        addBothSigns(values, std::ldexp(1.0, i));
    const std::size_t count = scaled(300000);
    while (values.size() < count) {
        // Every magnitude up to 2^53 equally often.
        const int bits = int(random() % 53) + 1;
        const std::uint64_t whole = random() >> (64 - bits);
        addBothSigns(values, double(whole));
    }
    return values;
}

std::vector<float> wholeFloats() {
    std::mt19937 random(0x3e0f1);
    std::vector<float> values;
    for (int i = -1000; i <= 1000; ++i)
        values.push_back(float(i));
    for (int i = 0; i < 128; ++i)
        addBothSigns(values, std::ldexp(1.0f, i));
    const std::size_t count = scaled(200000);
    while (values.size() < count) {
        const int bits = int(random() % 24) + 1;
        const std::uint32_t whole = std::uint32_t(random()) >> (32 - bits);
        // Up to 2^24 every whole number is a float; scaled by a power of two it stays whole.
        addBothSigns(values, std::ldexp(float(whole), int(random() % 40)));
    }
    return values;
}

const std::uint64_t powersOfFive[] = {1,     5,      25,      125,     625,      3125,     15625,
                                      78125, 390625, 1953125, 9765625, 48828125, 244140625};

// Values whose exact decimal expansion has nine significant digits ending in
// 5, so rounding to eight digits is an exact tie; with their neighbours, one
// unit in the last place to either side. Such a value is N * 10^E for a
// nine-digit N ending in 5: whole when E >= 0 (exact below 2^53), and
// m / 2^f when N = m * 5^f, E = -f.
std::vector<double> tieDoubles(bool singleOnly) {
    std::mt19937_64 random(singleOnly ? 0x71e5f : 0x71e5d);
    std::vector<double> values;
    const std::size_t count = scaled(singleOnly ? 150000 : 250000);
    const std::uint64_t lowest = 100000000, highest = 999999999;
    while (values.size() < count) {
        double tie;
        if (!singleOnly && random() % 3 == 0) {
            const std::uint64_t n = (lowest + random() % (highest - lowest)) / 10 * 10 + 5;
            std::uint64_t whole = n;
            for (int e = int(random() % 12); e > 0 && whole * 10 < (std::uint64_t(1) << 53); --e)
                whole *= 10;
            tie = double(whole);
        } else {
            const int f = 1 + int(random() % 12);
            const std::uint64_t five = powersOfFive[f];
            std::uint64_t mLow = (lowest + five - 1) / five, mHigh = highest / five;
            if (singleOnly)
                mHigh = std::min<std::uint64_t>(mHigh, (1u << 24) - 1);
            if (mLow > mHigh)
                continue;
            const std::uint64_t m = (mLow + random() % (mHigh - mLow + 1)) | 1;
            if (m > mHigh)
                continue;
            tie = std::ldexp(double(m), -f);
        }
        if (singleOnly) {
            const float single = float(tie);
            if (double(single) != tie)
                continue;
            addNeighbourhood(values, tie, 0);
            addBothSigns(values, double(std::nextafter(single, 0.0f)));
            addBothSigns(values, double(std::nextafter(single, FLT_MAX)));
        } else {
            addNeighbourhood(values, tie, 1);
        }
    }
    return values;
}

std::vector<float> asFloats(const std::vector<double> &values) {
    return std::vector<float>(values.begin(), values.end());
}

// Where the decimal form begins and ends: the four powers of ten, and the
// points just below them where rounding to eight digits carries up to them.
std::vector<double> boundaryDoubles() {
    std::vector<double> values;
    const int steps = int(scaled(4000) / 2);
    for (double boundary : {1e-5, 1e-4, 1e7, 1e8}) {
        addNeighbourhood(values, boundary, steps);
        addNeighbourhood(values, boundary * (1 - 5e-9), steps);
    }
    return values;
}

std::vector<float> boundaryFloats() {
    std::vector<float> values;
    const int steps = int(scaled(4000) / 2);
    for (float boundary : {1e-5f, 1e-4f, 1e7f, 1e8f})
        addNeighbourhood(values, boundary, steps);
    return values;
}

// Every power of ten and the values just below it, where rounding to eight
// digits can carry into a ninth (999999995904 as a float gives 1e+12).
std::vector<double> carryDoubles() {
    std::vector<double> values;
    for (int exponent = -307; exponent <= 308; ++exponent) {
        const double power = std::pow(10.0, exponent);
        addNeighbourhood(values, power, 4);
        addNeighbourhood(values, power * (1 - 5e-9), 4);
    }
    return values;
}

std::vector<float> carryFloats() {
    std::vector<float> values;
    for (int exponent = -45; exponent <= 38; ++exponent)
        addNeighbourhood(values, float(std::pow(10.0, exponent)), 16);
    return values;
}

std::vector<double> subnormalDoubles() {
    std::mt19937_64 random(0x5ab);
    std::vector<double> values;
    const double smallest = std::numeric_limits<double>::denorm_min();
    addNeighbourhood(values, smallest, 100);
    addNeighbourhood(values, DBL_MIN, 100);
    const std::size_t count = scaled(200000);
    while (values.size() < count)
        addBothSigns(values, fromBits(random() & ((std::uint64_t(1) << 52) - 1)));
    return values;
}

std::vector<float> subnormalFloats() {
    std::mt19937 random(0x5af);
    std::vector<float> values;
    addNeighbourhood(values, std::numeric_limits<float>::denorm_min(), 100);
    addNeighbourhood(values, FLT_MIN, 100);
    const std::size_t count = scaled(100000);
    while (values.size() < count)
        addBothSigns(values, floatFromBits(std::uint32_t(random()) & ((1u << 23) - 1)));
    return values;
}

std::vector<double> extremeDoubles() {
    std::vector<double> values = {0.0, -0.0};
    for (double value : {DBL_MAX, DBL_MIN, std::numeric_limits<double>::denorm_min(),
                         double(FLT_MAX), double(FLT_MIN), 1.0})
        addNeighbourhood(values, value, 8);
    return values;
}

std::vector<float> extremeFloats() {
    std::vector<float> values = {0.0f, -0.0f};
    for (float value : {FLT_MAX, FLT_MIN, std::numeric_limits<float>::denorm_min(), 1.0f})
        addNeighbourhood(values, value, 8);
    return values;
}

// The host's digits written out by hand, ties first: the ninth significant
// digit of the exact value is 5 and nothing follows it, and the eighth digit
// goes to even, down or up.
struct WrittenNumber {
    const char *name;
    double value;
    bool single; // goes in rounded to a float
    const char *text;
};

void PrintTo(const WrittenNumber &row, std::ostream *os) {
    *os << row.name;
}

class NumberWrittenByHand : public ::testing::TestWithParam<WrittenNumber> {};

TEST_P(NumberWrittenByHand, IsTheHostsText) {
    const WrittenNumber &row = GetParam();
    const std::string written =
        row.single ? documentText(float(row.value)) : documentText(row.value);
    EXPECT_EQ(written, row.text);
    const std::string reference =
        row.single ? referenceText(float(row.value)) : referenceText(row.value);
    EXPECT_EQ(reference, row.text) << "the reference agrees";
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumberWrittenByHand,
    ::testing::Values(
        // 257/256: 1.0039062|5, the even 2 stays.
        WrittenNumber{"tieDownAsFloat", 1.00390625, true, "1.0039062"},
        WrittenNumber{"tieDownNegativeAsFloat", -1.00390625, true, "-1.0039062"},
        WrittenNumber{"tieDownBelowOneAsFloat", 0.0517578125, true, "0.051757812"},
        WrittenNumber{"tieDownFractionOfThirtyTwoAsFloat", 4499.53125, true, "4499.5312"},
        WrittenNumber{"tieDownMillionAsFloat", 1000000.25, true, "1000000.2"},
        // 259/256: 1.0117187|5, the odd 7 goes up to 8.
        WrittenNumber{"tieUpAsFloat", 1.01171875, true, "1.0117188"},
        // 1.0000000|5e+08: the even 0 stays, the zeros are dropped.
        WrittenNumber{"tieInScientificForm", 100000005, false, "1e+08"},
        WrittenNumber{"tieInScientificFormBillions", 8000000050, false, "8e+09"},
        // 99999999|5: the odd 9 goes up and carries into a ninth digit.
        WrittenNumber{"tieCarriesToAPowerOfTen", 999999995, false, "1e+09"},
        // 25 bits: not a float, so not the single-precision digits' way.
        WrittenNumber{"tieDownOfADouble", 12345678.5, false, "12345678"},
        WrittenNumber{"tieUpOfADouble", 12345677.5, false, "12345678"},
        // Next to a tie: no tie, the nearest.
        WrittenNumber{"justAboveATie", 1.0039062500000002, false, "1.0039063"},
        WrittenNumber{"oneThirdAsFloat", 1.0 / 3, true, "0.33333334"},
        WrittenNumber{"smallAsFloat", 0.0001, true, "9.9999997e-05"},
        WrittenNumber{"smallDouble", 0.0001, false, "0.0001"},
        WrittenNumber{"scientificFromHalves", 2.5e8, false, "2.5e+08"}),
    [](const ::testing::TestParamInfo<WrittenNumber> &info) { return info.param.name; });

class NumbersAsTheHostWritesThem : public ::testing::TestWithParam<Family> {};

TEST_P(NumbersAsTheHostWritesThem, ByteForByte) {
    const Family &family = GetParam();
    if (family.single) {
        const std::vector<float> values = family.floats();
        ASSERT_FALSE(values.empty());
        expectSameAsTheHost(values);
    } else {
        const std::vector<double> values = family.doubles();
        ASSERT_FALSE(values.empty());
        expectSameAsTheHost(values);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Families, NumbersAsTheHostWritesThem,
    ::testing::Values(Family{"randomDoubleBitPatterns", false, randomDoubleBits, nullptr},
                      Family{"randomFloatBitPatterns", true, nullptr, randomFloatBits},
                      Family{"figureMagnitudesAsFloat", true, nullptr, figureMagnitudes},
                      Family{"wholeNumbers", false, wholeDoubles, nullptr},
                      Family{"wholeNumbersAsFloat", true, nullptr, wholeFloats},
                      Family{"tiesAtTheRoundingDigit", false, [] { return tieDoubles(false); },
                             nullptr},
                      Family{"tiesAtTheRoundingDigitAsFloat", true, nullptr,
                             [] { return asFloats(tieDoubles(true)); }},
                      Family{"exponentBoundaries", false, boundaryDoubles, nullptr},
                      Family{"exponentBoundariesAsFloat", true, nullptr, boundaryFloats},
                      Family{"carriesAtEveryPowerOfTen", false, carryDoubles, nullptr},
                      Family{"carriesAtEveryPowerOfTenAsFloat", true, nullptr, carryFloats},
                      Family{"subnormals", false, subnormalDoubles, nullptr},
                      Family{"subnormalsAsFloat", true, nullptr, subnormalFloats},
                      Family{"extremesAndNegativeZero", false, extremeDoubles, nullptr},
                      Family{"extremesAndNegativeZeroAsFloat", true, nullptr, extremeFloats}),
    [](const ::testing::TestParamInfo<Family> &info) { return info.param.name; });

// The tie families must hold ties, or they test nothing: the exact decimal
// expansion has its ninth significant digit 5 and nothing after it.
TEST(NumberTestValues, TieFamiliesHoldExactTies) {
    for (bool single : {false, true}) {
        const std::vector<double> values = tieDoubles(single);
        std::size_t ties = 0;
        for (double value : values) {
            char digits[64];
            std::snprintf(digits, sizeof digits, "%.40e", std::fabs(value));
            // d.dddddddd5000...: the ninth digit is at index 9, after the point.
            const std::string text(digits);
            if (text[9] == '5' && text.find_first_not_of('0', 10) == text.find('e'))
                ++ties;
        }
        EXPECT_GE(ties * 4, values.size())
            << (single ? "floats" : "doubles") << ": most values are ties or their neighbours";
    }
}

TEST(IntegersAsTheHostWritesThem, ByteForByte) {
    std::mt19937 random(0x1e7);
    std::vector<int> values = {
        0, 1, -1, std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 65535};
    for (std::int64_t power = 1; power <= 1000000000; power *= 10)
        for (std::int64_t near : {power - 1, power, power + 1})
            values.insert(values.end(), {int(near), int(-near)});
    const std::size_t count = scaled(500000);
    while (values.size() < count) {
        // Every length of number equally often, either sign.
        std::uint32_t bits = std::uint32_t(random()) >> (random() % 32);
        if (random() % 2)
            bits = ~bits;
        std::int32_t value;
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(value);
    }
    expectSameAsTheHost(values);
}

// A block much longer than the first buffer, built from every kind of piece,
// reaches the device in one write with the text the host's stream builds.
TEST(DocumentText, ALongBlockIsOneWriteOfTheWholeText) {
    std::string reference;
    DocumentText text;
    const QString prefix = QString::fromLatin1("hd ");
    for (int i = 0; i < 20000; ++i) {
        const float value = float(i) * 0.37f - 9000.0f;
        reference += "            [hd " + referenceText(value) + ", " + referenceText(i) + "],\n";
        text << "            [" << prefix << value << ", " << i << "],\n";
    }
    RecordingDevice device;
    text.writeTo(&device);
    ASSERT_EQ(device.writes().size(), 1);
    EXPECT_EQ(device.writes().first(), QByteArray(reference.c_str()));
    EXPECT_GT(device.writes().first().size(), 500000);
}

// Fixed text outside Latin-1 (a prefix, an indent) shows "?" per UTF-16 unit,
// as a QString's toLatin1() gives it.
TEST(DocumentText, FixedTextOutsideLatin1IsAQuestionMark) {
    DocumentText text;
    text << QString::fromUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80") << "!";
    RecordingDevice device;
    text.writeTo(&device);
    EXPECT_EQ(device.bytes(), QByteArray("\xe9"
                                         "???"
                                         "!"));
}

} // namespace
