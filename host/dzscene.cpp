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
    connect(node, SIGNAL(destroyed(QObject *)), this, SLOT(forgetNode(QObject *)));
}

void DzScene::forgetNode(QObject *node) {
    // The node is being destroyed, down to its QObject: no cast may look at
    // its type any more, only its address is compared. A node derives from
    // QObject alone, so both addresses are the same.
    m_nodes.removeAll(reinterpret_cast<DzNode *>(node));
}

void DzScene::removeNode(DzNode *node) {
    if (m_nodes.contains(node))
        delete node;
}

void DzScene::clear() {
    // Linear in the nodes: the list is emptied first, so a node's removal
    // searches nothing, and the nodes go in scene order, so each is the
    // first of the scene's children when Qt takes it out of that list.
    QList<DzNode *> nodes;
    nodes.swap(m_nodes);
    for (DzNode *node : nodes)
        delete node;
}
