// The one gzip reader: a whole stream at once and piece by piece give the
// same text, and each way a stream can be wrong has its status and message.
#include "tools/gunzip.h"

#include "support/gzip.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace {

// Each line is 25 fixed bytes plus the digits of i, so 26 to 30 bytes and 588890 in all. Read 777
// bytes at a time, that takes at least 758 calls, so the reader has to carry its state from one
// call to the next.
QByteArray someText() {
    QByteArray text;
    for (int i = 0; i < 20000; ++i)
        text += "            [" + QByteArray::number(i) + ", 0.5, -2],\n";
    return text;
}

TEST(GzipReaderTest, ReadsTheSameTextInSmallPiecesAsAtOnce) {
    const QByteArray text = someText();
    const QByteArray compressed = gzip(text);
    QBuffer buffer;
    buffer.setData(compressed);
    buffer.open(QIODevice::ReadOnly);
    GzipReader reader(buffer);
    QByteArray pieces;
    char piece[777];
    // A zero or a negative count would end this loop alike, so the checks after it have to tell a
    // full read from a failed one.
    for (qint64 got; (got = reader.read(piece, sizeof piece)) > 0;)
        pieces.append(piece, int(got));
    EXPECT_TRUE(reader.isComplete());
    EXPECT_EQ(reader.fault(), QString());
    EXPECT_TRUE(pieces == text);
    EXPECT_EQ(reader.textBytes(), text.size());
    // The count takes in the gzip header and trailer too, not just the deflated data between them.
    EXPECT_EQ(reader.compressedBytes(), compressed.size());
    const GunzipResult whole = gunzipStream(compressed);
    EXPECT_TRUE(whole.isComplete());
    EXPECT_TRUE(whole.text == text);
    // A second argument of exactly the text's size still has to give the whole text.
    EXPECT_TRUE(gunzipStream(compressed, text.size()).text == text);
}

struct BrokenCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold no
    // spaces or punctuation.
    const char *name;
    // A plain function pointer, so a case's lambda can't capture. The bytes are made when the test
    // runs, not when the cases are registered.
    QByteArray (*bytes)();
    GzipReader::Status status;
    const char *fault;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BrokenCase. Without it a failure would show the struct's raw bytes.
void PrintTo(const BrokenCase &c, std::ostream *out) {
    *out << c.name;
}

class BrokenStream : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenStream, HasItsStatusAndMessageBothWays) {
    const BrokenCase &c = GetParam();
    const QByteArray bytes = c.bytes();
    const GunzipResult whole = gunzipStream(bytes);
    EXPECT_EQ(whole.status, c.status);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    GzipReader reader(buffer);
    QByteArray text(1 << 20, Qt::Uninitialized);
    // The text is dropped: reading until nothing more comes takes the reader to the stream's end
    // or its fault, and the status is checked only then.
    while (reader.read(text.data(), text.size()) > 0) {
    }
    EXPECT_EQ(reader.status(), c.status);
    EXPECT_EQ(reader.fault().toStdString(), std::string(c.fault));
}

// The cases of one byte beside those of several pin the wording of the count: "1 byte follows" but
// "3 bytes follow".
INSTANTIATE_TEST_SUITE_P(
    Kinds, BrokenStream,
    ::testing::Values(BrokenCase{"Empty", [] { return QByteArray(); }, GzipReader::Status::Empty,
                                 "the file is empty"},
                      BrokenCase{"NotGzip", [] { return QByteArray("{\"figures\": []}"); },
                                 GzipReader::Status::Damaged,
                                 "not a sound gzip stream: incorrect header check"},
                      // Without its 8-byte trailer the stream has given all its text.
                      BrokenCase{"CutShort", [] { return gzip("0123456789").chopped(8); },
                                 GzipReader::Status::CutShort,
                                 "the compressed stream ends early, after 10 bytes of text"},
                      BrokenCase{"CutShortAfterOneByte", [] { return gzip("0").chopped(8); },
                                 GzipReader::Status::CutShort,
                                 "the compressed stream ends early, after 1 byte of text"},
                      BrokenCase{"TrailingBytes", [] { return gzip("0123456789") + "xyz"; },
                                 GzipReader::Status::TrailingBytes,
                                 "3 bytes follow the end of the compressed stream"},
                      BrokenCase{"OneTrailingByte", [] { return gzip("0123456789") + "x"; },
                                 GzipReader::Status::TrailingBytes,
                                 "1 byte follows the end of the compressed stream"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
