// The parallel gzip device: one standard gzip member that inflates to exactly
// the text written, at any job count and block size, and write failures of
// the device beneath reported, never dropped.
#include "parallelgzipdevice.h"

#include "support/fulldisk.h"
#include "support/gzip.h"

#include <QBuffer>
#include <QProcess>
#include <QTemporaryDir>

#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Text shaped like the document: lists of numbers of varying length, so
// block boundaries fall inside numbers.
QByteArray numberText(int size, unsigned seed = 11) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    QByteArray text;
    text.reserve(size + 64);
    while (text.size() < size)
        text += "            [" + QByteArray::number(value(random), 'g', 8) + ", " +
                QByteArray::number(value(random), 'g', 8) + "],\n";
    text.truncate(size);
    return text;
}

QByteArray compressInParallel(const QByteArray &text, int jobs, std::size_t blockSize,
                              int writeSize) {
    QBuffer target;
    {
        ParallelGzipDevice device(&target, jobs, blockSize);
        EXPECT_TRUE(device.open(QIODevice::WriteOnly)) << device.errorString().toStdString();
        EXPECT_TRUE(target.isOpen()) << "open() opens the device beneath";
        for (int at = 0; at < text.size(); at += writeSize) {
            const int size = std::min(writeSize, text.size() - at);
            EXPECT_EQ(device.write(text.constData() + at, size), size);
        }
    } // the destructor finishes the stream
    return target.data();
}

QByteArray hex(const QByteArray &bytes) {
    return bytes.toHex();
}

struct RoundTripCase {
    int jobs;
    std::size_t blockSize;
    int textSize;
    int writeSize;
};

void PrintTo(const RoundTripCase &c, std::ostream *os) {
    *os << c.jobs << " jobs, blocks of " << c.blockSize << ", " << c.textSize << " bytes written "
        << c.writeSize << " at a time";
}

class ParallelGzipRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ParallelGzipRoundTrip, InflatesToExactlyTheText) {
    const RoundTripCase &c = GetParam();
    const QByteArray text = numberText(c.textSize);
    const QByteArray compressed = compressInParallel(text, c.jobs, c.blockSize, c.writeSize);
    // gunzip checks the CRC and length of the trailer and that nothing follows.
    QByteArray inflated;
    ASSERT_NO_THROW(inflated = gunzip(compressed));
    EXPECT_EQ(inflated.size(), text.size());
    EXPECT_TRUE(inflated == text);
}

INSTANTIATE_TEST_SUITE_P(
    JobsBlocksAndWrites, ParallelGzipRoundTrip,
    ::testing::Values(
        // Odd block sizes: the boundaries fall inside numbers.
        RoundTripCase{1, 1000, 300000, 65536}, RoundTripCase{2, 1000, 300000, 7},
        RoundTripCase{4, 4093, 300001, 1}, RoundTripCase{8, 65537, 1000000, 1000000},
        RoundTripCase{3, 31, 40000, 13},
        // Blocks smaller than the dictionary, and blocks far larger than it.
        RoundTripCase{5, 10000, 200000, 333}, RoundTripCase{16, 200003, 2000000, 99999},
        // The text ends exactly at a block boundary.
        RoundTripCase{2, 1000, 100000, 1000}, RoundTripCase{4, 65536, 262144, 5000},
        RoundTripCase{3, 50000, 50000, 50000},
        // Less text than one block; the default block size.
        RoundTripCase{4, 1 << 20, 5000, 17},
        RoundTripCase{6, ParallelGzipDevice::defaultBlockSize, 3000000, 250000}));

