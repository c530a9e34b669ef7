#pragma once
// A QIODevice that writes one gzip member (RFC 1952) to the device beneath it,
// deflating at the level given (6 unless told) on several threads.
//
// The text is cut into blocks; each block is deflated raw on a worker thread,
// primed with the 32 KiB of text before it as its dictionary, and ends on a
// byte boundary (a sync flush; the last one finishes the stream), so the
// compressed blocks joined in order are one deflate stream behind one header,
// followed by the CRC-32 of the whole text and its length.
//
// The calling thread alone writes to the device beneath, in order. At most a
// fixed number of blocks are in flight; a write waits while that many are.
// Where the system starts fewer threads than asked for (its limit of threads
// or its memory), those that started do the work; where it starts none, the
// calling thread deflates each block as it is handed out.
//
// open() opens the device beneath for writing; close(), finish() and the
// destructor finish the stream and join the threads. A failed write beneath
// is never dropped: the write returns -1, errorString() says why, the threads
// stop, and every later write and the finish fail as well.

#include <QIODevice>

#include <cstddef>
#include <memory>

class ParallelGzipDevice : public QIODevice {
    Q_OBJECT
public:
    static constexpr std::size_t defaultBlockSize = 512 * 1024;
    // Blocks handed to the workers and not yet written, at most, per job:
    // enough to keep every worker busy while the calling thread writes.
    static constexpr int blocksInFlightPerJob = 2;

    static constexpr int defaultLevel = 6;

    // At most jobs worker threads (at least one), no more than there are
    // blocks; blocks of blockSize bytes of text (at least one); zlib's
    // compression level, 0 to 9.
    ParallelGzipDevice(QIODevice *target, int jobs, std::size_t blockSize = defaultBlockSize,
                       int level = defaultLevel);
    ~ParallelGzipDevice() override;

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }

    // Finishes the stream, writes it out and joins the threads. False when any
    // write, this one included, failed.
    bool finish();

    int jobs() const { return m_jobs; }
    int level() const { return m_level; }
    // The worker threads started since open (also after the finish): one at
    // open, then one more for each block handed out, up to jobs; 0 where
    // none could start.
    int threadsStarted() const;
    std::size_t blockSize() const { return m_blockSize; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    struct Pipeline;
    bool finishStream();
    bool submitBlock(bool last);
    bool writeFinishedBlocks(bool waitForAll);
    bool writeToTarget(const char *data, qint64 size);
    bool fail(const QString &reason);
    void stopWorkers();

    QIODevice *m_target;
    int m_jobs;
    std::size_t m_blockSize;
    int m_level;
    std::unique_ptr<Pipeline> m_pipeline;
    bool m_failed = false;
    bool m_finished = false;
    int m_threadsStarted = 0;
};
