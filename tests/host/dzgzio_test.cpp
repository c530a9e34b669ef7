/*
 * Checks a device that packs what is written to it into a gzip stream on another device. The tests
 * write through it into a QBuffer and unpack the result, or into a FullDisk of a few bytes to see
 * how a failure beneath comes back through write(), finish() and errorString(). The end of the
 * stream is written by finish() or by the destructor, so the output is read after one of them has
 * run.
 */
#include "dzgzio.h"

#include "support/fulldisk.h"
#include "support/gzip.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

#include <random>

namespace {

QByteArray sampleBytes(int size) {
    // The fixed seed gives the same bytes in every run.
    std::mt19937 random(7);
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = char("0123456789 ,.[]\n"[random() % 16]);
    return bytes;
}

TEST(DzGzIO, RoundTripsWhatWasWrittenAcrossManyBufferFills) {
    // Sixteen equally likely characters carry 4 bits each, so 300000 of them pack to about 150000
    // bytes: more than two fills even of the 65536 buffer.
    for (int bufferSize : {1, 64, 65536}) {
        const QByteArray original = sampleBytes(300000);
        QBuffer file;
        {
            DzGzIO device(&file, 6, bufferSize);
            ASSERT_TRUE(device.open(QIODevice::WriteOnly));
            EXPECT_TRUE(file.isOpen()) << "open() opens the device beneath";
            EXPECT_EQ(device.write(original.left(1000)), 1000);
            EXPECT_EQ(device.write(original.mid(1000)), original.size() - 1000);
        } // the destructor finishes the stream
        ASSERT_GE(file.data().size(), 2);
        EXPECT_EQ(uchar(file.data()[0]), 0x1f);
        EXPECT_EQ(uchar(file.data()[1]), 0x8b);
        EXPECT_EQ(gunzip(file.data()), original) << "buffer size " << bufferSize;
    }
}

TEST(DzGzIO, AnEmptyStreamIsStillAGzipStream) {
    QBuffer file;
    DzGzIO device(&file, 6, 65536);
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    EXPECT_TRUE(device.finish());
    EXPECT_EQ(gunzip(file.data()), QByteArray());
}

TEST(DzGzIO, AFailedWriteBeneathIsReportedAndSticks) {
    FullDisk disk(100);
    disk.open(QIODevice::WriteOnly);
    DzGzIO device(&disk, 6, 64);
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    const QByteArray bytes = sampleBytes(100000);
    // 100000 characters pack to about 50000 bytes, far more than the 100 the disk takes, so
    // write() itself meets the failure before any finish.
    EXPECT_EQ(device.write(bytes), -1);
    EXPECT_EQ(device.errorString(), QStringLiteral("No space left on device"));
    EXPECT_EQ(device.write("more"), -1) << "a failed stream accepts nothing more";
    EXPECT_FALSE(device.finish());
}

TEST(DzGzIO, AFailureWhileFinishingIsReported) {
    // The 10-byte gzip header goes out with the first write; the compressed
    // text and the trailer wait in the compressor until the finish.
    FullDisk disk(12);
    disk.open(QIODevice::WriteOnly);
    DzGzIO device(&disk, 6, 65536);
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    EXPECT_EQ(device.write("a short document"), 16);
    EXPECT_FALSE(device.finish());
    EXPECT_EQ(device.errorString(), QStringLiteral("No space left on device"));
}

TEST(DzGzIO, RefusesToOpenWhenTheDeviceBeneathCannotBeOpened) {
    QFile file(QStringLiteral("/nonexistent-folder/out.dbz"));
    DzGzIO device(&file, 6, 65536);
    EXPECT_FALSE(device.open(QIODevice::WriteOnly));
    EXPECT_FALSE(device.errorString().isEmpty());
    EXPECT_EQ(device.write("x"), -1);
}

} // namespace