// The bytes of the frame written by hand from RFC 1951 and 1952: the header
// zlib writes at level 6 on Unix, the one final block, the CRC-32 and length.
TEST(ParallelGzipDevice, AnEmptyTextAndOneByteAreCompleteMembers) {
    const QByteArray header = QByteArray::fromHex("1f8b0800000000000003");
    struct Case {
        QByteArray text;
        QByteArray body; // deflate data, CRC-32 and length, little-endian
    };
    const Case cases[] = {
        // An empty final block with fixed codes: 3 bits, then the end code.
        {QByteArray(), QByteArray::fromHex("0300"
                                           "00000000"
                                           "00000000")},
        // 'a' (0x61) with fixed codes, then the end code; CRC-32("a") = e8b7be43.
        {QByteArray("a"), QByteArray::fromHex("4b0400"
                                              "43beb7e8"
                                              "01000000")},
    };
    for (const Case &c : cases)
        for (int jobs : {1, 4}) {
            const QByteArray compressed = compressInParallel(c.text, jobs, 1000, 1);
            EXPECT_EQ(hex(compressed), hex(header + c.body)) << jobs << " jobs";
            EXPECT_EQ(gunzip(compressed), c.text);
        }
}

// Inflates one gzip member to its end and says how many bytes followed it.
QByteArray inflateOneMember(const QByteArray &compressed, qint64 &bytesAfter) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 16 + 15), Z_OK);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    z.avail_in = uInt(compressed.size());
    QByteArray out;
    char buffer[65536];
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, int(sizeof buffer - z.avail_out));
    }
    EXPECT_EQ(result, Z_STREAM_END) << "the member ends, its CRC and length agree";
    bytesAfter = z.avail_in;
    inflateEnd(&z);
    return out;
}

TEST(ParallelGzipDevice, WritesOneMemberWithTheTextsCrcAndLength) {
    const QByteArray text = numberText(777777, 3);
    const QByteArray compressed = compressInParallel(text, 4, 20000, 4096);
    qint64 bytesAfter = -1;
    EXPECT_TRUE(inflateOneMember(compressed, bytesAfter) == text);
    EXPECT_EQ(bytesAfter, 0) << "one member, nothing after it";
    // The trailer, checked on its own against zlib's CRC of the whole text.
    ASSERT_GT(compressed.size(), 18);
    const auto trailerWord = [&compressed](int fromEnd) {
        quint32 value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | uchar(compressed[compressed.size() - fromEnd + i]);
        return value;
    };
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef *>(text.constData()), uInt(text.size()));
    EXPECT_EQ(trailerWord(8), quint32(crc));
    EXPECT_EQ(trailerWord(4), quint32(text.size()));
}

// Text of one block, deflated raw at a level by zlib alone: what the one
// block's stream between header and trailer is.
QByteArray rawDeflate(const QByteArray &text, int level) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray out(int(deflateBound(&z, uLong(text.size()))) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.truncate(int(z.total_out));
    deflateEnd(&z);
    return out;
}

struct LevelCase {
    int level;
    char extraFlags; // the header's XFL byte zlib writes at that level
};

void PrintTo(const LevelCase &c, std::ostream *os) {
    *os << "level " << c.level;
}

class CompressionLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(CompressionLevel, DeflatesAtTheLevelGivenAndSaysSoInTheHeader) {
    const LevelCase &c = GetParam();
    const QByteArray text = numberText(100000, 7);
    QBuffer target;
    {
        ParallelGzipDevice device(&target, 2, 1 << 20, c.level);
        ASSERT_TRUE(device.open(QIODevice::WriteOnly));
        ASSERT_EQ(device.write(text), text.size());
    }
    const QByteArray compressed = target.data();
    ASSERT_GT(compressed.size(), 18);
    EXPECT_EQ(compressed[8], c.extraFlags);
    EXPECT_EQ(hex(compressed.mid(10, compressed.size() - 18)), hex(rawDeflate(text, c.level)));
    EXPECT_TRUE(gunzip(compressed) == text);
}

INSTANTIATE_TEST_SUITE_P(Levels, CompressionLevel,
                         ::testing::Values(LevelCase{0, 4}, LevelCase{1, 4}, LevelCase{6, 0},
                                           LevelCase{9, 2}));

