/*
 * Fills the message's %1 with the count, %2 with the limit.
 */
#include "documentformat.h"

namespace documentformat {

QString tooManyMaterialGroups(qint64 count) {
    return QString::fromLatin1(message::tooManyGroups).arg(count).arg(maximumMaterialGroups);
}

} // namespace documentformat
