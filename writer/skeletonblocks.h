#pragma once
// A figure's bones array and a strand-hair node's property block.

#include <QString>

class DocumentText;
class DzElement;
class DzMatrix3;
class DzNode;
class QIODevice;

// The key line, the opening and the closing line are written directly; each
// bone's entry is one write. A figure without a skeleton gets an empty array.
void writeBonesArray(QIODevice *device, const DzNode *figure);
// Appends rows 0 to 3 of the matrix, twelve values separated by commas; row 4
// is never written.
void writeMatrix(DocumentText &text, const DzMatrix3 &matrix);
// Throws std::runtime_error("unsupported property type") for a visible
// property that is neither a float nor an int property; nothing of the block
// reaches the device then.
void writePropertyBlock(QIODevice *device, const DzElement *node, const QString &indent);
