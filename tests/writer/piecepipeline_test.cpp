// Pieces composed ahead on worker threads and handed in order on the calling
// thread: every record once, in order, whatever the number of threads; a
// bounded number in flight; a stop or a failure ends the workers.
#include "writer/piecepipeline.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::thread::id mainThread = std::this_thread::get_id();

// Record i is written "i;".
std::string recordsText(int first, int end) {
    std::string text;
    for (int i = first; i < end; ++i)
        text += std::to_string(i) + ";";
    return text;
}

struct PipelineCase {
    int records;
    int recordsPerPiece;
    int threads;
    int pieces; // counted by hand
};

std::ostream &operator<<(std::ostream &out, const PipelineCase &c) {
    return out << c.records << " records, " << c.recordsPerPiece << " a piece, " << c.threads
               << " threads";
}

class PiecePipelineCases : public ::testing::TestWithParam<PipelineCase> {};

// What was handed and where it was composed.
struct PipelineRun {
    std::vector<std::string> handed;
    std::vector<std::thread::id> composedOn;
    int mostInFlight = 0;
};

PipelineRun runCase(const PipelineCase &c) {
    PipelineRun run;
    std::mutex mutex;
    std::atomic<int> started(0), handed(0);
    const bool done = PiecePipeline::run(
        c.records, c.recordsPerPiece, c.threads,
        [&](int first, int end, DocumentText &text) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                run.composedOn.push_back(std::this_thread::get_id());
                run.mostInFlight = std::max(run.mostInFlight, ++started - handed.load());
            }
            for (int i = first; i < end; ++i)
                text << i << ";";
        },
        [&](const DocumentText &text) {
            run.handed.push_back(text.text().toStdString());
            ++handed;
            return true;
        });
    EXPECT_TRUE(done);
    return run;
}

TEST_P(PiecePipelineCases, HandsEveryRecordOnceInOrder) {
    const PipelineCase c = GetParam();
    const PipelineRun run = runCase(c);
    ASSERT_EQ(int(run.handed.size()), c.pieces);
    for (int piece = 0; piece < c.pieces; ++piece) {
        const int first = piece * c.recordsPerPiece;
        const int end = std::min(c.records, first + c.recordsPerPiece);
        EXPECT_EQ(run.handed[std::size_t(piece)], recordsText(first, end)) << "piece " << piece;
    }
    EXPECT_LE(run.mostInFlight, maximumPiecesInFlight);
    // Several pieces and a worker: none is composed on the calling thread;
    // otherwise all are.
    const bool ahead = c.threads > 0 && c.pieces > 1;
    for (const std::thread::id &thread : run.composedOn)
        EXPECT_EQ(thread != std::this_thread::get_id(), ahead);
}

INSTANTIATE_TEST_SUITE_P(
    OddSizes, PiecePipelineCases,
    ::testing::Values(PipelineCase{1000, 7, 0, 143}, PipelineCase{1000, 7, 1, 143},
                      PipelineCase{1000, 7, 3, 143}, PipelineCase{1001, 13, 8, 77},
                      PipelineCase{997, 1, 2, 997}, PipelineCase{30, 29, 3, 2},
                      // a block smaller than one piece, and an empty one
                      PipelineCase{5, 16384, 3, 1}, PipelineCase{0, 16384, 3, 1}));

