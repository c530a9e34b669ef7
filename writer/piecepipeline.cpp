#include "piecepipeline.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <memory>
#include <vector>

namespace {
// The waits without a time limit, spelled as Qt 4.8 has them (Qt 5 takes a
// call without a time to an overload that Qt 4.8 and the host lack).
const unsigned long waitForever = ULONG_MAX;

// Negative: the default, from the cores.
std::atomic<int> chosenThreads(-1);

int defaultComposingThreads() {
    // A core count that Qt cannot detect also ends in 0, so composing then stays in line.
    return QThread::idealThreadCount() > 1 ? 1 : 0;
}

struct PieceRange {
    int first;
    int end;
};

// The records of piece `piece`; an empty block is one empty piece.
PieceRange pieceRange(int piece, int recordCount, int recordsPerPiece) {
    const int first = piece * recordsPerPiece;
    // Comparing what is left, instead of first + recordsPerPiece with recordCount, keeps the sum
    // from overflowing near the int limit. With 10 records in pieces of 4, piece 2 starts at 8,
    // has 2 left and ends at 10.
    const int end = recordCount - first > recordsPerPiece ? first + recordsPerPiece : recordCount;
    return PieceRange{first, std::max(first, end)};
}

bool composeInLine(int recordCount, int recordsPerPiece, int pieces,
                   const PiecePipeline::TakePiece &takePiece,
                   const PiecePipeline::ComposePiece &composePiece,
                   const PiecePipeline::HandPiece &handPiece) {
    DocumentText text;
    for (int piece = 0; piece < pieces; ++piece) {
        const PieceRange range = pieceRange(piece, recordCount, recordsPerPiece);
        if (takePiece)
            takePiece(range.first, range.end);
        text.clear();
        composePiece(range.first, range.end, text);
        if (!handPiece(text))
            return false;
    }
    return true;
}

// The pieces in flight live in a ring of slots: piece p in slot p % slots, so
// a worker takes piece p only once piece p - slots is handed.
class ComposingAhead {
public:
    ComposingAhead(int recordCount, int recordsPerPiece, int pieces,
                   const PiecePipeline::TakePiece &takePiece,
                   const PiecePipeline::ComposePiece &composePiece)
        : m_recordCount(recordCount), m_recordsPerPiece(recordsPerPiece), m_pieces(pieces),
          m_slots(std::size_t(maximumPiecesInFlight)), m_takePiece(takePiece),
          m_composePiece(composePiece) {}
    ~ComposingAhead() { stopAndWait(); }
    ComposingAhead(const ComposingAhead &) = delete;
    ComposingAhead &operator=(const ComposingAhead &) = delete;

    // The pieces that fill the ring, taken before any worker runs.
    void takeFirstPieces() {
        while (m_taken < m_pieces && m_taken < int(m_slots.size()))
            takeNext();
    }

    // The workers that could be started, of those asked for.
    int start(int threads) {
        for (int i = 0; i < threads; ++i) {
            m_workers.push_back(std::unique_ptr<Worker>(new Worker(*this)));
            m_workers.back()->start();
            // Neither running nor finished means the thread did not start. A worker that has
            // already finished still counts, since it may have composed pieces that handAll has to
            // hand.
            if (!m_workers.back()->isRunning() && !m_workers.back()->isFinished()) {
                m_workers.pop_back();
                break;
            }
        }
        return int(m_workers.size());
    }

    bool handAll(const PiecePipeline::HandPiece &handPiece) {
        for (int piece = 0; piece < m_pieces; ++piece) {
            Slot &slot = slotOf(piece);
            {
                QMutexLocker lock(&m_mutex);
                while (!m_failure && !slot.ready)
                    m_pieceReady.wait(&m_mutex, waitForever);
                if (m_failure)
                    std::rethrow_exception(m_failure);
            }
            const bool goOn = handPiece(slot.text);
            {
                QMutexLocker lock(&m_mutex);
                slot.ready = false;
                ++m_handed;
                if (!goOn)
                    m_stop = true;
                m_slotFree.wakeAll();
            }
            if (!goOn)
                return false;
            // The slot handed is the one the next piece to take goes to.
            if (m_taken < m_pieces)
                takeNext();
        }
        return true;
    }

private:
    struct Slot {
        DocumentText text;
        bool ready = false;
    };

    class Worker : public QThread {
    public:
        explicit Worker(ComposingAhead &ahead) : m_ahead(ahead) {}

