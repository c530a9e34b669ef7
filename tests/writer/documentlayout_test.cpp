/*
 * Calls the functions that write the fixed parts of the document one at a time on a recording
 * device and compares the exact text that arrives, down to commas, indentation and blank lines.
 * Where the number of writes is also checked, splitting or merging writes fails a test even if the
 * text stays the same. The later tests fill a text buffer with numbers and escaped strings, and
 * compare either the buffer's text or the bytes it passes to a device.
 */
#include "writer/documentlayout.h"
#include "writer/documenttext.h"

#include "support/recordingdevice.h"

#include "dznode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Entries close with a trailing comma, so the array needs a last element without one. The dummy
// figure is that element, and it keeps the JSON valid whether or not entries come before it.
TEST(DocumentLayout, AnEmptyDocumentIsTheHeaderAndTheFooter) {
    RecordingDevice device;
    writeHeader(&device);
    writeFooter(&device);
    EXPECT_EQ(device.text().toStdString(), "{\n"
                                           "    \"application\": \"export_highdef_to_blender\",\n"
                                           "    \"version\": 0.8,\n"
                                           "    \"figures\": [\n"
                                           "    {\n"
                                           "        \"name\": \"dummy\",\n"
                                           "        \"num verts\": 0\n"
                                           "    }\n"
                                           "    ]\n"
                                           "}\n");
    EXPECT_EQ(device.writes().size(), 2) << "header and footer are one write each";
}

TEST(DocumentLayout, NodeHeadIsOneWriteWithPointsWithoutBlanks) {
    DzNode node(QStringLiteral("Chair \"Lucy\""));
    node.setCenterPoint({0, 1.5f, -2});
    // Coordinates are single precision, and eight significant digits show their rounding: 1e-5f is
    // really 9.99999975e-06, so it prints as 9.9999997e-06, while 0.1f rounds back to 0.1.
    node.setEndPoint({0.1f, 1e-5f, 250000000.f});
    RecordingDevice device;
    writeNodeHead(&device, &node);
    ASSERT_EQ(device.writes().size(), 1);
    EXPECT_EQ(device.text().toStdString(), "    {\n"
                                           "        \"name\": \"Chair \\\"Lucy\\\"\",\n"
                                           "        \"center_point\": [0,1.5,-2],\n"
                                           "        \"end_point\": [0.1,9.9999997e-06,2.5e+08],\n");
}

TEST(DocumentLayout, DummyTailOfAPlainObjectClosesTheEntry) {
    RecordingDevice device;
    writeDummyTail(&device, plainObjectEntry);
    EXPECT_EQ(device.text().toStdString(), "        \"dummy\": 0\n"
                                           "    },\n");
    EXPECT_EQ(device.writes().size(), 3);
}

// The comma after the 0 is the difference from a plain object: the entry stays open, so another
// member must follow before it is closed.
TEST(DocumentLayout, DummyTailOfAFigureLeavesRoomForTheBones) {
    RecordingDevice device;
    writeDummyTail(&device, figureEntry);
    EXPECT_EQ(device.text().toStdString(), "        \"dummy\": 0,\n"
                                           "\n");
}

// The calls share one device only to compare their fragments in a single string; together they
// don't form a valid document. A plain object's part ends its array without a comma and closes the
// entry, while a figure's part ends with a comma and leaves the closing to writeFigureClose.
TEST(DocumentLayout, FramingLines) {
    RecordingDevice device;
    writeResolutionLines(&device, -3, 2);
    writeHighResolutionVerticesClose(&device);
    writePropertyWrapperOpen(&device);
    writePropertyWrapperClose(&device);
    writeObjectPartClose(&device, plainObjectEntry);
    writeObjectPartClose(&device, figureEntry);
    writeFigureClose(&device);
    EXPECT_EQ(device.text().toStdString(), "        \"lod\": -3,\n"
                                           "        \"subd level\": 2,\n"
                                           "        ],\n"
                                           "        \"node\": {\n"
                                           "        },\n"
                                           "        ]\n"
                                           "    },\n"
                                           "        ],\n"
                                           "\n"
                                           "    },\n");
    EXPECT_EQ(device.writes().first(),
              QByteArray("        \"lod\": -3,\n        \"subd level\": 2,\n"))
        << "the two resolution lines are one write";
}

struct NumberCase {
    // Becomes the last part of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char *name;
    double value;
    bool single; // given as a single-precision value
    const char *text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NumberCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const NumberCase &c, std::ostream *os) {
    *os << c.name;
}

class NumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, HasTheDocumentsForm) {
    const NumberCase &c = GetParam();
    DocumentText text;
    // The cast narrows the value before it is printed, so the expected text includes the
    // single-precision error: 0.0001 gives 9.9999997e-05 as a float but 0.0001 as a double.
    if (c.single)
        text << float(c.value);
    else
        text << c.value;
    EXPECT_EQ(text.text().toStdString(), c.text);
}

const double infinity = std::numeric_limits<double>::infinity();

// Numbers have at most eight significant digits, without trailing zeros. The exponent form starts
// below 0.0001 and from 1e8 up: 12345678 stays plain, 123456789 becomes 1.2345679e+08. The float
// nearest 0.0001 lies just below that lower limit, which is why it takes an exponent.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberText,
    ::testing::Values(NumberCase{"one", 1.0, false, "1"},
                      NumberCase{"negativeHalf", -2.5, false, "-2.5"},
                      NumberCase{"tenthAsFloat", 0.1, true, "0.1"},
                      NumberCase{"thirdAsFloat", 1.0 / 3.0, true, "0.33333334"},
                      NumberCase{"tenThousandthAsFloat", 0.0001, true, "9.9999997e-05"},
                      NumberCase{"tenThousandthAsDouble", 0.0001, false, "0.0001"},
                      NumberCase{"hundredThousandth", 0.00001, false, "1e-05"},
                      NumberCase{"large", 2.5e8, false, "2.5e+08"},
                      NumberCase{"eightDigits", 1.23456789, false, "1.2345679"},
                      NumberCase{"belowScientific", 12345678, false, "12345678"},
                      NumberCase{"scientificAtEightDigits", 123456789, false, "1.2345679e+08"},
                      NumberCase{"notANumber", std::nan(""), false, "NaN"},
                      NumberCase{"infinity", infinity, false, "Infinity"},
                      NumberCase{"negativeInfinity", -infinity, true, "-Infinity"}),
    [](const ::testing::TestParamInfo<NumberCase> &info) { return info.param.name; });

TEST(DocumentText, IntegersAreDecimal) {
    DocumentText text;
    text << -1 << " " << 65535 << " " << 0;
    EXPECT_EQ(text.text(), QStringLiteral("-1 65535 0"));
}

struct EscapeCase {
    const char *name;
    QString host;
    const char *written; // Latin-1 bytes on the device
};

void PrintTo(const EscapeCase &c, std::ostream *os) {
    *os << c.name;
}

class HostTextEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(HostTextEscaping, ReadsBackAsAJsonString) {
    DocumentText text;
    text << hostText(GetParam().host);
    RecordingDevice device;
    text.writeTo(&device);
    // Bytes are compared because the encoding is under test too. The expected value ends at its
    // first null byte, which works because a null character is written as the six characters of
    // its escape.
    EXPECT_EQ(device.bytes(), QByteArray(GetParam().written));
}

// The surrounding quotes are not part of the result. Control characters below 0x20 are escaped, by
// short name where listed, but 0x7f passes through. Characters up to 0xff stay one byte; those
// above become four lowercase hex digits per UTF-16 unit, so U+1F600 gives two escapes, d83d and
// de00.
INSTANTIATE_TEST_SUITE_P(
    Rules, HostTextEscaping,
    ::testing::Values(
        EscapeCase{"plain", QStringLiteral("Genesis 8"), "Genesis 8"},
        EscapeCase{"quoteAndBackslash", QStringLiteral("a\"b\\c"), "a\\\"b\\\\c"},
        EscapeCase{"namedControls", QStringLiteral("\n\r\t\b\f"), "\\n\\r\\t\\b\\f"},
        EscapeCase{"otherControls", QString(QChar(0)) + QChar(0x1f) + QChar(0x7f),
                   "\\u0000\\u001f\x7f"},
        EscapeCase{"latin1StaysOneByte", QString(QChar(0xe9)) + QChar(0xff), "\xe9\xff"},
        EscapeCase{"outsideLatin1", QString(QChar(0x0100)) + QChar(0x20ac), "\\u0100\\u20ac"},
        EscapeCase{"surrogatePair", QString::fromUtf8("\xf0\x9f\x98\x80"), "\\ud83d\\ude00"}),
    [](const ::testing::TestParamInfo<EscapeCase> &info) { return info.param.name; });

} // namespace
