#include "exportprogress.h"

#include "hostinterface/hostinterface.h"

#include <stdexcept>

const char exportProgressText[] = "Exporting the scene";
const char sceneChangedMessage[] = "The scene changed during the export.";

const char *ExportCancelled::what() const noexcept {
    return "Export cancelled";
}

// 0 and 16384 records give 1 step, 16385 give 2.
int blockSteps(int recordCount) {
    return recordCount <= recordsPerPiece ? 1 : (recordCount - 1) / recordsPerPiece + 1;
}

// m_progress is declared before m_entryEnds, so its initializer reads the parameter.
ExportProgress::ExportProgress(const std::vector<int> &entryEnds)
    : m_progress(new HostProgress(QString::fromLatin1(exportProgressText),
                                  entryEnds.empty() ? 0 : entryEnds.back())),
      m_entryEnds(entryEnds) {}

// Defined here because unique_ptr needs the complete HostProgress to delete it.
ExportProgress::~ExportProgress() = default;

void ExportProgress::beginEntry(const QString &name) {
    m_entryName = name;
    showText(exportStepText(m_entryName, QString()));
}

void ExportProgress::endEntry() {
    if (m_entry < m_entryEnds.size() && m_position != m_entryEnds[m_entry]) {
        m_position = m_entryEnds[m_entry];
        m_progress->moveTo(m_position);
        checkWatched();
    }
    ++m_entry;
}

void ExportProgress::beginBlock(const QString &key) {
    showText(exportStepText(m_entryName, key));
}

void ExportProgress::pieceWritten(bool lastOfBlock) {
    if (lastOfBlock || m_piecesAreSteps) {
        ++m_position;
        m_progress->step();
        checkWatched();
    }
    takeCancel();
}

// A Cancel the user pressed is taken, whatever else changed meanwhile.
void ExportProgress::takeCancel() {
    if (m_progress->userCancelled())
        throw ExportCancelled();
    checkWatched();
}

void ExportProgress::watch(DzNode *node, DzObject *object, const DzFacetMesh *mesh) {
    m_watchingNode = node != nullptr;
    m_watchingObject = object != nullptr;
    m_watchingMesh = mesh != nullptr;
    m_node = node;
    m_object = object;
    m_mesh = const_cast<DzFacetMesh *>(mesh);
}

void ExportProgress::showText(const QString &text) {
    m_progress->setStepText(text);
    checkWatched();
}

// A pointer is followed only once its guard says the host object is alive.
void ExportProgress::checkWatched() const {
    if (m_watchingNode && !m_node)
        throw std::runtime_error(sceneChangedMessage);
    if (m_watchingObject && (!m_object || (m_watchingNode && m_node->getObject() != m_object)))
        throw std::runtime_error(sceneChangedMessage);
    if (m_watchingMesh && (!m_mesh || !m_watchingObject ||
                           objectCachedGeometry(m_object) != static_cast<DzVertexMesh *>(m_mesh)))
        throw std::runtime_error(sceneChangedMessage);
}

namespace {
// The most characters of a name a step text holds: a name of megabytes would
// otherwise cost its size again at every step, in the host's progress and
// what shows it.
const int stepTextNameLength = 1024;

// The escaped name's start, never cut inside an escape, with "..." where it
// is cut.
QString nameForStepText(const QString &escapedName) {
    if (escapedName.size() <= stepTextNameLength)
        return escapedName;
    int end = 0;
    while (end < escapedName.size()) {
        int next = end + 1;
        if (escapedName.at(end) == QLatin1Char('\\') && next < escapedName.size())
            next = escapedName.at(next) == QLatin1Char('u') ? qMin(end + 6, escapedName.size())
                                                            : next + 1;
        if (next > stepTextNameLength)
            break;
        end = next;
    }
    return escapedName.left(end) + QLatin1String("...");
}
} // namespace

QString exportStepText(const QString &escapedName, const QString &blockKey) {
    QString text = QLatin1Char('"') + nameForStepText(escapedName) + QLatin1Char('"');
    if (!blockKey.isEmpty())
        text += QLatin1Char(' ') + blockKey;
    return text;
}

bool splitExportStepText(const QString &text, QString *escapedName, QString *blockKey) {
    if (!text.startsWith(QLatin1Char('"')))
        return false;
    // The name is escaped: it ends at the first quote no backslash escapes.
    int end = 1;
    // A trailing backslash can carry end past the size, hence >= below.
    while (end < text.size() && text.at(end) != QLatin1Char('"'))
        end += text.at(end) == QLatin1Char('\\') ? 2 : 1;
    if (end >= text.size())
        return false;
    // For "Genesis" hd faces, end is 8 and rest keeps its leading space.
    const QString rest = text.mid(end + 1);
    if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(' ')))
        return false;
    *escapedName = text.mid(1, end - 1);
    *blockKey = rest.mid(1);
    return true;
}
