// The check of a document as it is written: the summary it gives is true of
// the stored file, and a fault anywhere on the way is caught.
#include "writtendocument.h"

#include "parallelgzipdevice.h"
#include "support/documents.h"
#include "support/gzip.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <memory>

namespace {

// A document with one object entry whose base geometry went missing.
QByteArray soundText() {
    return QByteArray(documentHeader) +
           "    {\n"
           "        \"name\": \"Table\",\n"
           "        \"center_point\": [0,0,0],\n"
           "        \"end_point\": [0,0,0],\n"
           "        \"dummy\": 0\n"
           "    },\n" +
           documentFooter;
}

// "N bytes, CRC-32 xxxxxxxx", as the check names what it compares.
QString lengthAndCrc(const QByteArray &bytes) {
    const quint32 crc =
        quint32(crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
    return QStringLiteral("%1 bytes, CRC-32 %2")
        .arg(bytes.size())
        .arg(crc, 8, 16, QLatin1Char('0'));
}

using Alter = std::function<QByteArray(const QByteArray &)>;

QByteArray unchanged(const QByteArray &bytes) {
    return bytes;
}

// Passes writes through, changed on the way by a rule of the test.
class AlteringDevice : public QIODevice {
public:
    AlteringDevice(QIODevice *beneath, Alter alter, bool ownsBeneath)
        : m_beneath(beneath), m_alter(alter), m_ownsBeneath(ownsBeneath) {}
    ~AlteringDevice() override {
        if (m_ownsBeneath)
            delete m_beneath;
    }
    bool open(OpenMode mode) override {
        return (m_beneath->isOpen() || m_beneath->open(mode)) && QIODevice::open(mode);
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override {
        const QByteArray altered = m_alter(QByteArray(data, int(size)));
        if (m_beneath->write(altered) != altered.size())
            return -1;
        return size;
    }

private:
    QIODevice *m_beneath;
    Alter m_alter;
    bool m_ownsBeneath;
};

class WrittenDocumentTest : public ::testing::Test {
protected:
    // Writes text into the file through the checked chain: the text side,
    // textAlter, the parallel compressor (small blocks, so many of them),
    // compressedAlter, the compressed side. afterStored runs once the file is
    // closed. Returns the check of what was written.
    DocumentCheck write(const QByteArray &text, Alter textAlter = unchanged,
                        Alter compressedAlter = unchanged,
                        const std::function<void()> &afterStored = nullptr) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        WrittenDocument written;
        {
            AlteringDevice intoCompressedSide(written.compressedSide(&file), compressedAlter,
                                              false);
            auto *const compressor = new ParallelGzipDevice(&intoCompressedSide, 2, 64);
            const std::unique_ptr<QIODevice> top(
                written.textSide(new AlteringDevice(compressor, textAlter, true)));
            EXPECT_TRUE(top->open(QIODevice::WriteOnly));
            // In pieces, as the writer hands them over.
            for (int at = 0; at < text.size(); at += 50)
                EXPECT_EQ(top->write(text.mid(at, 50)), qint64(text.mid(at, 50).size()));
        } // the compressor finishes the stream here
        file.close();
        if (afterStored)
            afterStored();
        return written.finish(path);
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("written.dbz"));
};

TEST_F(WrittenDocumentTest, ASoundDocumentIsSummedUpAsTheFileHoldsIt) {
    const DocumentCheck check = write(soundText());
    EXPECT_EQ(check.fault, QString());
    ASSERT_EQ(check.entries.size(), 1);
    EXPECT_EQ(check.entries[0].name, QStringLiteral("Table"));
    EXPECT_EQ(check.textBytes, qint64(soundText().size()));
    EXPECT_EQ(check.compressedBytes, QFileInfo(path).size());
    EXPECT_EQ(gunzipFile(path), soundText());
}

TEST_F(WrittenDocumentTest, AFaultOfTheTextIsTheChecksFault) {
    QByteArray text = soundText();
    text.replace("\"dummy\": 0\n    },", "\"dummy\": 1\n    },");
    EXPECT_EQ(write(text).fault, QStringLiteral("figures[0].dummy: expected 0"));
}

// The compressor got other text than the checker: one byte changed on the way.
TEST_F(WrittenDocumentTest, TextTheCompressorChangedIsCaught) {
    bool changed = false;
    const DocumentCheck check = write(soundText(), [&changed](const QByteArray &bytes) {
        QByteArray altered = bytes;
        const int at = altered.indexOf("Table");
        if (!changed && at >= 0) {
            altered[at] = 'S';
            changed = true;
        }
        return altered;
    });
    ASSERT_TRUE(changed);
    QByteArray compressedText = soundText();
    compressedText.replace("Table", "Sable");
    // The lengths are the same; the CRC-32s tell the two apart.
    EXPECT_EQ(check.fault, QStringLiteral("the compressed stream's text (%1) differs from the "
                                          "text written (%2)")
                               .arg(lengthAndCrc(compressedText), lengthAndCrc(soundText())));
}

TEST_F(WrittenDocumentTest, ACompressedStreamCutShortIsCaught) {
    // The last write, the end of the stream with its CRC and length, is lost.
    const DocumentCheck check = write(soundText(), unchanged, [](const QByteArray &bytes) {
        return bytes.size() == 8 ? QByteArray() : bytes;
    });
    EXPECT_TRUE(check.fault.startsWith(QStringLiteral("the compressed stream ends early")))
        << check.fault.toStdString();
}

TEST_F(WrittenDocumentTest, AStoredFileThatDiffersFromWhatWasWrittenIsCaught) {
    const QString storedPath = path;
    QByteArray written;
    QByteArray stored;
    const DocumentCheck check = write(soundText(), unchanged, unchanged, [&] {
        QFile file(storedPath);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        written = file.readAll();
        stored = written;
        stored[20] = char(stored[20] ^ 0x40);
        file.seek(0);
        file.write(stored);
    });
    ASSERT_EQ(stored.size(), written.size());
    EXPECT_EQ(check.fault,
              QStringLiteral("the file written (%1) differs from the compressed bytes (%2)")
                  .arg(lengthAndCrc(stored), lengthAndCrc(written)));
}

// The same, read through a device already open on the file, as the tool reads
// the new file through the descriptor it wrote, from its start.
TEST_F(WrittenDocumentTest, TheStoredFileIsReadFromItsStartThroughTheDeviceGiven) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    WrittenDocument written;
    {
        const std::unique_ptr<QIODevice> top(
            written.textSide(new ParallelGzipDevice(written.compressedSide(&file), 2, 64)));
        ASSERT_TRUE(top->open(QIODevice::WriteOnly));
        ASSERT_EQ(top->write(soundText()), qint64(soundText().size()));
    }
    file.flush();
    const DocumentCheck check = written.finish(file);
    EXPECT_EQ(check.fault, QString());
    EXPECT_EQ(check.compressedBytes, QFileInfo(path).size());
    EXPECT_EQ(gunzipFile(path), soundText());
}

TEST_F(WrittenDocumentTest, AStoredFileThatIsGoneIsCaught) {
    const QString storedPath = path;
    const DocumentCheck check =
        write(soundText(), unchanged, unchanged, [storedPath] { QFile::remove(storedPath); });
    EXPECT_EQ(check.fault, QStringLiteral("can't be read: No such file or directory"));
}

// Nothing was written: the export failed before its device was made.
TEST(WrittenDocument, ItCanBeDestroyedUnused) {
    WrittenDocument written;
}

} // namespace