    protected:
        void run() override { m_ahead.work(); }

    private:
        ComposingAhead &m_ahead;
    };

    Slot &slotOf(int piece) { return m_slots[std::size_t(pieceSlot(piece))]; }

    // On the calling thread: the next piece's copy, then the workers may
    // compose it.
    void takeNext() {
        if (m_takePiece) {
            const PieceRange range = pieceRange(m_taken, m_recordCount, m_recordsPerPiece);
            m_takePiece(range.first, range.end);
        }
        QMutexLocker lock(&m_mutex);
        ++m_taken;
        m_slotFree.wakeAll();
    }

    // A worker may compose a piece once it is taken and its slot is free.
    bool mayComposeNext() const {
        return m_stop || m_next >= m_pieces ||
               (m_next < m_taken && m_next - m_handed < int(m_slots.size()));
    }

    void work() {
        QMutexLocker lock(&m_mutex);
        for (;;) {
            while (!mayComposeNext())
                m_slotFree.wait(&m_mutex, waitForever);
            if (m_stop || m_next >= m_pieces)
                return;
            const int piece = m_next++;
            Slot &slot = slotOf(piece);
            lock.unlock();
            try {
                const PieceRange range = pieceRange(piece, m_recordCount, m_recordsPerPiece);
                slot.text.clear();
                m_composePiece(range.first, range.end, slot.text);
            } catch (...) {
                lock.relock();
                if (!m_failure)
                    m_failure = std::current_exception();
                m_stop = true;
                m_pieceReady.wakeAll();
                m_slotFree.wakeAll();
                return;
            }
            lock.relock();
            slot.ready = true;
            m_pieceReady.wakeAll();
        }
    }

    void stopAndWait() {
        {
            QMutexLocker lock(&m_mutex);
            m_stop = true;
            m_slotFree.wakeAll();
        }
        // The lock is released before this wait, because a worker needs the mutex to see m_stop
        // and return.
        for (std::unique_ptr<Worker> &worker : m_workers)
            worker->wait(waitForever);
        m_workers.clear();
    }

    const int m_recordCount;
    const int m_recordsPerPiece;
    const int m_pieces;
    std::vector<Slot> m_slots;
    const PiecePipeline::TakePiece &m_takePiece;
    // A reference, not a copy: the caller's function must outlive this object.
    const PiecePipeline::ComposePiece &m_composePiece;
    std::vector<std::unique_ptr<Worker>> m_workers;

    QMutex m_mutex;
    QWaitCondition m_pieceReady;
    QWaitCondition m_slotFree;
    int m_taken = 0;  // the pieces taken so far, on the calling thread
    int m_next = 0;   // the next piece a worker composes
    int m_handed = 0; // the pieces handed so far
    bool m_stop = false;
    std::exception_ptr m_failure;
};
} // namespace

int composingThreads() {
    const int chosen = chosenThreads.load();
    return chosen >= 0 ? chosen : defaultComposingThreads();
}

void setComposingThreads(int threads) {
    chosenThreads.store(threads < 0 ? -1 : std::min(threads, maximumComposingThreads));
}

bool PiecePipeline::run(int recordCount, int recordsPerPiece, const TakePiece &takePiece,
                        const ComposePiece &composePiece, const HandPiece &handPiece) {
    return run(recordCount, recordsPerPiece, composingThreads(), takePiece, composePiece,
               handPiece);
}

bool PiecePipeline::run(int recordCount, int recordsPerPiece, int threads,
                        const TakePiece &takePiece, const ComposePiece &composePiece,
                        const HandPiece &handPiece) {
    recordsPerPiece = std::max(1, recordsPerPiece);
    recordCount = std::max(0, recordCount);
    const int pieces = recordCount == 0 ? 1 : (recordCount - 1) / recordsPerPiece + 1;
    // One piece has nothing to overlap with.
    if (threads <= 0 || pieces == 1)
        return composeInLine(recordCount, recordsPerPiece, pieces, takePiece, composePiece,
                             handPiece);
    ComposingAhead ahead(recordCount, recordsPerPiece, pieces, takePiece, composePiece);
    // No thread could be started: in line after all.
    ahead.takeFirstPieces();
    if (ahead.start(std::min(threads, pieces)) == 0)
        return composeInLine(recordCount, recordsPerPiece, pieces, takePiece, composePiece,
                             handPiece);
    return ahead.handAll(handPiece);
}
