/*
 * Turns parser bytes into quoted message text; a cutFrom of 0 or more appends the length as
 * written.
 */
#include "scalar.h"

#include "json/jsonvalues.h"

namespace documentchecking {

QString quotedText(const char *text, rapidjson::SizeType length, qint64 cutFrom) {
    const QString quoted = QLatin1Char('"') + json::text(text, length) + QLatin1Char('"');
    return cutFrom < 0 ? quoted : quoted + QStringLiteral("... (%1 characters)").arg(cutFrom);
}

} // namespace documentchecking
