#pragma once
// The plug-in framework: the version a module was built against or carries,
// and the plug-in definition a module hands to the host.

#include <QList>
#include <QString>

class DzClassFactory;

class DzVersion {
public:
    DzVersion() = default;
    DzVersion(unsigned short major, unsigned short minor, unsigned short revision,
              unsigned short build)
        : m_major(major), m_minor(minor), m_revision(revision), m_build(build) {}

    unsigned short getMajor() const { return m_major; }
    unsigned short getMinor() const { return m_minor; }
    unsigned short getRevision() const { return m_revision; }
    unsigned short getBuild() const { return m_build; }

    // "major.minor.revision.build"
    QString toString() const;

    bool operator==(const DzVersion &other) const {
        return m_major == other.m_major && m_minor == other.m_minor &&
               m_revision == other.m_revision && m_build == other.m_build;
    }
    bool operator!=(const DzVersion &other) const { return !(*this == other); }

private:
    unsigned short m_major = 0;
    unsigned short m_minor = 0;
    unsigned short m_revision = 0;
    unsigned short m_build = 0;
};

// What a module tells the host about itself: name, author, version, an HTML
// description, and the class factories through which the host creates the
// module's classes. The factories stay the module's; the definition only
// lists them.
class DzPlugin {
public:
    DzPlugin(const QString &name, const QString &author, const QString &description,
             unsigned short major, unsigned short minor, unsigned short revision,
             unsigned short build);
    DzPlugin(const DzPlugin &) = delete;
    DzPlugin &operator=(const DzPlugin &) = delete;

    QString getName() const { return m_name; }
    QString getAuthor() const { return m_author; }
    QString getDescription() const { return m_description; }
    DzVersion getVersion() const { return m_version; }

    void setAuthor(const QString &author) { m_author = author; }
    void setDescription(const QString &description) { m_description = description; }
    void setVersion(unsigned short major, unsigned short minor, unsigned short revision,
                    unsigned short build);

    void addClassFactory(DzClassFactory *factory);
    int getNumClassFactories() const { return m_factories.size(); }
    DzClassFactory *getClassFactory(int index) const { return m_factories.value(index); }

private:
    QString m_name;
    QString m_author;
    QString m_description;
    DzVersion m_version;
    QList<DzClassFactory *> m_factories;
};
