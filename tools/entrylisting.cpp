// The listing's line for an entry the checker read.

#include "documentchecker.h"

#include "json/jsonvalues.h"

#include <QStringList>

// Builds the parts in a fixed order and joins them with semicolons. An object with neither high
// resolution nor a base gives just two parts, "object" and "no geometry".
QString describeEntry(const CheckedEntry &entry) {
    QStringList parts;
    switch (entry.kind) {
    case CheckedEntry::Kind::Figure:
        parts << QStringLiteral("figure");
        break;
    case CheckedEntry::Kind::StrandHair:
        parts << QStringLiteral("strand hair");
        break;
    case CheckedEntry::Kind::Object:
        parts << QStringLiteral("object");
        break;
    }
    // High resolution wins here even when a base is there too; the base then still gets its own
    // part further down.
    if (entry.highResolution)
        parts << QStringLiteral("high resolution (lod %1, subd level %2)")
                     .arg(entry.lodLevel)
                     .arg(entry.subdLevel);
    else if (entry.hasBase || entry.baseMissing)
        parts << QStringLiteral("base resolution");
    else
        parts << QStringLiteral("no geometry");
    if (entry.highResolution)
        parts << QStringLiteral("hd ") + json::counted(entry.hdVertices, "vertex", "vertices") +
                     QStringLiteral(", ") + json::counted(entry.hdFacets, "facet", "facets") +
                     QStringLiteral(", ") + json::counted(entry.hdUVs, "UV", "UVs");
    if (entry.hasBase) {
        QString base =
            QStringLiteral("base ") + json::counted(entry.baseVertices, "vertex", "vertices");
        // baseFacets is filled for strand hair alone, so for other kinds its 0 would read as a
        // real count.
        if (entry.kind == CheckedEntry::Kind::StrandHair)
            base += QStringLiteral(", ") + json::counted(entry.baseFacets, "facet", "facets");
        parts << base;
    } else if (entry.baseMissing) {
        parts << QStringLiteral("base geometry missing");
    }
    if (entry.kind == CheckedEntry::Kind::Figure)
        parts << json::counted(entry.bones, "bone", "bones");
    if (entry.kind == CheckedEntry::Kind::StrandHair)
        parts << json::counted(entry.properties, "property", "properties");
    QString name = json::quoted(entry.name);
    // The number is the full length, not that of the part kept: 5000 adds "... (5000 characters)"
    // after the quoted start.
    if (entry.nameCutFrom >= 0)
        name += QStringLiteral("... (%1 characters)").arg(entry.nameCutFrom);
    // One arg call with both strings fills the places in a single pass, so a "%2" inside a name
    // stays as it is.
    return QStringLiteral("%1: %2").arg(name, parts.join(QStringLiteral("; ")));
}
