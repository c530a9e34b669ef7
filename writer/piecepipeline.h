#pragma once
// Composes the records of a large block ahead, in pieces, on worker threads,
// while the calling thread hands the finished pieces, in order, to where they
// go (the device). The deflate of one piece and the composing of the next
// ones overlap; the text is byte for byte what composing in line gives.
//
// The contract:
// - takePiece(first, end), where given, runs on the calling thread before the
//   piece is composed: it copies what the piece's records need out of the
//   host into memory of the caller's own. Piece p is taken only once piece
//   p - maximumPiecesInFlight is handed, so a ring of maximumPiecesInFlight
//   copies, piece p in copy pieceSlot(p), is never overwritten while in use.
//   The first pieces are taken before any worker starts, every later one
//   right after the handing of an earlier one returned true.
// - composePiece(first, end, text) composes the records first to end - 1
//   into text (kept whole, emptied before each piece). It runs on a worker
//   thread: it reads only plain memory of the module's own (the copies taken,
//   names copied out of the host) and never calls the host.
// - handPiece(text) runs on the calling thread, once per piece, in record
//   order. All progress, cancel checks and device writes belong here.
//   Returning false stops: no later piece is handed, the workers stop, and
//   run() returns false.
// - At most maximumPiecesInFlight pieces are composed and not yet handed, so
//   the memory held stays a few pieces whatever the block's size.
// - An exception thrown by either is thrown again from run() on the calling
//   thread, after every worker has stopped.
// - With no worker threads (one core, set so, or none could be started)
//   every piece is composed and handed in turn on the calling thread, as a
//   block always was. The workers are QThreads.
// - An empty block is one empty piece, so handPiece always runs at least once.

#include "documenttext.h"

#include <functional>

// Pieces composed and not yet handed, at most.
const int maximumPiecesInFlight = 4;

// The most worker threads a block is composed on: more would wait for a slot.
const int maximumComposingThreads = maximumPiecesInFlight - 1;

// The worker threads a block is composed on: by default one (it composes
// faster than the host's device deflates on its one thread), none on a machine
// with one core.
int composingThreads();
// Sets the worker threads (0: compose in line; at most
// maximumComposingThreads); a negative count goes back to the default. For tests and benchmarks,
// set before an export starts.
void setComposingThreads(int threads);

// The copy of the ring that piece p is taken into.
inline int pieceSlot(int piece) {
    return piece % maximumPiecesInFlight;
}

class PiecePipeline {
public:
    using TakePiece = std::function<void(int first, int end)>;
    using ComposePiece = std::function<void(int first, int end, DocumentText &text)>;
    using HandPiece = std::function<bool(const DocumentText &text)>;

    // Pieces of recordsPerPiece records (at least one), on composingThreads()
    // workers.
    static bool run(int recordCount, int recordsPerPiece, const TakePiece &takePiece,
                    const ComposePiece &composePiece, const HandPiece &handPiece);
    // The same on the given number of workers.
    static bool run(int recordCount, int recordsPerPiece, int threads, const TakePiece &takePiece,
                    const ComposePiece &composePiece, const HandPiece &handPiece);
    // Without a piece to take: the records are composed from memory made
    // ready before.
    static bool run(int recordCount, int recordsPerPiece, int threads,
                    const ComposePiece &composePiece, const HandPiece &handPiece) {
        return run(recordCount, recordsPerPiece, threads, TakePiece(), composePiece, handPiece);
    }
};