// Each block is primed with the text before it, so small blocks compress
// about as well as one serial stream; unprimed, every block would start
// from nothing and text that repeats across blocks would not shrink.
TEST(ParallelGzipDevice, CompressesAboutAsWellAsOneSerialStream) {
    // 24 KiB of numbers repeated: every repeat lies within the 32 KiB window.
    const QByteArray piece = numberText(24 * 1024, 5);
    const QByteArray text = piece.repeated(20);
    const QByteArray parallel = compressInParallel(text, 4, 8 * 1024, 8 * 1024);
    uLongf serialSize = compressBound(uLong(text.size()));
    QByteArray serial(int(serialSize), '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef *>(serial.data()), &serialSize,
                        reinterpret_cast<const Bytef *>(text.constData()), uLong(text.size()), 6),
              Z_OK);
    EXPECT_LT(double(parallel.size()), 1.1 * double(serialSize) + 1024)
        << "parallel " << parallel.size() << " bytes, serial " << serialSize;
    EXPECT_TRUE(gunzip(parallel) == text);
}

// The standard tool takes the file as it takes any gzip file.
TEST(ParallelGzipDevice, GzipAcceptsTheFile) {
    const QByteArray text = numberText(500000, 9);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("text.gz"));
    {
        QFile file(path);
        ParallelGzipDevice device(&file, 3, 30000);
        ASSERT_TRUE(device.open(QIODevice::WriteOnly));
        ASSERT_EQ(device.write(text), text.size());
        ASSERT_TRUE(device.finish());
    }
    QProcess test;
    test.start(QStringLiteral("gzip"), {QStringLiteral("-t"), path});
    ASSERT_TRUE(test.waitForFinished(60000)) << "gzip is needed for this test";
    EXPECT_EQ(test.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(test.exitCode(), 0) << test.readAllStandardError().toStdString();
    QProcess decompress;
    decompress.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
    ASSERT_TRUE(decompress.waitForFinished(60000));
    EXPECT_EQ(decompress.exitCode(), 0);
    EXPECT_TRUE(decompress.readAllStandardOutput() == text);
}

// Text handed over and not yet written beneath stays within the blocks in
// flight and the one being filled, however fast the caller writes.
struct ThreadsCase {
    const char *name;
    int jobs;
    int textBytes; // in blocks of 1000 bytes
    int threads;
};

void PrintTo(const ThreadsCase &value, std::ostream *out) {
    *out << value.name;
}

class ParallelGzipThreads : public ::testing::TestWithParam<ThreadsCase> {};

