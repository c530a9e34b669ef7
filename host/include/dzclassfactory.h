#pragma once
// Class factories: how the host creates a module's classes and makes them
// known to its script engines. A module derives one factory per class from
// DzTClassFactory and registers it with its plug-in definition.

#include "dzguid.h"

#include <QMetaObject>
#include <QMetaType>
#include <QObject>
#include <QScriptContext>
#include <QScriptEngine>
#include <QScriptValue>

class DzClassFactory {
public:
    DzClassFactory(const QMetaObject *metaObject, const DzGuid &classID);
    DzClassFactory(const DzClassFactory &) = delete;
    DzClassFactory &operator=(const DzClassFactory &) = delete;
    virtual ~DzClassFactory();

    // An instance for a script's constructor call; the host's creates one with
    // the no-argument creation.
    virtual QObject *createInstance(QScriptContext *context) const;
    // A new instance, owned by the caller.
    virtual QObject *createInstance() const = 0;
    // A new instance made after source, owned by the caller; a class with no
    // state to take over may ignore source.
    virtual QObject *createInstance(const QObject *source) const = 0;
    // Makes the class known to engine.
    virtual void registerClass(QScriptEngine *engine) const;

    const QMetaObject *metaObject() const { return m_metaObject; }
    const char *className() const { return m_metaObject->className(); }
    DzGuid getClassID() const { return m_classID; }

    // Adds every enumerator key of metaObject and its bases to wrapper as a
    // read-only property holding the key's value.
    static void registerEnumsOnClass(QScriptEngine *engine, const QMetaObject *metaObject,
                                     QScriptValue &wrapper);

private:
    const QMetaObject *m_metaObject;
    DzGuid m_classID;
};

// The script binding of class T: scripts see T under its class name as a
// constructor, and values of type T * pass between C++ and scripts.
template <typename T> class DzTCustomClassFactory : public DzClassFactory {
public:
    DzTCustomClassFactory(const DzGuid &classID, int scriptOwnership)
        : DzClassFactory(&T::staticMetaObject, classID), m_scriptOwnership(scriptOwnership) {
        s_instance = this;
    }
    ~DzTCustomClassFactory() override = default;

    using DzClassFactory::createInstance;

    void registerClass(QScriptEngine *engine) const override {
        DzClassFactory::registerClass(engine);
        // QScriptEngine::registerCustomType, reached through Qt's public helper;
        // qMetaTypeId registers "T*" with the meta-type system once per process.
        qScriptRegisterMetaType_helper(engine, qMetaTypeId<T *>(), &toScriptValue, &fromScriptValue,
                                       QScriptValue());
        const QScriptValue constructor = engine->newFunction(&construct, 0);
        const QScriptValue wrapper = engine->newQMetaObject(metaObject(), constructor);
        engine->globalObject().setProperty(QString::fromLatin1(className()), wrapper,
                                           QScriptValue::KeepExistingFlags);
    }

private:
    // object points to a T *.
    static QScriptValue toScriptValue(QScriptEngine *engine, const void *object) {
        QScriptValue wrapper =
            engine->newQObject(*static_cast<T *const *>(object), QScriptEngine::QtOwnership,
                               QScriptEngine::QObjectWrapOptions());
        registerEnumsOnClass(engine, &T::staticMetaObject, wrapper);
        return wrapper;
    }

    // object points to a T *; null when value holds no T.
    static void fromScriptValue(const QScriptValue &value, void *object) {
        *static_cast<T **>(object) = static_cast<T *>(T::staticMetaObject.cast(value.toQObject()));
    }

    static QScriptValue construct(QScriptContext *context, QScriptEngine *engine) {
        const DzTCustomClassFactory *factory = s_instance;
        if (!factory)
            return QScriptValue();
        QObject *object = factory->createInstance(context);
        QScriptValue wrapper =
            engine->newQObject(object, QScriptEngine::ValueOwnership(factory->m_scriptOwnership),
                               QScriptEngine::QObjectWrapOptions());
        registerEnumsOnClass(engine, &T::staticMetaObject, wrapper);
        return wrapper;
    }

    // A QScriptEngine::ValueOwnership.
    int m_scriptOwnership;
    static DzTCustomClassFactory *s_instance;
};

template <typename T> DzTCustomClassFactory<T> *DzTCustomClassFactory<T>::s_instance = nullptr;

// The factory of a class T that has a constructor without arguments.
template <typename T> class DzTClassFactory : public DzTCustomClassFactory<T> {
public:
    DzTClassFactory(const DzGuid &classID, int scriptOwnership)
        : DzTCustomClassFactory<T>(classID, scriptOwnership) {}
    ~DzTClassFactory() override = default;

    using DzTCustomClassFactory<T>::createInstance;

    QObject *createInstance() const override { return new T(); }
    QObject *createInstance(const QObject *) const override { return createInstance(); }
};
