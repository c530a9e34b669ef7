#include "parallelgzipdevice.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {
// Negative window bits ask zlib for raw deflate: the gzip frame is written here.
constexpr int rawDeflateWindowBits = -15;
constexpr int memoryLevel = 8;
constexpr std::size_t dictionarySize = 32 * 1024;
// deflate takes at most a uInt of input per call; a block stays well below it.
constexpr std::size_t largestBlockSize = std::size_t(1) << 30;

// Magic, deflate, no flags, no time, the extra flags, Unix: what zlib's own
// gzip frame holds at the level. The extra flags tell the slowest level (2)
// and the fastest ones (4), as zlib sets them.
struct GzipHeader {
    char bytes[10];
};
GzipHeader gzipHeader(int level) {
    const char extraFlags = level == 9 ? 2 : level < 2 ? 4 : 0;
    const GzipHeader header = {{'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, extraFlags, 3}};
    return header;
}

void appendLittleEndian32(std::vector<char> &out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(char((value >> shift) & 0xff));
}
} // namespace

struct ParallelGzipDevice::Pipeline {
    struct Block {
        std::vector<char> dictionary;
        std::vector<char> input;
        std::vector<char> output;
        std::size_t inputSize = 0;
        uLong crc = 0;
        bool last = false;
        bool done = false;
        bool failed = false;
        bool outOfMemory = false; // why it failed, where memory ran out
    };
    using BlockPointer = std::shared_ptr<Block>;

    std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable blockDone;
    std::deque<BlockPointer> waiting;  // not yet taken by a worker
    std::deque<BlockPointer> inFlight; // submitted and not yet written, in text order
    bool stopping = false;
    std::size_t maxInFlight = 1;
    int level = ParallelGzipDevice::defaultLevel;
    std::vector<std::thread> workers;
    std::size_t submitted = 0; // blocks handed to the workers so far

    // Kept by the calling thread only.
    std::vector<char> current; // the text of the block being filled
    std::vector<char> history; // the last 32 KiB of text before it
    uLong crc = crc32(0, Z_NULL, 0);
    std::uint64_t length = 0;
    bool headerWritten = false;

    // Where no worker could start, the calling thread deflates each block
    // as it is handed out, with a stream of its own.
    z_stream inLineStream{};
    int inLineReady = -1; // not yet set up; then deflateInit2's result
    ~Pipeline() {
        if (inLineReady == Z_OK)
            deflateEnd(&inLineStream);
    }

    void work();
    void compressInLine(Block &block);
    static bool compress(z_stream &z, Block &block);
};

void ParallelGzipDevice::Pipeline::compressInLine(Block &block) {
    if (inLineReady == -1)
        inLineReady = deflateInit2(&inLineStream, level, Z_DEFLATED, rawDeflateWindowBits,
                                   memoryLevel, Z_DEFAULT_STRATEGY);
    const bool compressed = inLineReady == Z_OK && compress(inLineStream, block);
    std::lock_guard<std::mutex> lock(mutex);
    block.done = true;
    block.failed = !compressed;
    if (inLineReady == Z_MEM_ERROR)
        block.outOfMemory = true;
}

void ParallelGzipDevice::Pipeline::work() {
    z_stream z{};
    const int setUp =
        deflateInit2(&z, level, Z_DEFLATED, rawDeflateWindowBits, memoryLevel, Z_DEFAULT_STRATEGY);
    const bool ready = setUp == Z_OK;
    for (;;) {
        BlockPointer block;
        {
            std::unique_lock<std::mutex> lock(mutex);
            workAvailable.wait(lock, [this] { return stopping || !waiting.empty(); });
            if (stopping)
                break;
            block = waiting.front();
            waiting.pop_front();
        }
        const bool compressed = ready && compress(z, *block);
        {
            std::lock_guard<std::mutex> lock(mutex);
            block->done = true;
            block->failed = !compressed;
            if (setUp == Z_MEM_ERROR)
                block->outOfMemory = true;
        }
        blockDone.notify_all();
    }
    if (ready)
        deflateEnd(&z);
}

bool ParallelGzipDevice::Pipeline::compress(z_stream &z, Block &block) {
    try {
        if (deflateReset(&z) != Z_OK)
            return false;
        if (!block.dictionary.empty() &&
            deflateSetDictionary(&z, reinterpret_cast<const Bytef *>(block.dictionary.data()),
                                 uInt(block.dictionary.size())) != Z_OK)
            return false;
        block.inputSize = block.input.size();
        block.crc =
            crc32_z(0, reinterpret_cast<const Bytef *>(block.input.data()), block.inputSize);
        // A sync flush ends the block on a byte boundary, so the next block's
        // output can follow it directly; the last block ends the stream.
        const int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
        z.next_in = reinterpret_cast<Bytef *>(block.input.data());
        z.avail_in = uInt(block.inputSize);
        block.output.resize(std::max<std::size_t>(deflateBound(&z, uLong(block.inputSize)), 64));
        std::size_t produced = 0;
        int result;
        do {
            if (produced == block.output.size())
                block.output.resize(block.output.size() * 2);
            z.next_out = reinterpret_cast<Bytef *>(block.output.data() + produced);
            z.avail_out = uInt(block.output.size() - produced);
            result = deflate(&z, flush);
            if (result == Z_STREAM_ERROR)
                return false;
            produced = block.output.size() - z.avail_out;
        } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
        block.output.resize(produced);
        // The text is no longer needed: only its length and CRC are.
        std::vector<char>().swap(block.input);
        std::vector<char>().swap(block.dictionary);
        return true;
    } catch (const std::bad_alloc &) {
        block.outOfMemory = true;
        return false;
    }
}

ParallelGzipDevice::ParallelGzipDevice(QIODevice *target, int jobs, std::size_t blockSize,
                                       int level)
    : m_target(target), m_jobs(std::max(jobs, 1)),
      m_blockSize(std::min(std::max<std::size_t>(blockSize, 1), largestBlockSize)),
      m_level(level == Z_DEFAULT_COMPRESSION ? defaultLevel : level) {}

ParallelGzipDevice::~ParallelGzipDevice() {
    close();
    stopWorkers();
}

bool ParallelGzipDevice::open(OpenMode mode) {
    if (isOpen()) {
        setErrorString(QStringLiteral("the device is open already"));
        return false;
    }
    if ((mode & ReadOnly) || !(mode & WriteOnly)) {
        setErrorString(QStringLiteral("only writing is supported"));
        return false;
    }
    if (!m_target) {
        setErrorString(QStringLiteral("no device beneath"));
        return false;
    }
    if (!m_target->isOpen() && !m_target->open(WriteOnly)) {
        setErrorString(m_target->errorString());
        return false;
    }
    if (!m_target->isWritable()) {
        setErrorString(QStringLiteral("the device beneath is not writable"));
        return false;
    }
    auto pipeline = std::make_unique<Pipeline>();
    pipeline->maxInFlight = std::size_t(blocksInFlightPerJob) * std::size_t(m_jobs);
    pipeline->level = m_level;
    pipeline->current.reserve(m_blockSize);
    Pipeline *const started = pipeline.get();
    m_pipeline = std::move(pipeline);
    try {
        // One thread now; the others as blocks come, so a short text
        // starts no more threads than it has blocks.
        started->workers.reserve(std::size_t(m_jobs));
        started->workers.emplace_back([started] { started->work(); });
        m_threadsStarted = 1;
    } catch (const std::system_error &) {
        // Where the system has no room for a thread (its limits or its
        // memory), the calling thread deflates the blocks itself.
        m_threadsStarted = 0;
    } catch (const std::bad_alloc &) {
        m_pipeline.reset();
        setErrorString(QStringLiteral("out of memory"));
        return false;
    }
    m_failed = false;
    m_finished = false;
    return QIODevice::open(mode);
}

void ParallelGzipDevice::close() {
    if (!isOpen())
        return;
    finishStream();
    QIODevice::close();
}

bool ParallelGzipDevice::finish() {
    return finishStream();
}

bool ParallelGzipDevice::finishStream() {
    if (!m_pipeline)
        return !m_failed && m_finished;
    if (!m_failed && submitBlock(true) && writeFinishedBlocks(true)) {
        std::vector<char> trailer;
        appendLittleEndian32(trailer, std::uint32_t(m_pipeline->crc));
        // The length is kept modulo 2^32, as the gzip frame defines it.
        appendLittleEndian32(trailer, std::uint32_t(m_pipeline->length & 0xffffffffu));
        writeToTarget(trailer.data(), qint64(trailer.size()));
    }
    stopWorkers();
    m_pipeline.reset();
    m_finished = !m_failed;
    return m_finished;
}

qint64 ParallelGzipDevice::readData(char *, qint64) {
    return -1;
}

qint64 ParallelGzipDevice::writeData(const char *data, qint64 size) {
    if (m_failed)
        return -1;
    if (!m_pipeline) {
        setErrorString(QStringLiteral("the compressed stream is finished"));
        return -1;
    }
    std::vector<char> &current = m_pipeline->current;
    qint64 rest = size;
    while (rest > 0) {
        const std::size_t room = m_blockSize - current.size();
        const std::size_t take = std::size_t(rest) < room ? std::size_t(rest) : room;
        try {
            current.insert(current.end(), data, data + take);
        } catch (const std::bad_alloc &) {
            fail(QStringLiteral("out of memory"));
            return -1;
        }
        data += take;
        rest -= qint64(take);
        if (current.size() == m_blockSize && !submitBlock(false))
            return -1;
    }
    return size;
}

// Hands the text gathered so far to the workers as the next block, then
// writes whatever is finished in order, waiting while too many are in flight.
bool ParallelGzipDevice::submitBlock(bool last) {
    Pipeline &pipeline = *m_pipeline;
    try {
        auto block = std::make_shared<Pipeline::Block>();
        block->last = last;
        block->dictionary = pipeline.history;
        block->input.swap(pipeline.current);
        // The next block's dictionary: the last 32 KiB of all text so far.
        const std::vector<char> &input = block->input;
        if (input.size() >= dictionarySize) {
            pipeline.history.assign(input.end() - std::ptrdiff_t(dictionarySize), input.end());
        } else {
            pipeline.history.insert(pipeline.history.end(), input.begin(), input.end());
            if (pipeline.history.size() > dictionarySize)
                pipeline.history.erase(pipeline.history.begin(),
                                       pipeline.history.end() - std::ptrdiff_t(dictionarySize));
        }
        if (!last)
            pipeline.current.reserve(m_blockSize);
        {
            std::lock_guard<std::mutex> lock(pipeline.mutex);
            pipeline.waiting.push_back(block);
            pipeline.inFlight.push_back(block);
        }
    } catch (const std::bad_alloc &) {
        return fail(QStringLiteral("out of memory"));
    }
    ++pipeline.submitted;
    if (pipeline.workers.size() < std::size_t(m_jobs) &&
        pipeline.workers.size() < pipeline.submitted) {
        try {
            Pipeline *const started = &pipeline;
            pipeline.workers.emplace_back([started] { started->work(); });
            m_threadsStarted = int(pipeline.workers.size());
        } catch (const std::exception &) {
            // Where the system has room for fewer threads (its memory or its
            // limits), the ones that started do the work.
        }
    }
    if (pipeline.workers.empty()) {
        {
            std::lock_guard<std::mutex> lock(pipeline.mutex);
            pipeline.waiting.pop_back();
        }
        pipeline.compressInLine(*pipeline.inFlight.back());
    } else {
        pipeline.workAvailable.notify_one();
    }
    return writeFinishedBlocks(false);
}

int ParallelGzipDevice::threadsStarted() const {
    return m_threadsStarted;
}

// Writes the finished blocks at the front, in order. Waits for the front
// block while the pipeline is full, or until none is left with waitForAll.
bool ParallelGzipDevice::writeFinishedBlocks(bool waitForAll) {
    Pipeline &pipeline = *m_pipeline;
    for (;;) {
        Pipeline::BlockPointer front;
        {
            std::unique_lock<std::mutex> lock(pipeline.mutex);
            if (pipeline.inFlight.empty())
                return true;
            front = pipeline.inFlight.front();
            const bool mustWait = waitForAll || pipeline.inFlight.size() >= pipeline.maxInFlight;
            if (!front->done && !mustWait)
                return true;
            pipeline.blockDone.wait(lock, [&front] { return front->done; });
            pipeline.inFlight.pop_front();
        }
        if (front->failed)
            return fail(front->outOfMemory ? QStringLiteral("out of memory while compressing")
                                           : QStringLiteral("the compressor failed"));
        pipeline.crc = crc32_combine(pipeline.crc, front->crc, z_off_t(front->inputSize));
        pipeline.length += front->inputSize;
        if (!pipeline.headerWritten) {
            const GzipHeader header = gzipHeader(m_level);
            if (!writeToTarget(header.bytes, qint64(sizeof header.bytes)))
                return false;
            pipeline.headerWritten = true;
        }
        if (!writeToTarget(front->output.data(), qint64(front->output.size())))
            return false;
    }
}

bool ParallelGzipDevice::writeToTarget(const char *data, qint64 size) {
    if (size > 0 && m_target->write(data, size) != size)
        return fail(m_target->errorString());
    return true;
}

bool ParallelGzipDevice::fail(const QString &reason) {
    m_failed = true;
    setErrorString(reason.isEmpty() ? QStringLiteral("the write failed") : reason);
    stopWorkers();
    return false;
}

void ParallelGzipDevice::stopWorkers() {
    if (!m_pipeline)
        return;
    Pipeline &pipeline = *m_pipeline;
    {
        std::lock_guard<std::mutex> lock(pipeline.mutex);
        pipeline.stopping = true;
        pipeline.waiting.clear();
    }
    pipeline.workAvailable.notify_all();
    for (std::thread &worker : pipeline.workers)
        worker.join();
    pipeline.workers.clear();
    std::lock_guard<std::mutex> lock(pipeline.mutex);
    pipeline.inFlight.clear();
}
