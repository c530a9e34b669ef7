#include "dzclassfactory.h"

#include <QMetaEnum>

DzClassFactory::DzClassFactory(const QMetaObject *metaObject, const DzGuid &classID)
    : m_metaObject(metaObject), m_classID(classID) {}

DzClassFactory::~DzClassFactory() = default;

QObject *DzClassFactory::createInstance(QScriptContext *) const {
    return createInstance();
}

void DzClassFactory::registerClass(QScriptEngine *) const {
    // The host's own classes are known to its engines already; a module's
    // factory adds its class's binding on top of this.
}

void DzClassFactory::registerEnumsOnClass(QScriptEngine *, const QMetaObject *metaObject,
                                          QScriptValue &wrapper) {
    for (int i = 0; i < metaObject->enumeratorCount(); ++i) {
        const QMetaEnum enumerator = metaObject->enumerator(i);
        for (int k = 0; k < enumerator.keyCount(); ++k)
            wrapper.setProperty(QString::fromLatin1(enumerator.key(k)),
                                QScriptValue(enumerator.value(k)),
                                QScriptValue::ReadOnly | QScriptValue::Undeletable);
    }
}