// A thread more than the blocks only costs memory: one starts at open, and
// one more with each block handed out, up to the jobs.
TEST_P(ParallelGzipThreads, StartsNoMoreThreadsThanJobsOrBlocks) {
    QBuffer target;
    ParallelGzipDevice device(&target, GetParam().jobs, 1000);
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    EXPECT_EQ(device.threadsStarted(), 1);
    const QByteArray text(GetParam().textBytes, 'x');
    ASSERT_EQ(device.write(text), text.size());
    ASSERT_TRUE(device.finish());
    EXPECT_EQ(device.threadsStarted(), GetParam().threads);
    EXPECT_TRUE(gunzip(target.data()) == text);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ParallelGzipThreads,
                         ::testing::Values(ThreadsCase{"NoText", 8, 0, 1},
                                           ThreadsCase{"OneBlock", 8, 999, 1},
                                           ThreadsCase{"ThreeBlocks", 8, 2500, 3},
                                           ThreadsCase{"MoreBlocksThanJobs", 4, 20000, 4},
                                           ThreadsCase{"OneJob", 1, 20000, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ParallelGzipDevice, HoldsOnlyABoundedNumberOfBlocks) {
    const int jobs = 2;
    const std::size_t blockSize = 1000;
    const qint64 bound = qint64(ParallelGzipDevice::blocksInFlightPerJob * jobs + 1) * blockSize;
    const QByteArray text = numberText(100000, 2);
    QBuffer target;
    ParallelGzipDevice device(&target, jobs, blockSize);
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    for (int at = 0; at < text.size(); at += 500) {
        ASSERT_EQ(device.write(text.constData() + at, 500), 500);
        // Inflate what has reached the target so far.
        z_stream z{};
        ASSERT_EQ(inflateInit2(&z, 16 + 15), Z_OK);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(target.data().constData()));
        z.avail_in = uInt(target.data().size());
        QByteArray out(text.size(), '\0');
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        inflate(&z, Z_SYNC_FLUSH);
        const qint64 written = qint64(at) + 500;
        EXPECT_GE(qint64(z.total_out), written - bound) << "after " << written << " bytes";
        inflateEnd(&z);
    }
    EXPECT_TRUE(device.finish());
    EXPECT_TRUE(gunzip(target.data()) == text);
}

// A failure on the first write (the header) and in the middle of the stream:
// reported by the write or the finish, with the reason from beneath; every
// later write fails too; the threads end (the test would hang otherwise).
TEST(ParallelGzipDevice, AFailedWriteBeneathIsReported) {
    const QByteArray text = numberText(3000000, 4);
    for (qint64 room : {qint64(0), qint64(300000)})
        for (int jobs : {1, 4}) {
            SCOPED_TRACE(testing::Message() << "room " << room << ", " << jobs << " jobs");
            FullDisk disk(room);
            ParallelGzipDevice device(&disk, jobs, 65536);
            ASSERT_TRUE(device.open(QIODevice::WriteOnly));
            bool writeFailed = false;
            for (int at = 0; at < text.size() && !writeFailed; at += 10000)
                writeFailed = device.write(text.constData() + at, 10000) == -1;
            EXPECT_TRUE(writeFailed) << "the failure surfaces while the text is written";
            EXPECT_EQ(device.errorString().toStdString(), "No space left on device");
            EXPECT_EQ(device.write("more", 4), -1) << "a failed stream takes nothing more";
            EXPECT_FALSE(device.finish());
            EXPECT_EQ(disk.refusedWrites, 1) << "nothing is written after the failure";
        }
}

// Too little text for a block: the failure surfaces at the finish.
TEST(ParallelGzipDevice, AFailureAtTheFinishIsReported) {
    FullDisk disk(12);
    ParallelGzipDevice device(&disk, 2, 65536);
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    EXPECT_EQ(device.write("[1, 2, 3]\n", 10), 10);
    EXPECT_FALSE(device.finish());
    EXPECT_EQ(device.errorString().toStdString(), "No space left on device");
    EXPECT_FALSE(device.finish()) << "and stays failed";
}

TEST(ParallelGzipDevice, RefusesReadingAndADeviceThatCannotBeOpened) {
    QBuffer target;
    ParallelGzipDevice reading(&target, 2);
    EXPECT_FALSE(reading.open(QIODevice::ReadOnly));
    EXPECT_FALSE(reading.open(QIODevice::ReadWrite));
    QFile missing(QStringLiteral("/nonexistent-folder/out.gz"));
    ParallelGzipDevice device(&missing, 2);
    EXPECT_FALSE(device.open(QIODevice::WriteOnly));
    EXPECT_FALSE(device.errorString().isEmpty());
    EXPECT_EQ(device.write("x", 1), -1);
}

TEST(ParallelGzipDevice, TakesNothingAfterTheFinish) {
    QBuffer target;
    ParallelGzipDevice device(&target, 2);
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    EXPECT_EQ(device.write("abc", 3), 3);
    EXPECT_TRUE(device.finish());
    EXPECT_EQ(device.write("d", 1), -1);
    EXPECT_EQ(gunzip(target.data()), QByteArray("abc"));
}

} // namespace
