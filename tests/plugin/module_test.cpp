// The plug-in module as the host sees it: loaded with QLibrary once the host's
// application object exists, then reached only through its exported names,
// its plug-in definition and the class factory the definition lists.
#include "dzaction.h"
#include "dzapp.h"
#include "dzclassfactory.h"
#include "dzplugin.h"
#include "dzscene.h"

#include "quorbelversion.h"
#include "support/dialogdriver.h"

#include <QAction>
#include <QCoreApplication>
#include <QLibrary>
#include <QPointer>
#include <QScriptEngine>
#include <QScriptValue>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>

namespace {

using GetSDKVersion = DzVersion (*)();
using GetPluginDefinition = DzPlugin *(*)();
using EntryPoint = void (*)(QWidget *);

const char documentationFolder[] = "C:/Docs";

// The host's application object, created before the module is loaded, and
// the module, loaded once for the whole program as the host does.
class ModuleEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        app = new DzApp;
        app->setDocumentationPath(QString::fromLatin1(documentationFolder));
        library.setFileName(QStringLiteral(QUORBEL_MODULE_PATH));
        ASSERT_TRUE(library.load()) << library.errorString().toStdString();
    }
    void TearDown() override {
        delete app;
        app = nullptr;
    }

    DzApp *app = nullptr;
    QLibrary library;
};

ModuleEnvironment *const module =
    static_cast<ModuleEnvironment *>(::testing::AddGlobalTestEnvironment(new ModuleEnvironment));

DzPlugin *pluginDefinition() {
    const auto get =
        reinterpret_cast<GetPluginDefinition>(module->library.resolve("getPluginDefinition"));
    return get ? get() : nullptr;
}

DzClassFactory *actionFactory() {
    DzPlugin *definition = pluginDefinition();
    return definition ? definition->getClassFactory(0) : nullptr;
}

std::unique_ptr<QObject> newAction() {
    return std::unique_ptr<QObject>(actionFactory()->createInstance());
}

class Module : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module->library.isLoaded());
        ASSERT_NE(actionFactory(), nullptr);
    }
};

TEST_F(Module, ExportsTheHostsThreeNamesUndecorated) {
    EXPECT_NE(module->library.resolve("getSDKVersion"), nullptr);
    EXPECT_NE(module->library.resolve("getPluginDefinition"), nullptr);
    EXPECT_NE(module->library.resolve("entryPoint"), nullptr);
}

TEST_F(Module, WasBuiltAgainstSDK4_5_0_100) {
    const auto get = reinterpret_cast<GetSDKVersion>(module->library.resolve("getSDKVersion"));
    ASSERT_NE(get, nullptr);
    const DzVersion version = get();
    EXPECT_EQ(version.getMajor(), 4);
    EXPECT_EQ(version.getMinor(), 5);
    EXPECT_EQ(version.getRevision(), 0);
    EXPECT_EQ(version.getBuild(), 100);
}

// The version is the project's (CMakeLists.txt), as quorbelversion.h has it.
TEST_F(Module, DefinesTessivarAtTheProjectsVersionWithOneFactory) {
    DzPlugin *definition = pluginDefinition();
    EXPECT_EQ(pluginDefinition(), definition);
    EXPECT_EQ(definition->getName(), QStringLiteral("Tessivar"));
    EXPECT_EQ(definition->getVersion(),
              DzVersion(QUORBEL_VERSION_MAJOR, QUORBEL_VERSION_MINOR, QUORBEL_VERSION_PATCH, 0));
    EXPECT_FALSE(definition->getAuthor().isEmpty());
    EXPECT_EQ(definition->getDescription(),
              QStringLiteral("<a href=\"C:/Docs/aFirstPlugin/index.htm\">Documentation</a>"
                             "<br><br>Tessivar."));
    EXPECT_EQ(definition->getNumClassFactories(), 1);
}

TEST_F(Module, TakesTheDocumentationFolderOnceAtLoad) {
    module->app->setDocumentationPath(QStringLiteral("D:/Elsewhere"));
    const QString description = pluginDefinition()->getDescription();
    module->app->setDocumentationPath(QString::fromLatin1(documentationFolder));
    EXPECT_TRUE(description.contains(QStringLiteral("\"C:/Docs/aFirstPlugin/index.htm\"")))
        << description.toStdString();
}

