/*
 * Composes a node's name and its visible numeric properties as two JSON members, and passes the
 * text to the device only after the last property has been read. The enclosing braces are the
 * caller's, and no comma follows the block.
 */
#include "propertyblock.h"

#include "documenttext.h"
#include "format/documentformat.h"
#include "hostinterface/hostinterface.h"

#include <stdexcept>

namespace key = documentformat::key;

void writePropertyBlock(QIODevice *device, const DzElement *node, const QString &indent) {
    DocumentText text;
    text << indent << "   \"" << key::name << "\": \"" << hostText(node->getName()) << "\",\n"
         << indent << "   \"" << key::properties << "\": {\n";
    // The comma goes before each entry after the first, so the last entry
    // written has none, whatever is skipped after it.
    bool anyWritten = false;
    const int count = node->getNumProperties();
    for (int i = 0; i < count; ++i) {
        const DzProperty *property = node->getProperty(i);
        // Hidden properties are skipped before the type check, so one of an unsupported type does
        // not throw.
        if (!propertyIsVisible(property))
            continue;
        const auto *floatProperty = qobject_cast<const DzFloatProperty *>(property);
        const auto *intProperty =
            floatProperty ? nullptr : qobject_cast<const DzIntProperty *>(property);
        if (!floatProperty && !intProperty)
            throw std::runtime_error("unsupported property type");
        if (anyWritten)
            text << ",\n";
        text << indent << "      \"" << hostText(property->getName()) << "\": ";
        if (floatProperty)
            text << floatPropertyValue(floatProperty);
        else
            text << intPropertyValue(intProperty);
        anyWritten = true;
    }
    // Ends the last entry's line; with no visible property the closing brace directly follows the
    // opening line.
    if (anyWritten)
        text << "\n";
    text << indent << "   }\n";
    text.writeTo(device);
}