// Handing refuses a piece (the device refused its write): nothing later is
// handed, the workers stop within the pieces in flight.
TEST(PiecePipeline, AStopEndsTheWorkers) {
    for (int threads : {0, 1, 3, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        std::atomic<int> composed(0);
        int handed = 0;
        const bool done = PiecePipeline::run(
            10000, 10, threads,
            [&](int first, int, DocumentText &text) {
                ++composed;
                text << first;
            },
            [&](const DocumentText &) { return ++handed < 5; });
        EXPECT_FALSE(done);
        EXPECT_EQ(handed, 5);
        EXPECT_LE(composed.load(), 5 + maximumPiecesInFlight);
    }
}

// A failure composing a piece reaches the calling thread, after the pieces
// before it; the pieces after it are not handed.
TEST(PiecePipeline, AFailureComposingIsThrownOnTheCallingThread) {
    for (int threads : {0, 1, 3}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        std::vector<int> handed;
        EXPECT_THROW(PiecePipeline::run(
                         100, 10, threads,
                         [](int first, int, DocumentText &text) {
                             if (first == 50)
                                 throw std::bad_alloc();
                             text << first;
                         },
                         [&](const DocumentText &text) {
                             handed.push_back(text.text().toInt());
                             return true;
                         }),
                     std::bad_alloc);
        for (std::size_t i = 0; i < handed.size(); ++i)
            EXPECT_EQ(handed[i], int(i) * 10);
        EXPECT_LE(handed.size(), 5u);
    }
}

// A failure handing a piece (the user's Cancel, a failed allocation) stops
// the workers and goes on up.
TEST(PiecePipeline, AFailureHandingIsPassedOn) {
    for (int threads : {0, 3}) {
        std::atomic<int> composed(0);
        int handed = 0;
        EXPECT_THROW(PiecePipeline::run(
                         1000, 10, threads, [&](int, int, DocumentText &) { ++composed; },
                         [&](const DocumentText &) {
                             if (++handed == 3)
                                 throw std::runtime_error("cancelled");
                             return true;
                         }),
                     std::runtime_error);
        EXPECT_EQ(handed, 3);
        EXPECT_LE(composed.load(), 3 + maximumPiecesInFlight);
    }
}

// Each piece is taken (its records copied out of the host) on the calling
// thread, in order, before any worker composes it, and only once the piece
// maximumPiecesInFlight before it is handed: a ring of that many copies is
// never overwritten while a worker reads it.
TEST(PiecePipeline, PiecesAreTakenOnTheCallingThreadIntoARingOfCopies) {
    const int records = 100, perPiece = 7, pieces = 15;
    for (int threads : {0, 1, 3}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        std::vector<int> ring[maximumPiecesInFlight];
        std::vector<int> taken;
        std::atomic<int> handed(0);
        std::atomic<bool> composedUntaken(false);
        std::atomic<int> takenCount(0);
        std::vector<std::string> texts;
        const bool done = PiecePipeline::run(
            records, perPiece, threads,
            [&](int first, int end) {
                EXPECT_EQ(std::this_thread::get_id(), mainThread);
                const int piece = first / perPiece;
                // A slow copy: a worker that didn't wait for it would compose
                // the piece meanwhile.
                if (threads > 0 && piece >= maximumPiecesInFlight)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                EXPECT_GE(handed.load(), piece - maximumPiecesInFlight + 1)
                    << "piece " << piece << " taken while its copy is in use";
                taken.push_back(piece);
                std::vector<int> &copy = ring[pieceSlot(piece)];
                copy.clear();
                for (int i = first; i < end; ++i)
                    copy.push_back(i);
                ++takenCount;
            },
            [&](int first, int end, DocumentText &text) {
                const int piece = first / perPiece;
                if (takenCount.load() <= piece)
                    composedUntaken = true;
                for (int i : ring[pieceSlot(piece)])
                    text << i << ";";
                EXPECT_EQ(int(ring[pieceSlot(piece)].size()), end - first);
            },
            [&](const DocumentText &text) {
                texts.push_back(text.text().toStdString());
                ++handed;
                return true;
            });
        EXPECT_TRUE(done);
        EXPECT_FALSE(composedUntaken.load());
        ASSERT_EQ(int(texts.size()), pieces);
        for (int piece = 0; piece < pieces; ++piece)
            EXPECT_EQ(texts[std::size_t(piece)],
                      recordsText(piece * perPiece, std::min(records, (piece + 1) * perPiece)));
        std::vector<int> inOrder;
        for (int piece = 0; piece < pieces; ++piece)
            inOrder.push_back(piece);
        EXPECT_EQ(taken, inOrder);
    }
}

// A failure taking a piece (a host call that fails, a scene that changed)
// stops the workers and goes on up; nothing after it is handed.
TEST(PiecePipeline, AFailureTakingIsPassedOn) {
    for (int threads : {0, 1, 3}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        int handed = 0;
        EXPECT_THROW(PiecePipeline::run(
                         1000, 10, threads,
                         [](int first, int) {
                             if (first == 200)
                                 throw std::runtime_error("changed");
                         },
                         [](int, int, DocumentText &) {},
                         [&](const DocumentText &) {
                             ++handed;
                             return true;
                         }),
                     std::runtime_error);
        EXPECT_LE(handed, 20);
    }
}

TEST(PiecePipeline, ComposingThreadsAreSetAndPutBack) {
    setComposingThreads(2);
    EXPECT_EQ(composingThreads(), 2);
    setComposingThreads(50);
    EXPECT_EQ(composingThreads(), maximumComposingThreads) << "more would wait for a slot";
    setComposingThreads(0);
    EXPECT_EQ(composingThreads(), 0);
    setComposingThreads(-1);
    EXPECT_EQ(composingThreads(), QThread::idealThreadCount() > 1 ? 1 : 0);
}

} // namespace
