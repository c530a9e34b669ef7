// The module's face to the host: its plug-in definition, the factory of its
// action, and the functions the host looks up by name when it loads the module.
//
// The static objects are defined here, in one file, because within one file
// they are built in the order of their definitions and destroyed in reverse
// order; across files that order would be left to the linker. Built in order:
//   1. the plug-in definition,
//   2. its author,
//   3. its version,
//   4. its description (needs the host's application object),
//   5. the class identifier,
//   6. the action factory, which registers itself with the definition.
// Destroyed at unload: the factory, then the definition. The setters, the
// identifier and the action's meta-object need no destruction; the meta-object
// and the module's text constants (compile-time character arrays and
// structures, built by no code) exist before any of these objects is built.

#include "exportcommand.h"
#include "hostinterface/hostinterface.h"
#include "quorbelaction.h"
#include "quorbelversion.h"

#include <QLatin1Char>
#include <QtGlobal>

namespace {

DzPlugin pluginDefinition(QString::fromLatin1("Tessivar"), QString(), QString(), 0, 0, 0, 0);

// Each of these runs one setter on the definition while the module loads.
struct PluginAuthor {
    explicit PluginAuthor(DzPlugin *definition) : plugin(definition) {
        plugin->setAuthor(QString::fromLatin1("The Quorbel developers"));
    }
    DzPlugin *plugin;
} pluginAuthor(&pluginDefinition);

struct PluginVersion {
    explicit PluginVersion(DzPlugin *definition) : plugin(definition) {
        plugin->setVersion(QUORBEL_VERSION_MAJOR, QUORBEL_VERSION_MINOR, QUORBEL_VERSION_PATCH, 0);
    }
    DzPlugin *plugin;
} pluginVersion(&pluginDefinition);

struct PluginDescription {
    explicit PluginDescription(DzPlugin *definition) : plugin(definition) {
        // The link to "aFirstPlugin" and the text are the system's own, kept
        // as they are on purpose.
        const QString documentationPath = dzApp->getDocumentationPath();
        plugin->setDescription(
            QString::fromLatin1("<a href=\"%1/aFirstPlugin/index.htm\">Documentation</a><br><br>"
                                "Tessivar.")
                .arg(documentationPath, 0, QLatin1Char(' ')));
    }
    DzPlugin *plugin;
} pluginDescription(&pluginDefinition);

const DzGuid actionClassID =
    DzGuid::fromString(QString::fromLatin1("7DF38D7F-270F-446D-B084-4DE788E3C7ED"));

// Creates QuorbelAction for the host and its scripts; objects made by the
// script constructor belong to the C++ side (QtOwnership).
class QuorbelActionFactory : public DzTClassFactory<QuorbelAction> {
public:
    QuorbelActionFactory()
        : DzTClassFactory<QuorbelAction>(actionClassID, QScriptEngine::QtOwnership) {
        pluginDefinition.addClassFactory(this);
    }
    ~QuorbelActionFactory() override {}
};

QuorbelActionFactory actionFactory;

} // namespace

// The SDK version the module was built against. 4.5.0.100 is the SDK's own
// number and differs on purpose from the product version 4.5.0.114 in the
// resource script: both are the host's values, kept as they are.
extern "C" Q_DECL_EXPORT DzVersion getSDKVersion() {
    return DzVersion(4, 5, 0, 100);
}

extern "C" Q_DECL_EXPORT DzPlugin *getPluginDefinition() {
    return &pluginDefinition;
}
