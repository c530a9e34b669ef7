// The bones array, the matrix writer and the property block, byte for byte.
#include "writer/documenttext.h"
#include "writer/propertyblock.h"
#include "writer/skeletonblocks.h"

#include "support/bytestring.h"
#include "support/recordingdevice.h"

#include "dznode.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Keeps the boundaries between writes: each write recorded by the device becomes its own string,
// so a comparison fails when the right bytes arrive split or joined differently.
std::vector<std::string> writesOf(const RecordingDevice &device) {
    std::vector<std::string> writes;
    for (const QByteArray &write : device.writes())
        writes.push_back(byteString(write));
    return writes;
}

// The blank after the colon is part of the expected bytes. Key, opening bracket and closing
// bracket are separate constants because each is expected as a write of its own.
const char bonesKeyLine[] = "        \"bones\": \n";
const char bonesOpenLine[] = "        [\n";
const char bonesCloseLine[] = "        ]\n";

// A reference to a fixed-size array lets callers pass nested braces directly. Rows or numbers left
// out become zero, and more than five rows does not compile.
DzMatrix3 matrix(const float (&rows)[5][3]) {
    return DzMatrix3(rows);
}

// Two bones make five writes: key, opening bracket, a whole bone each, closing bracket. The comma
// belongs to the bone's own write, so the first ends in "}," and the last in "}".
TEST(BonesArray, OneWritePerBoneBetweenTheDirectLines) {
    DzSkeleton figure(QStringLiteral("Genesis"));
    auto *hip = new DzBone(QStringLiteral("hip"));
    // No origin is set on either bone; the expected text repeats the center point under "origin",
    // here 0,1.5,-2.
    hip->setCenterPoint({0, 1.5f, -2});
    // The values probe eight significant digits: the float third gives 0.33333334, and 250000000,
    // which needs nine digits, turns into 2.5e+08.
    hip->setEndPoint({0, 1.0f / 3.0f, 2.5e8f});
    // At eight digits 1.23456789 rounds to 1.2345679, while 0.0001 stays in plain decimal form
    // rather than turning into 1e-04.
    hip->setOrientation({0.5, -0.5, 0.0001, 1.23456789});
    hip->setRotationOrder(DzRotationOrder(QStringLiteral("YZX")));
    hip->setWSPos({1, 2, 3});
    hip->setWSRot({0.0001, 0, 0, 1});
    // Row 4 of each matrix never reaches the document.
    hip->setWSScale(matrix({{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0}, {7, 8, 9}}));
    // The numbers are written row after row, so row 3, which is 10, -20, 0.5, closes the twelve of
    // "ws_transform".
    hip->setWSTransform(matrix({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {10, -20, 0.5f}, {77, 88, 99}}));
    figure.addBone(hip);
    // What is not set on this bone shows the defaults: zero points, the rotation 0,0,0,1, and
    // matrices with an identity in the first three rows and zeros in row 3. The quotes in its name
    // must come out escaped.
    auto *thigh = new DzBone(QStringLiteral("l \"Thigh\""));
    thigh->setCenterPoint({0.1f, 0, 0});
    // The string holds single backslashes, X\Y\Z, and each must be doubled in the document: the
    // rotation order is escaped like a name, not copied as it is.
    thigh->setRotationOrder(DzRotationOrder(QStringLiteral("X\\Y\\Z")));
    figure.addBone(thigh);

    RecordingDevice device;
    writeBonesArray(&device, &figure);

    EXPECT_EQ(writesOf(device),
              std::vector<std::string>({
                  bonesKeyLine,
                  bonesOpenLine,
                  "            {\n"
                  "                \"name\": \"hip\",\n"
                  "                \"center_point\": [0,1.5,-2],\n"
                  "                \"end_point\": [0,0.33333334,2.5e+08],\n"
                  "                \"orientation\": [0.5,-0.5,0.0001,1.2345679],\n"
                  "                \"origin\": [0,1.5,-2],\n"
                  "                \"rotation_order\": \"YZX\",\n"
                  "                \"ws_pos\": [1,2,3],\n"
                  "                \"ws_rot\": [0.0001,0,0,1],\n"
                  "                \"ws_scale\": [2,0,0,0,2,0,0,0,2,0,0,0],\n"
                  "                \"ws_transform\": [1,0,0,0,1,0,0,0,1,10,-20,0.5]\n"
                  "            },\n",
                  "            {\n"
                  "                \"name\": \"l \\\"Thigh\\\"\",\n"
                  "                \"center_point\": [0.1,0,0],\n"
                  "                \"end_point\": [0,0,0],\n"
                  "                \"orientation\": [0,0,0,1],\n"
                  "                \"origin\": [0.1,0,0],\n"
                  "                \"rotation_order\": \"X\\\\Y\\\\Z\",\n"
                  "                \"ws_pos\": [0,0,0],\n"
                  "                \"ws_rot\": [0,0,0,1],\n"
                  "                \"ws_scale\": [1,0,0,0,1,0,0,0,1,0,0,0],\n"
                  "                \"ws_transform\": [1,0,0,0,1,0,0,0,1,0,0,0]\n"
                  "            }\n",
                  bonesCloseLine,
              }));
}

