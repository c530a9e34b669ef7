/*
 * Keeps a plug-in's descriptive texts, its four-part version and the class factories added to it.
 */
#include "dzplugin.h"

// The parts are joined without padding, so 4, 12, 0 and 86 give 4.12.0.86.
QString DzVersion::toString() const {
    return QStringLiteral("%1.%2.%3.%4").arg(m_major).arg(m_minor).arg(m_revision).arg(m_build);
}

DzPlugin::DzPlugin(const QString &name, const QString &author, const QString &description,
                   unsigned short major, unsigned short minor, unsigned short revision,
                   unsigned short build)
    : m_name(name), m_author(author), m_description(description),
      m_version(major, minor, revision, build) {}

void DzPlugin::setVersion(unsigned short major, unsigned short minor, unsigned short revision,
                          unsigned short build) {
    m_version = DzVersion(major, minor, revision, build);
}

// Null and repeated factories are ignored, so each is listed once, in the order added.
void DzPlugin::addClassFactory(DzClassFactory *factory) {
    if (factory && !m_factories.contains(factory))
        m_factories.append(factory);
}
