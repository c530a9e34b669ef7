#pragma once
// A figure's bones array.

#include <QString>

class DocumentText;
class DzMatrix3;
class DzNode;
class QIODevice;

// The key line, the opening and the closing line are written directly; each
// bone's entry is one write. A figure without a skeleton gets an empty array.
void writeBonesArray(QIODevice *device, const DzNode *figure);
// Appends rows 0 to 3 of the matrix, twelve values separated by commas; row 4
// is never written.
void writeMatrix(DocumentText &text, const DzMatrix3 &matrix);