// A single bone is first and last at once, so a comma chosen by "is this the first bone" would
// show up here. The rotation order left unset comes out as XYZ.
TEST(BonesArray, TheOnlyBoneEndsWithoutAComma) {
    DzSkeleton figure(QStringLiteral("Prop"));
    figure.addBone(new DzBone(QStringLiteral("root")));
    RecordingDevice device;
    writeBonesArray(&device, &figure);
    EXPECT_EQ(writesOf(device), std::vector<std::string>({
                                    bonesKeyLine,
                                    bonesOpenLine,
                                    "            {\n"
                                    "                \"name\": \"root\",\n"
                                    "                \"center_point\": [0,0,0],\n"
                                    "                \"end_point\": [0,0,0],\n"
                                    "                \"orientation\": [0,0,0,1],\n"
                                    "                \"origin\": [0,0,0],\n"
                                    "                \"rotation_order\": \"XYZ\",\n"
                                    "                \"ws_pos\": [0,0,0],\n"
                                    "                \"ws_rot\": [0,0,0,1],\n"
                                    "                \"ws_scale\": [1,0,0,0,1,0,0,0,1,0,0,0],\n"
                                    "                \"ws_transform\": [1,0,0,0,1,0,0,0,1,0,0,0]\n"
                                    "            }\n",
                                    bonesCloseLine,
                                }));
}

// Without bones both bracket lines are still written, so the key keeps an array as its value.
TEST(BonesArray, ASkeletonWithoutBonesGivesAnEmptyArray) {
    DzSkeleton figure(QStringLiteral("Empty"));
    RecordingDevice device;
    writeBonesArray(&device, &figure);
    EXPECT_EQ(writesOf(device),
              std::vector<std::string>({bonesKeyLine, bonesOpenLine, bonesCloseLine}));
}

TEST(BonesArray, AFigureWithoutASkeletonGivesAnEmptyArray) {
    DzSkeleton figure(QStringLiteral("Broken"));
    // The bone is added before the skeleton is detached, so the empty array below comes from the
    // missing skeleton and not from a lack of bones.
    figure.addBone(new DzBone(QStringLiteral("root")));
    figure.detachSkeleton();
    RecordingDevice device;
    writeBonesArray(&device, &figure);
    EXPECT_EQ(writesOf(device),
              std::vector<std::string>({bonesKeyLine, bonesOpenLine, bonesCloseLine}));
}

// Apart from the first, the entries are distinct whole numbers, so a swapped row or column shows
// at once, and a fifth row would add 13,14,15. The brackets come from the test because writeMatrix
// appends just the numbers and the commas between them.
TEST(Matrix, AppendsRowsZeroToThreeAndNeverRowFour) {
    const DzMatrix3 m(
        matrix({{1.0f / 3.0f, 2, 3}, {4, 5, 6}, {7, 8, 9}, {-10, 11, 12}, {13, 14, 15}}));
    DocumentText text;
    text << "[";
    writeMatrix(text, m);
    text << "]";
    EXPECT_EQ(text.text().toStdString(), "[0.33333334,2,3,4,5,6,7,8,9,-10,11,12]");
}

