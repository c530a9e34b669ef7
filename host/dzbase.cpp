/*
 * Gives a QObject a name, fixed here at construction.
 */
#include "dzbase.h"

DzBase::DzBase(const QString &name, QObject *parent) : QObject(parent), m_name(name) {}