TEST_F(Module, TheFactoryMakesQuorbelActionUnderItsClassIdentifier) {
    const DzClassFactory *factory = actionFactory();
    EXPECT_STREQ(factory->className(), "QuorbelAction");
    EXPECT_EQ(factory->getClassID().toString(),
              QStringLiteral("7DF38D7F-270F-446D-B084-4DE788E3C7ED"));
    EXPECT_EQ(factory->getClassID(),
              DzGuid::fromString(QStringLiteral("7DF38D7F-270F-446D-B084-4DE788E3C7ED")));
    const std::unique_ptr<QObject> action = newAction();
    EXPECT_EQ(factory->metaObject(), action->metaObject());
}

// The two creation operations the factory offers the host.
struct CreationCase {
    const char *name;
    QObject *(*create)(const DzClassFactory *factory, const QObject *source);
};

void PrintTo(const CreationCase &c, std::ostream *os) {
    *os << c.name;
}

class Creation : public Module, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(Creation, GivesANewUnparentedQuorbelicAction) {
    const QObject source;
    const std::unique_ptr<QObject> made(GetParam().create(actionFactory(), &source));
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->metaObject()->className(), "QuorbelAction");
    EXPECT_EQ(made->parent(), nullptr);
    const auto *action = qobject_cast<DzEditAction *>(made.get());
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QStringLiteral("Quorbelic"));
    EXPECT_EQ(action->getDescription(), QStringLiteral("Quorbelic"));

    const std::unique_ptr<QObject> second(GetParam().create(actionFactory(), &source));
    EXPECT_NE(second.get(), made.get());
}

INSTANTIATE_TEST_SUITE_P(
    BothOperations, Creation,
    ::testing::Values(CreationCase{"withoutArguments",
                                   [](const DzClassFactory *factory, const QObject *) {
                                       return factory->createInstance();
                                   }},
                      CreationCase{"fromASource",
                                   [](const DzClassFactory *factory, const QObject *source) {
                                       return factory->createInstance(source);
                                   }}),
    [](const ::testing::TestParamInfo<CreationCase> &info) { return info.param.name; });

TEST_F(Module, TheActionIsAnEditActionWithAnEmptyMetaObjectOfItsOwn) {
    const std::unique_ptr<QObject> action = newAction();
    const QMetaObject *meta = action->metaObject();
    EXPECT_STREQ(meta->className(), "QuorbelAction");
    // The host's own meta-object, not a copy inside the module.
    EXPECT_EQ(meta->superClass(), &DzEditAction::staticMetaObject);
    EXPECT_EQ(meta->superClass()->superClass(), &DzAction::staticMetaObject);
    EXPECT_EQ(meta->superClass()->superClass()->superClass(), &QAction::staticMetaObject);
    EXPECT_EQ(meta->methodCount(), meta->methodOffset());
    EXPECT_EQ(meta->propertyCount(), meta->propertyOffset());
    EXPECT_EQ(meta->enumeratorCount(), meta->enumeratorOffset());
    EXPECT_EQ(meta->classInfoCount(), meta->classInfoOffset());
    EXPECT_EQ(meta->constructorCount(), 0);

    EXPECT_EQ(action->qt_metacast("QuorbelAction"), action.get());
    EXPECT_EQ(action->qt_metacast("DzEditAction"), action.get());
    EXPECT_EQ(action->qt_metacast("DzAction"), action.get());
    EXPECT_EQ(action->qt_metacast(nullptr), nullptr);
    EXPECT_EQ(action->qt_metacast("QuorbelActionFactory"), nullptr);
}

TEST_F(Module, TheActionKeepsTheHostsPlacement) {
    const std::unique_ptr<QObject> made = newAction();
    const auto *action = qobject_cast<DzAction *>(made.get());
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->getActionGroup(), QStringLiteral("Edit"));
    EXPECT_EQ(action->getDefaultMenuPath(), QStringLiteral("&Edit"));
    EXPECT_EQ(action->getDefaultToolBar(), QString());
    EXPECT_EQ(action->getDefaultAccel(), QKeySequence());
}