struct PropertyCase {
    // Doubles as the suffix of the test's name, so it must be unique within the suite and limited
    // to characters GoogleTest accepts there.
    const char *name;
    const char *nodeName;
    // A plain function pointer; the lambdas in the table convert to it because they capture
    // nothing.
    void (*addProperties)(DzElement &node);
    // The base indent, to which the block adds its own: "name" and "properties" sit three blanks
    // deeper and each property six, so eight blanks give 11 and 14, and two give 5 and 8.
    const char *indent;
    const char *expected;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of PropertyCase.
// Failures then show the case's name instead of a dump of its members.
void PrintTo(const PropertyCase &c, std::ostream *os) {
    *os << c.name;
}

class PropertyBlock : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(PropertyBlock, IsExactlyItsTextInOneWrite) {
    const PropertyCase &c = GetParam();
    DzStrandHairNode node(QString::fromLatin1(c.nodeName));
    c.addProperties(node);
    RecordingDevice device;
    writePropertyBlock(&device, &node, QString::fromLatin1(c.indent));
    // Comparing the bytes alone would also pass for a block sent in pieces, so the number of
    // writes is checked first; ASSERT ends the test when it is wrong.
    ASSERT_EQ(device.writes().size(), 1);
    EXPECT_EQ(byteString(device.bytes()), std::string(c.expected));
}

const char eightBlanks[] = "        ";
// The block is a fragment without the braces of the object around it. With nothing to list, the
// braces of "properties" still stand on two lines.
const char emptyBlock[] = "           \"name\": \"Hair\",\n"
                          "           \"properties\": {\n"
                          "           }\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, PropertyBlock,
    ::testing::Values(
        PropertyCase{"noProperties", "Hair", [](DzElement &) {}, eightBlanks, emptyBlock},
        PropertyCase{"everyPropertySkipped", "Hair",
                     [](DzElement &node) {
                         // Properties built with the two trailing false arguments are left out of
                         // the block; those built without them are written.
                         node.addProperty(
                             new DzFloatProperty(QStringLiteral("A"), 1, false, false));
                         node.addProperty(new DzIntProperty(QStringLiteral("B"), 2, false, false));
                     },
                     eightBlanks, emptyBlock},
        PropertyCase{"floatsAndIntsInTheirForms", "Hair",
                     [](DzElement &node) {
                         // A whole float is written without a decimal point, 2.0 as 2, so it looks
                         // like an int in the document.
                         node.addProperty(new DzFloatProperty(QStringLiteral("Density"), 2.0));
                         node.addProperty(new DzIntProperty(QStringLiteral("Segments"), -7));
                         node.addProperty(new DzFloatProperty(QStringLiteral("Width"), 1.23456789));
                         node.addProperty(new DzFloatProperty(QStringLiteral("Tip"), 0.0001));
                     },
                     eightBlanks,
                     "           \"name\": \"Hair\",\n"
                     "           \"properties\": {\n"
                     "              \"Density\": 2,\n"
                     "              \"Segments\": -7,\n"
                     "              \"Width\": 1.2345679,\n"
                     "              \"Tip\": 0.0001\n"
                     "           }\n"},
        PropertyCase{"lastSkippedLeavesNoComma", "Hair",
                     [](DzElement &node) {
                         node.addProperty(new DzFloatProperty(QStringLiteral("A"), 0.5));
                         node.addProperty(new DzIntProperty(QStringLiteral("B"), 3));
                         // The skipped property is last in the node, so the comma after B cannot
                         // depend on the position in the node's list: it is due only if another
                         // written property follows.
                         node.addProperty(
                             new DzFloatProperty(QStringLiteral("C"), 4, false, false));
                     },
                     eightBlanks,
                     "           \"name\": \"Hair\",\n"
                     "           \"properties\": {\n"
                     "              \"A\": 0.5,\n"
                     "              \"B\": 3\n"
                     "           }\n"},
        PropertyCase{"skippedOnesLeaveNoGap", "Hair",
                     [](DzElement &node) {
                         // Skips before the first written property and between two written ones:
                         // neither may leave a blank line or a stray comma.
                         node.addProperty(new DzIntProperty(QStringLiteral("A"), 0, false, false));
                         node.addProperty(new DzIntProperty(QStringLiteral("B"), 1));
                         node.addProperty(new DzIntProperty(QStringLiteral("C"), 2, false, false));
                         node.addProperty(new DzIntProperty(QStringLiteral("D"), 3));
                     },
                     eightBlanks,
                     "           \"name\": \"Hair\",\n"
                     "           \"properties\": {\n"
                     "              \"B\": 1,\n"
                     "              \"D\": 3\n"
                     "           }\n"},
        PropertyCase{"skippedUnsupportedRaisesNothing", "Hair",
                     [](DzElement &node) {
                         node.addProperty(new DzIntProperty(QStringLiteral("A"), 1));
                         // The same type raises an error in the UnsupportedProperty cases; here it
                         // does not, so skipping has to be decided before the type is looked at.
                         node.addProperty(new DzStringProperty(
                             QStringLiteral("Style"), QStringLiteral("curly"), false, false));
                     },
                     eightBlanks,
                     "           \"name\": \"Hair\",\n"
                     "           \"properties\": {\n"
                     "              \"A\": 1\n"
                     "           }\n"},
        PropertyCase{"namesEscapedUnderAnotherIndent", "Long \"Hair\"",
                     [](DzElement &node) {
                         node.addProperty(new DzIntProperty(QStringLiteral("Root\\Tip"), 5));
                     },
                     "  ",
                     "     \"name\": \"Long \\\"Hair\\\"\",\n"
                     "     \"properties\": {\n"
                     "        \"Root\\\\Tip\": 5\n"
                     "     }\n"}),
    [](const ::testing::TestParamInfo<PropertyCase> &info) { return info.param.name; });

