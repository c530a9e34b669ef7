/*
 * Builds the message for too many material groups from the count and the limit.
 */
#include "documentformat.h"

namespace documentformat {

QString tooManyMaterialGroups(qint64 count) {
    return QString::fromLatin1("%1 material groups are more than a facet can refer to (%2)")
        .arg(count)
        .arg(maximumMaterialGroups);
}

} // namespace documentformat