// Answers every text of the context "QuorbelAction" with the text in angle
// brackets, and leaves every other context untranslated.
class ActionContextTranslator : public QTranslator {
public:
#if QT_VERSION >= 0x050000
    QString translate(const char *context, const char *sourceText, const char *,
                      int) const override{
#else
    QString translate(const char *context, const char *sourceText, const char *) const override {
#endif
        if (qstrcmp(context, "QuorbelAction") != 0) return QString();
    return QLatin1Char('<') + QString::fromLatin1(sourceText) + QLatin1Char('>');
} bool isEmpty() const override {
    return false;
}
}; // namespace

struct NoWindowCase {
    const char *name;
    bool translated;
    const char *title;
    const char *text;
};

void PrintTo(const NoWindowCase &c, std::ostream *os) {
    *os << c.name;
}

class WithoutMainWindow : public Module, public ::testing::WithParamInterface<NoWindowCase> {};

TEST_P(WithoutMainWindow, TriggeringWarnsWithoutAParentAndExportsNothing) {
    ASSERT_EQ(module->app->getInterface(), nullptr);
    ActionContextTranslator translator;
    if (GetParam().translated)
        QCoreApplication::installTranslator(&translator);
    const std::unique_ptr<QObject> made = newAction();
    module->app->recorder().clear();
    {
        DialogDriver driver;
        qobject_cast<QAction *>(made.get())->trigger();
        QCoreApplication::removeTranslator(&translator);

        ASSERT_EQ(driver.shown().size(), 1);
        const ShownDialog box = driver.shown().first();
        EXPECT_EQ(box.kind, QStringLiteral("warning"));
        EXPECT_EQ(box.parent, nullptr);
        EXPECT_EQ(box.title, QString::fromLatin1(GetParam().title));
        EXPECT_EQ(box.text, QString::fromLatin1(GetParam().text));
        EXPECT_EQ(box.buttons, QStringList({QStringLiteral("OK")}));
    }
    for (const QString &step : module->app->recorder().steps())
        EXPECT_EQ(step, QStringLiteral("events"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WithoutMainWindow,
    ::testing::Values(NoWindowCase{"untranslated", false, "Error",
                                   "The main window has not been created yet."},
                      NoWindowCase{"translatedInTheActionsContext", true, "<Error>",
                                   "<The main window has not been created yet.>"}),
    [](const ::testing::TestParamInfo<NoWindowCase> &info) { return info.param.name; });

TEST_F(Module, TriggeringWithAMainWindowRunsTheExportCommandOverIt) {
    DzMainWindow window;
    module->app->setInterface(&window);
    const std::unique_ptr<QObject> made = newAction();
    DialogDriver driver; // cancels the save dialog
    qobject_cast<QAction *>(made.get())->trigger();
    module->app->setInterface(nullptr);

    ASSERT_EQ(driver.shown().size(), 1);
    EXPECT_EQ(driver.shown().first().kind, QStringLiteral("file dialog"));
    EXPECT_EQ(driver.shown().first().parent, &window);
}

// A fresh engine with the action class registered.
class ScriptBinding : public Module {
protected:
    void SetUp() override {
        Module::SetUp();
        engine = std::make_unique<QScriptEngine>();
    }
    void registerClass() { actionFactory()->registerClass(engine.get()); }
    int actionPointerType() const { return QMetaType::type("QuorbelAction*"); }

    std::unique_ptr<QScriptEngine> engine;
};

TEST_F(ScriptBinding, NewQuorbelActionInAScriptGivesAWrappedActionOwnedByCxx) {
    registerClass();
    const QScriptValue global = engine->globalObject().property(QStringLiteral("QuorbelAction"));
    ASSERT_TRUE(global.isQMetaObject());
    EXPECT_EQ(global.toQMetaObject(), actionFactory()->metaObject());

    const QScriptValue made = engine->evaluate(QStringLiteral("new QuorbelAction()"));
    ASSERT_FALSE(engine->hasUncaughtException())
        << engine->uncaughtException().toString().toStdString();
    ASSERT_TRUE(made.isQObject());
    QPointer<QObject> action = made.toQObject();
    ASSERT_NE(action, nullptr);
    EXPECT_STREQ(action->metaObject()->className(), "QuorbelAction");
    EXPECT_EQ(made.property(QStringLiteral("text")).toString(), QStringLiteral("Quorbelic"));

    engine.reset();
    ASSERT_NE(action, nullptr) << "the engine deleted an action it does not own";
    delete action.data();
}

TEST_F(ScriptBinding, DeclaresThePointerTypeAsQuorbelActionPointer) {
    registerClass();
    const int type = actionPointerType();
    ASSERT_NE(type, 0) << "no type of that name";
    EXPECT_STREQ(QMetaType::typeName(type), "QuorbelAction*");
#if QT_VERSION >= 0x050000
    // Qt 4.8 keeps no class with a pointer type.
    EXPECT_EQ(QMetaType::metaObjectForType(type), actionFactory()->metaObject());
#endif
}

TEST_F(ScriptBinding, AnEarlierGlobalOfTheSameNameKeepsItsFlags) {
    // The engine's own global object reports no flags; a plain object does.
    engine->setGlobalObject(engine->newObject());
    const QScriptValue::PropertyFlags flags = QScriptValue::SkipInEnumeration;
    engine->globalObject().setProperty(QStringLiteral("QuorbelAction"), QScriptValue(1), flags);
    ASSERT_EQ(engine->globalObject().propertyFlags(QStringLiteral("QuorbelAction")), flags);
    registerClass();
    EXPECT_TRUE(engine->globalObject().property(QStringLiteral("QuorbelAction")).isQMetaObject());
    EXPECT_EQ(engine->globalObject().propertyFlags(QStringLiteral("QuorbelAction")), flags);
}

TEST_F(ScriptBinding, AnActionPassedToAScriptIsWrappedWithItsClassesEnumerators) {
    registerClass();
    const std::unique_ptr<QObject> action = newAction();
    QObject *pointer = action.get();
    // What QScriptEngine::toScriptValue does for a QuorbelAction *.
    const QScriptValue wrapper =
        qScriptValueFromValue_helper(engine.get(), actionPointerType(), &pointer);
    ASSERT_TRUE(wrapper.isQObject());
    EXPECT_EQ(wrapper.toQObject(), action.get());
    EXPECT_EQ(wrapper.property(QStringLiteral("HighPriority")).toInt32(),
              int(QAction::HighPriority));
    EXPECT_TRUE(wrapper.propertyFlags(QStringLiteral("HighPriority")) & QScriptValue::ReadOnly);
    engine.reset();
    EXPECT_EQ(action->parent(), nullptr);
}

// Script values and what the from-script converter makes of them.
struct FromScriptCase {
    const char *name;
    // The object the value wraps; null for a value that wraps none.
    QObject *(*wrapped)(QObject *action);
    bool givesTheAction;
};

void PrintTo(const FromScriptCase &c, std::ostream *os) {
    *os << c.name;
}

class ActionEditor : public DzEditAction {
public:
    ActionEditor() : DzEditAction(QStringLiteral("Other"), QStringLiteral("Other")) {}
};

class FromScript : public ScriptBinding, public ::testing::WithParamInterface<FromScriptCase> {};

TEST_P(FromScript, GivesTheActionOnlyForAWrappedQuorbelAction) {
    registerClass();
    const std::unique_ptr<QObject> action = newAction();
    QObject *wrapped = GetParam().wrapped(action.get());
    const std::unique_ptr<QObject> owned(wrapped == action.get() ? nullptr : wrapped);
    const QScriptValue value =
        wrapped ? engine->newQObject(wrapped) : engine->evaluate(QStringLiteral("({})"));

    // What qscriptvalue_cast<QuorbelAction *> does.
    void *converted = &converted;
    ASSERT_TRUE(qscriptvalue_cast_helper(value, actionPointerType(), &converted));
    EXPECT_EQ(converted, GetParam().givesTheAction ? static_cast<void *>(action.get()) : nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FromScript,
    ::testing::Values(
        FromScriptCase{"quorbelAction", [](QObject *action) { return action; }, true},
        FromScriptCase{"plainObject", [](QObject *) { return new QObject; }, false},
        FromScriptCase{"hostAction", [](QObject *) -> QObject * { return new QAction(nullptr); },
                       false},
        FromScriptCase{"otherEditAction", [](QObject *) -> QObject * { return new ActionEditor; },
                       false},
        FromScriptCase{"scriptObject", [](QObject *) -> QObject * { return nullptr; }, false}),
    [](const ::testing::TestParamInfo<FromScriptCase> &info) { return info.param.name; });

} // namespace
