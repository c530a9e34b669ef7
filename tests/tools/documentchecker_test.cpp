// The document checker: a sound document with every kind of entry is
// accepted and listed; a damaged one is refused with its first fault.
#include "documentchecker.h"

#include "support/documents.h"
#include "support/gzip.h"

#include <QFile>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The file of a damaged-document test (tests/documents/).
QByteArray documentFile(const char *name) {
    QFile file(QStringLiteral(QUORBEL_TEST_DOCUMENTS_DIR "/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("can't read " + file.fileName().toStdString());
    return file.readAll();
}

// A document with every kind of entry: a figure at high resolution with one
// bone, a strand-hair node, a plain object whose base geometry went missing,
// and a figure without an object; the add-on's tests import it too.
const QByteArray &soundDocument() {
    static const QByteArray text = documentFile("sound.dbz.txt");
    return text;
}

TEST(DocumentCheckerTest, ASoundDocumentIsAcceptedAndListed) {
    const DocumentCheck check = checkDocumentText(soundDocument());
    EXPECT_EQ(check.fault, QString());
    EXPECT_TRUE(check.isSound());
    EXPECT_EQ(check.textBytes, qint64(soundDocument().size()));
    QStringList lines;
    for (const CheckedEntry &entry : check.entries)
        lines << describeEntry(entry);
    EXPECT_EQ(lines,
              QStringList({
                  "\"Fig\": figure; high resolution (lod 1, subd level 2); hd 4 vertices, 2 "
                  "facets, 3 UVs; base 3 vertices; 1 bones",
                  "\"Hair\": strand hair; base resolution; base 3 vertices, 1 facets; 1 "
                  "properties",
                  QStringLiteral("\"Caf\u00e9\": object; base resolution; base geometry missing"),
                  "\"Armature\": figure; no geometry; 0 bones",
              }));
}

TEST(DocumentCheckerTest, ACompressedDocumentIsUnpackedFirst) {
    const QByteArray compressed = gzip(soundDocument());
    const DocumentCheck check = checkDocumentBytes(compressed);
    EXPECT_EQ(check.fault, QString());
    EXPECT_EQ(check.entries.size(), 4);
    EXPECT_EQ(check.compressedBytes, compressed.size());
    EXPECT_EQ(check.textBytes, qint64(soundDocument().size()));
}

TEST(DocumentCheckerTest, ADocumentWithOnlyTheDummyEntryIsSound) {
    const DocumentCheck check = checkDocumentText(R"({
    "application": "export_highdef_to_blender",
    "version": 0.8,
    "figures": [
    {
        "name": "dummy",
        "num verts": 0
    }
    ]
}
)");
    EXPECT_EQ(check.fault, QString());
    EXPECT_TRUE(check.entries.isEmpty());
}

TEST(DocumentCheckerTest, ACompressedStreamCutShortIsAFault) {
    const QByteArray compressed = gzip(soundDocument());
    EXPECT_EQ(checkDocumentBytes(compressed.left(compressed.size() - 8)).fault,
              QStringLiteral("the compressed stream ends early, after %1 bytes of text")
                  .arg(soundDocument().size()));
}

TEST(DocumentCheckerTest, BytesThatAreNotGzipAreAFault) {
    EXPECT_EQ(checkDocumentBytes(soundDocument()).fault,
              QStringLiteral("not a sound gzip stream: incorrect header check"));
    EXPECT_EQ(checkDocumentBytes(QByteArray()).fault, QStringLiteral("the file is empty"));
}

TEST(DocumentCheckerTest, BytesAfterTheCompressedStreamAreAFault) {
    EXPECT_EQ(checkDocumentBytes(gzip(soundDocument()) + "xyz").fault,
              QStringLiteral("3 bytes follow the end of the compressed stream"));
}

TEST(DocumentCheckerTest, AFileThatCantBeReadIsAFault) {
    QTemporaryDir dir;
    EXPECT_EQ(checkDocumentFile(dir.filePath(QStringLiteral("none.dbz"))).fault,
              QStringLiteral("can't be read: No such file or directory"));
}

TEST(DocumentCheckerTest, TheEntriesBeforeTheFaultAreListed) {
    QByteArray text(soundDocument());
    text.replace("\"Length\": 2.5", "\"Length\": \"2.5\"");
    const DocumentCheck check = checkDocumentText(text);
    EXPECT_FALSE(check.isSound());
    ASSERT_EQ(check.entries.size(), 1);
    EXPECT_EQ(check.entries[0].name, QStringLiteral("Fig"));
}

// A damaged document from the table both the checker's tests and the
// add-on's read (tests/documents/damaged.json): the sound one with pieces of
// text replaced, and what each of them makes of it.
struct DamageRow {
    std::string name;
    std::vector<std::pair<QByteArray, QByteArray>> changes;
    QString checker;
    QString checkerMessage;
    QString importer;
    QString whyTheyDiffer;
};

void PrintTo(const DamageRow &row, std::ostream *out) {
    *out << row.name;
}

std::vector<DamageRow> damageRows() {
    const QJsonDocument table = QJsonDocument::fromJson(documentFile("damaged.json"));
    std::vector<DamageRow> rows;
    for (const QJsonValue &value : table.object().value(QStringLiteral("rows")).toArray()) {
        const QJsonObject object = value.toObject();
        DamageRow row;
        row.name = object.value(QStringLiteral("case")).toString().toStdString();
        for (const QJsonValue &change : object.value(QStringLiteral("changes")).toArray())
            row.changes.emplace_back(
                change.toObject().value(QStringLiteral("from")).toString().toLatin1(),
                change.toObject().value(QStringLiteral("to")).toString().toLatin1());
        row.checker = object.value(QStringLiteral("checker")).toString();
        row.checkerMessage = object.value(QStringLiteral("checker message")).toString();
        row.importer = object.value(QStringLiteral("importer")).toString();
        row.whyTheyDiffer = object.value(QStringLiteral("why they differ")).toString();
        rows.push_back(row);
    }
    return rows;
}

class DocumentDamageTest : public ::testing::TestWithParam<DamageRow> {};

TEST_P(DocumentDamageTest, TheFirstFaultIsFoundAndPlaced) {
    const DamageRow &row = GetParam();
    QByteArray text(soundDocument());
    for (const auto &change : row.changes) {
        const int at = text.indexOf(change.first);
        ASSERT_GE(at, 0) << change.first.constData();
        text.replace(at, change.first.size(), change.second);
    }
    ASSERT_TRUE(row.checker == QLatin1String("sound") || row.checker == QLatin1String("refused"))
        << row.checker.toStdString();
    const QString fault = checkDocumentText(text).fault;
    if (row.checker == QLatin1String("sound"))
        EXPECT_EQ(fault, QString());
    else
        EXPECT_EQ(fault.toStdString(), row.checkerMessage.toStdString());
}

// The checker calls a document sound exactly when the importer imports it,
// or the row says why not.
TEST_P(DocumentDamageTest, TheCheckerAndTheImporterAgree) {
    const DamageRow &row = GetParam();
    ASSERT_TRUE(row.importer == QLatin1String("imported") ||
                row.importer == QLatin1String("refused"))
        << row.importer.toStdString();
    if (row.whyTheyDiffer.isEmpty()) {
        EXPECT_EQ(row.checker == QLatin1String("sound"), row.importer == QLatin1String("imported"));
    }
}

TEST(DocumentDamageTable, HasItsRows) {
    EXPECT_GE(damageRows().size(), 60u);
}

INSTANTIATE_TEST_SUITE_P(Damage, DocumentDamageTest, ::testing::ValuesIn(damageRows()),
                         [](const auto &info) { return info.param.name; });

// The checker reads the text in chunks of 1 MiB: a fault several chunks in,
// on a line with a Latin-1 name, is placed by line and character column, the
// same from the compressed file and from the text.
TEST(DocumentCheckerStreamTest, AFaultManyChunksInIsPlacedByLineAndColumn) {
    QByteArray text(documentHeader);
    for (int line = 0; line < 400000; ++line)
        text += "        \n";
    // Columns: 4 blanks, then {"name": "Caf" to 17, the e-acute 18, then
    // ", " and the @ at 22.
    text += "    {\"name\": \"Caf\xe9\", @\n";
    const QString fault =
        QStringLiteral("line 400005, column 22: Missing a name for object member.");
    EXPECT_EQ(checkDocumentText(text).fault, fault);
    const DocumentCheck fromGzip = checkDocumentBytes(gzip(text));
    EXPECT_EQ(fromGzip.fault, fault);
    EXPECT_EQ(fromGzip.textBytes, qint64(text.size()));
}

// A document of more than 4 GiB of text, made as it is read: the header,
// lines of blanks and a tail.
class HugeDocument : public QIODevice {
public:
    HugeDocument(qint64 blankLines, const QByteArray &tail)
        : m_head(documentHeader), m_tail(tail), m_blankBytes(blankLines * lineLength) {
        for (int i = 0; i < 1024; ++i)
            m_lines += QByteArray(lineLength - 1, ' ') + '\n';
        open(ReadOnly);
    }
    qint64 totalSize() const { return m_head.size() + m_blankBytes + m_tail.size(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override {
        qint64 written = 0;
        while (written < maxSize && m_at < totalSize()) {
            const qint64 blanksEnd = m_head.size() + m_blankBytes;
            if (m_at < m_head.size()) {
                data[written++] = m_head[int(m_at++)];
            } else if (m_at < blanksEnd) {
                // Copied from one block of whole lines, which repeats.
                const qint64 inBlanks = m_at - m_head.size();
                const qint64 inBlock = inBlanks % m_lines.size();
                const qint64 run = std::min(
                    {maxSize - written, blanksEnd - m_at, qint64(m_lines.size()) - inBlock});
                memcpy(data + written, m_lines.constData() + inBlock, size_t(run));
                written += run;
                m_at += run;
            } else {
                data[written++] = m_tail[int(m_at++ - blanksEnd)];
            }
        }
        return written;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    static const qint64 lineLength = 64;
    QByteArray m_head;
    QByteArray m_tail;
    QByteArray m_lines;
    qint64 m_blankBytes;
    qint64 m_at = 0;
};

// One document, read to its end: its fault is placed and its text counted.
TEST(DocumentCheckerStreamTest, MoreThanFourGigabytesOfTextAreCountedAndPlaced) {
    const qint64 blankLines = (qint64(1) << 32) / 64 + 1000; // just over 4 GiB
    // The header's four lines, the blank ones, then a brace where an entry
    // or the end of the list must come.
    HugeDocument document(blankLines, "  }\n");
    const DocumentCheck check = checkDocumentStream(document);
    EXPECT_EQ(check.fault,
              QStringLiteral("line %1, column 3: Invalid value.").arg(4 + blankLines + 1));
    EXPECT_EQ(check.textBytes, document.totalSize());
    EXPECT_GT(check.textBytes, qint64(1) << 32);
}

// The Hair entry's one material group repeated: "Hair", "g1", "g2", ...
QByteArray withHairGroups(int count, int faceGroup) {
    QByteArray names = "\"Hair\"";
    for (int i = 1; i < count; ++i)
        names += ", \"g" + QByteArray::number(i) + '"';
    QByteArray text(soundDocument());
    const QByteArray groups = "\"material groups\": [\n            \"Hair\"\n        ]";
    const int hairGroups = text.indexOf(groups, text.indexOf("\"name\": \"Hair\""));
    text.replace(hairGroups, groups.size(), "\"material groups\": [" + names + "]");
    text.replace("[[0,1,2,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0],0,0,0]\n        ],\n        "
                 "\"material groups\": [\"Hair\"",
                 "[[0,1,2,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0]," + QByteArray::number(faceGroup) +
                     ",0,0]\n        ],\n        \"material groups\": [\"Hair\"");
    return text;
}

// A facet keeps its group in 16 bits: 65,536 names are what it can refer to.
TEST(DocumentCheckerTest, AnEntryNamesAtMost65536MaterialGroups) {
    const DocumentCheck fits = checkDocumentText(withHairGroups(65536, 65535));
    EXPECT_EQ(fits.fault, QString());
    EXPECT_EQ(checkDocumentText(withHairGroups(65536, 65536)).fault,
              QStringLiteral("figures[1].faces[0][4]: material group 65536 is out of range; the "
                             "entry has 65536 material groups"));
    // One name more, and a facet's group that wrapped to 0 would look sound.
    EXPECT_EQ(checkDocumentText(withHairGroups(65537, 0)).fault,
              QStringLiteral("figures[1].\"material groups\": 65537 material groups are more "
                             "than a facet can refer to (65536)"));
}

TEST(DocumentCheckerTest, DeepNestingIsAFaultWithoutExhaustingTheStack) {
    const QByteArray deep(200000, '[');
    const QString tooDeep = QStringLiteral(
        "line 1, column 65: nesting is too deep: more than 64 levels of arrays and objects");
    EXPECT_EQ(checkDocumentText(deep).fault, tooDeep);
    EXPECT_EQ(checkDocumentBytes(gzip(deep)).fault, tooDeep);
}

// Names are listed as the document holds them: in quotes, escaped, so that
// no name can split, cut or fake a line of the listing.
TEST(DocumentCheckerTest, NamesAreListedJsonEscaped) {
    struct Case {
        const char *written;
        const char *listed;
    };
    const Case cases[] = {
        {R"(Say \"hi\")", R"("Say \"hi\"")"},
        {R"(two\nlines)", R"("two\nlines")"},
        {R"(cut\u0000here)", R"("cut\u0000here")"},
        {R"(back\\slash\ttab)", R"("back\\slash\ttab")"},
        {"Caf\xe9", "\"Caf\xc3\xa9\""},
        {R"(bell\u0007)", R"("bell\u0007")"},
    };
    for (const Case &c : cases) {
        QByteArray text(soundDocument());
        text.replace("\"name\": \"Armature\"", QByteArray("\"name\": \"") + c.written + '"');
        const DocumentCheck check = checkDocumentText(text);
        ASSERT_EQ(check.fault, QString()) << c.written;
        ASSERT_EQ(check.entries.size(), 4);
        EXPECT_EQ(describeEntry(check.entries[3]).toStdString(),
                  std::string(c.listed) + ": figure; no geometry; 0 bones")
            << c.written;
    }
}

} // namespace
