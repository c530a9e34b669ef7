#pragma once
// The export's progress in the host: one progress for the whole export, with
// a step for every entry's head, every block and every piece of a large
// block, the entry's name and the block in the step's text, and the user's
// Cancel taken after every step, so always between two records.
//
// The steps are counted before the walk from what it will write. The base
// blocks of an object at high resolution are one step each: their size is
// known only once the object is switched to base resolution. Each entry ends
// where the count ends it, whatever the walk met on the way (base geometry
// missing, or a mesh that changed size).

#include <QPointer>
#include <QString>

#include <cstddef>
#include <exception>
#include <memory>
#include <vector>

class DzFacetMesh;
class DzNode;
class DzObject;
class HostProgress;

// How the export ends when the scene changed under it while it yielded to the
// host: a node, object or mesh it was writing gone or replaced.
extern const char sceneChangedMessage[];

// The user cancelled the export. It travels the way of a failure (the scene
// put back, the new file removed) and is told apart only where the user is
// told how the export went.
class ExportCancelled : public std::exception {
public:
    const char *what() const noexcept override;
};

// The records of a block written between two steps.
const int recordsPerPiece = 16384;
// The steps of a block of that many records: one per piece, at least one.
int blockSteps(int recordCount);

// What the host's progress shows while the export writes.
extern const char exportProgressText[];

class ExportProgress {
public:
    // entryEnds: the step each entry ends at, in the order the walk writes
    // them; the last one is the number of steps.
    explicit ExportProgress(const std::vector<int> &entryEnds);
    ~ExportProgress();
    ExportProgress(const ExportProgress &) = delete;
    ExportProgress &operator=(const ExportProgress &) = delete;

    // An entry starts: its name, escaped as the document holds it, in the text.
    void beginEntry(const QString &name);
    // The entry is written: the progress is where the count ends it.
    void endEntry();
    // Whether the pieces of the blocks written next are steps of their own;
    // when not, each block is one step.
    void setPiecesAreSteps(bool piecesAreSteps) { m_piecesAreSteps = piecesAreSteps; }
    // A block of the entry starts: its key in the text.
    void beginBlock(const QString &key);
    // A piece is written, or the whole of a part that has no pieces (the
    // entry's head, a block of one piece): the step, then the user's Cancel.
    // Throws ExportCancelled when the user cancelled.
    void pieceWritten(bool lastOfBlock);
    // Throws ExportCancelled when the user cancelled.
    void takeCancel();

    // What the export is writing from. The host's progress may process
    // events, and in them the scene may change; so after every call of the
    // host's progress above, the node must still be there, the object still
    // be the node's, and the mesh still be the object's cached geometry (each
    // where given), or the export ends with sceneChangedMessage. Nothing is
    // read of what is not watched.
    void watch(DzNode *node, DzObject *object, const DzFacetMesh *mesh);
    void stopWatching() { watch(nullptr, nullptr, nullptr); }

private:
    void showText(const QString &text);
    // Throws when what is watched changed.
    void checkWatched() const;

    std::unique_ptr<HostProgress> m_progress;
    std::vector<int> m_entryEnds;
    std::size_t m_entry = 0;
    int m_position = 0;
    QString m_entryName;
    bool m_piecesAreSteps = true;
    bool m_watchingNode = false;
    bool m_watchingObject = false;
    bool m_watchingMesh = false;
    QPointer<DzNode> m_node;
    QPointer<DzObject> m_object;
    QPointer<DzFacetMesh> m_mesh;
};

// The text of a step: the entry's name in quotes, then the block's key.
//   "Genesis" hd faces
// A name of more than 1024 characters is kept to its start (never cut
// inside an escape) and "...": the step text costs no more for a longer name.
QString exportStepText(const QString &escapedName, const QString &blockKey);
// The name and the key back from such a text; false for a text of another form.
bool splitExportStepText(const QString &text, QString *escapedName, QString *blockKey);
