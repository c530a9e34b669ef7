/*
 * Writes a figure's bones as a JSON array, one object per bone in the order the skeleton lists
 * them. writeBonesArray writes the frame and calls writeBoneEntry for each bone, which reads the
 * bone from the host, composes its members through the small helpers and sends the finished entry
 * to the device. The text held at a time is therefore one bone's, whatever the size of the
 * skeleton.
 */
#include "skeletonblocks.h"

#include "documenttext.h"
#include "format/documentformat.h"
#include "hostinterface/hostinterface.h"

namespace key = documentformat::key;

namespace {
// A bone member's line start: its indent and key.
void writeBoneKey(DocumentText &text, const char *name) {
    text << "                \"" << name << "\": ";
}

void writePoint(DocumentText &text, const DzVec3 &point) {
    text << "[" << point.m_x << "," << point.m_y << "," << point.m_z << "]";
}

// The scalar part w comes last, after x, y and z.
void writeQuaternion(DocumentText &text, const DzQuat &quaternion) {
    text << "[" << quaternion.m_x << "," << quaternion.m_y << "," << quaternion.m_z << ","
         << quaternion.m_w << "]";
}

// isLast picks the ending: of three bones the first two close with a comma and the third without,
// as JSON allows no trailing comma.
void writeBoneEntry(QIODevice *device, const DzBone *bone, bool isLast) {
    const DzVec3 centerPoint = nodeCenterPoint(bone);
    const DzVec3 endPoint = nodeEndPoint(bone);
    const DzQuat orientation = nodeOrientation(bone);
    // "origin" is the centre point asked for once more, so always equal to it:
    // the format's own, kept on purpose.
    const DzVec3 origin = nodeCenterPoint(bone);
    const QString rotationOrder = bone->getRotationOrder().toString();
    const QString name = bone->getName();

    DocumentText text;
    text << "            {\n";
    writeBoneKey(text, key::name);
    text << "\"" << hostText(name) << "\",\n";
    writeBoneKey(text, key::centerPoint);
    writePoint(text, centerPoint);
    text << ",\n";
    writeBoneKey(text, key::endPoint);
    writePoint(text, endPoint);
    text << ",\n";
    writeBoneKey(text, key::orientation);
    writeQuaternion(text, orientation);
    text << ",\n";
    writeBoneKey(text, key::origin);
    writePoint(text, origin);
    text << ",\n";
    writeBoneKey(text, key::rotationOrder);
    text << "\"" << hostText(rotationOrder) << "\",\n";
    writeBoneKey(text, key::wsPos);
    writePoint(text, bone->getWSPos());
    text << ",\n";
    writeBoneKey(text, key::wsRot);
    writeQuaternion(text, bone->getWSRot());
    text << ",\n";
    writeBoneKey(text, key::wsScale);
    text << "[";
    writeMatrix(text, bone->getWSScale());
    text << "],\n";
    writeBoneKey(text, key::wsTransform);
    text << "[";
    writeMatrix(text, bone->getWSTransform());
    text << "]\n"
         << "            }" << (isLast ? "\n" : ",\n");
    text.writeTo(device);
}
} // namespace

// The closing bracket is written without a comma, so anything placed after the array must bring
// its own separator.
void writeBonesArray(QIODevice *device, const DzNode *figure) {
    // A figure without a skeleton gets an empty array, so the entry keeps its shape.
    QList<DzBone *> bones;
    if (const DzSkeleton *skeleton = figure->getSkeleton())
        skeleton->getAllBones(bones);
    DocumentText keyLine;
    // The blank before the line end is the format's own, kept on purpose.
    keyLine << "        \"" << key::bones << "\": \n";
    keyLine.writeTo(device);
    writeFixedLine(device, "        [\n");
    for (int i = 0; i < bones.size(); ++i)
        writeBoneEntry(device, bones.at(i), i == bones.size() - 1);
    writeFixedLine(device, "        ]\n");
}

// The caller writes the surrounding brackets. The rows run on as one flat list, not as nested
// arrays.
void writeMatrix(DocumentText &text, const DzMatrix3 &matrix) {
    // Five rows because value() fills an array of that shape, although the loop stops at
    // boneMatrixRows.
    float values[5][3];
    matrix.value(values);
    for (int row = 0; row < documentformat::boneMatrixRows; ++row)
        for (int column = 0; column < 3; ++column) {
            // A comma precedes each value except the very first, also across a row change, which
            // gives eleven commas for twelve values.
            if (row != 0 || column != 0)
                text << ",";
            text << values[row][column];
        }
}
