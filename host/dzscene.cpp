#include "dzscene.h"

DzScene *dzScene = nullptr;

DzScene::DzScene(QObject *parent) : QObject(parent) {}

DzScene::~DzScene() {
    clear();
}

QString DzScene::getFilename(bool *isTemporary) const {
    const HostCall call(Q_FUNC_INFO);
    if (isTemporary)
        *isTemporary = false;
    return m_filename;
}

void DzScene::addNode(DzNode *node) {
    node->setParent(this);
    m_nodes.append(node);
    connect(node, &QObject::destroyed, this, [this, node] { m_nodes.removeAll(node); });
}

void DzScene::removeNode(DzNode *node) {
    if (m_nodes.contains(node))
        delete node;
}

void DzScene::clear() {
    while (!m_nodes.isEmpty())
        delete m_nodes.last();
}
