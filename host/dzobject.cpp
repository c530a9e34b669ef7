#include "dzobject.h"

#include "dzgeometry.h"
#include "hostrecorder.h"

namespace {
const QString lodLevelName = QStringLiteral("lodlevel");
const QString subdivisionLevelName = QStringLiteral("SubDIALevel");

// The value of an integer property of the element, if it has one by that name.
std::optional<int> intValue(const DzElement *element, const QString &name) {
    if (!element)
        return std::nullopt;
    // A property of that name but of another type counts as missing.
    if (auto *property = qobject_cast<DzIntProperty *>(element->findProperty(name)))
        return property->getValue();
    return std::nullopt;
}
} // namespace

DzObject::DzObject(const QString &name, QObject *parent) : DzElement(name, parent) {}

DzObject::~DzObject() = default;

void DzObject::setResolutionElement(DzElement *element) {
    if (m_resolution)
        delete m_resolution.data();
    m_resolution = element;
    if (element) {
        element->setParent(this);
        connect(element, SIGNAL(propertyValueChanged(DzProperty *)), this,
                SLOT(onResolutionChanged(DzProperty *)));
    }
    rebuildCachedGeometry();
    buildCachedGeometry(); // at once, as loading a scene does
}

void DzObject::addModifier(DzModifier *modifier) {
    modifier->setParent(this);
    m_modifiers.append(modifier);
}

void DzObject::setGeometry(std::optional<MeshData> base, std::optional<MeshData> high) {
    m_base = std::move(base);
    m_high = std::move(high);
    // buildCachedGeometry() looks for a subdivider before m_high, so one left from earlier would
    // hide the new high mesh.
    m_subdivide = nullptr;
    rebuildCachedGeometry();
    buildCachedGeometry(); // at once, as loading a scene does
}

void DzObject::setGeometryBySubdivision(std::optional<MeshData> base, Subdivider subdivide) {
    m_base = std::move(base);
    m_high.reset();
    m_subdivide = std::move(subdivide);
    rebuildCachedGeometry();
    buildCachedGeometry(); // at once, as loading a scene does
}

void DzObject::onResolutionChanged(DzProperty *property) {
    const QString name = property->getName();
    if (name != lodLevelName && name != subdivisionLevelName)
        return;
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    // Once, at the next event pass, right after the recorder has noted it.
    hostRecorder().rebuildAtNextEventPass(this);
}

void DzObject::rebuildOnEventPass() {
    m_rebuildPending = false;
    const HostWork work;
    hostRecorder().recordRebuild(getLabel());
    rebuildCachedGeometry();
}

bool DzObject::isHighResolution() const {
    const std::optional<int> lod = intValue(m_resolution, lodLevelName);
    return lod && *lod != 0;
}

int DzObject::subdivisionLevel() const {
    return intValue(m_resolution, subdivisionLevelName).value_or(0);
}

void DzObject::rebuildCachedGeometry() {
    const HostWork work;
    // A pointer to the old geometry kept across the rebuild is stale now.
    delete m_cached;
    m_cached = nullptr;
    m_buildHighResolution = isHighResolution();
    m_buildLevel = subdivisionLevel();
    m_cacheOutOfDate = true;
}

// Expects m_cached to be null, as rebuildCachedGeometry() leaves it; it stays null when the mesh
// asked for is missing. With lodlevel 1 and SubDIALevel 2, a subdivider gets the base mesh and 2;
// with lodlevel 0 the base mesh is used as it is and the level is ignored.
void DzObject::buildCachedGeometry() const {
    const HostWork work;
    m_cacheOutOfDate = false;
    DzObject *const parent = const_cast<DzObject *>(this);
    if (!m_buildHighResolution) {
        if (m_base)
            m_cached = buildGeometry(*m_base, parent);
    } else if (m_subdivide) {
        if (m_base)
            m_cached = buildGeometry(m_subdivide(*m_base, m_buildLevel), parent);
    } else if (m_high) {
        m_cached = buildGeometry(*m_high, parent);
    }
}
