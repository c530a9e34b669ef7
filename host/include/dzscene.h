#pragma once
// The open scene: its file name and its nodes in scene order.

#include "dznode.h"

#include <QList>

class DzScene : public QObject {
    Q_OBJECT
public:
    explicit DzScene(QObject *parent = nullptr);
    ~DzScene() override;

    QString getFilename(bool *isTemporary = nullptr) const;
    void setFilename(const QString &filename) { m_filename = filename; }

    int getNumNodes() const {
        const HostCall call(Q_FUNC_INFO);
        return m_nodes.size();
    }
    DzNode *getNode(int index) const {
        const HostCall call(Q_FUNC_INFO);
        return m_nodes.value(index);
    }

    void addNode(DzNode *node);    // takes ownership; a deleted node leaves the list
    void removeNode(DzNode *node); // removes and destroys it
    void clear();

private slots:
    void forgetNode(QObject *node);

private:
    QString m_filename;
    QList<DzNode *> m_nodes;
};

extern DzScene *dzScene;