struct UnsupportedCase {
    const char *name;
    void (*addProperties)(DzElement &node);
};

void PrintTo(const UnsupportedCase &c, std::ostream *os) {
    *os << c.name;
}

class UnsupportedProperty : public ::testing::TestWithParam<UnsupportedCase> {};

// The exception is caught by hand because the message is checked as well as the type. FAIL returns
// from the test when nothing is thrown, and an exception of another type escapes the handler and
// fails the test too.
TEST_P(UnsupportedProperty, RaisesTheErrorAndWritesNothing) {
    DzStrandHairNode node(QStringLiteral("Hair"));
    GetParam().addProperties(node);
    RecordingDevice device;
    try {
        writePropertyBlock(&device, &node, QString::fromLatin1(eightBlanks));
        FAIL() << "no error raised";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "unsupported property type");
    }
    // Holds even when supported properties come first, so the text must be complete before the
    // device sees any of it.
    EXPECT_TRUE(device.writes().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsupportedProperty,
    ::testing::Values(
        UnsupportedCase{"beforeWrittenOnes",
                        [](DzElement &node) {
                            node.addProperty(new DzStringProperty(QStringLiteral("Style")));
                            node.addProperty(new DzFloatProperty(QStringLiteral("A"), 1));
                        }},
        UnsupportedCase{"afterWrittenOnes",
                        [](DzElement &node) {
                            node.addProperty(new DzFloatProperty(QStringLiteral("A"), 1));
                            node.addProperty(new DzIntProperty(QStringLiteral("B"), 2));
                            // By the time this one is reached, A and B have been handled; a writer
                            // that sent each line as it went would already have left output on the
                            // device.
                            node.addProperty(new DzStringProperty(QStringLiteral("Style")));
                        }}),
    [](const ::testing::TestParamInfo<UnsupportedCase> &info) { return info.param.name; });

} // namespace
