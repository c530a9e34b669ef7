#pragma once
// A strand-hair node's property block: its name and its visible properties'
// values.

#include <QString>

class DzElement;
class QIODevice;

// Throws std::runtime_error("unsupported property type") for a visible
// property that is neither a float nor an int property; nothing of the block
// reaches the device then.
void writePropertyBlock(QIODevice *device, const DzElement *node, const QString &indent);
