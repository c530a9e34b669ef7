// Blocks written in pieces of a bounded size: the pieces joined are exactly
// the bytes of the block composed whole, and no write is larger than a piece.
#include "writer/documenttext.h"
#include "writer/meshblocks.h"
#include "writer/piecepipeline.h"

#include "support/bytestring.h"
#include "support/fulldisk.h"
#include "support/recordingdevice.h"

#include "dzgeometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Large enough that every list block needs several pieces of the default
// size: about 4.5 MB of vertices, 4 MB of UVs and 4.5 MB of faces.
MeshData largeMesh() {
    std::mt19937 random(17);
    std::uniform_real_distribution<float> coordinate(-250.0f, 250.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> index(0, 2147483647);
    MeshData mesh;
    for (int i = 0; i < 100000; ++i)
        mesh.vertices.push_back({coordinate(random), coordinate(random), coordinate(random)});
    mesh.hasUVMap = true;
    mesh.uvLabel = QStringLiteral("Default \"UVs\"");
    for (int i = 0; i < 120000; ++i)
        mesh.uvs.push_back({unit(random), unit(random)});
    for (int i = 0; i < 70000; ++i) {
        const unsigned short group = (unsigned short)(i % 300);
        if (i % 5 == 0)
            mesh.facets.push_back(makeFacet({index(random), index(random), index(random)},
                                            {index(random), index(random), index(random)}, group));
        else
            mesh.facets.push_back(
                makeFacet({index(random), index(random), index(random), index(random)},
                          {index(random), index(random), index(random), index(random)}, group));
    }
    // Names longer than the smaller pieces, with characters that are escaped.
    for (int i = 0; i < 300; ++i)
        mesh.materialGroups << QStringLiteral("Group \"%1\" \\ ").arg(i) +
                                   QString(3000, QChar(0x3b1));
    return mesh;
}

using BlockWriter = void (*)(QIODevice *, const DzFacetMesh *, const MeshBlockKeys &,
                             ExportProgress *, std::size_t);
// Called with the default piece size.
using DefaultBlockWriter = void (*)(QIODevice *, const DzFacetMesh *, const MeshBlockKeys &);

struct BlockKind {
    const char *name;
    BlockWriter writeInPieces;
    DefaultBlockWriter write;
};

const BlockKind blockKinds[] = {
    {"vertices", writeVerticesBlock,
     [](QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys) {
         writeVerticesBlock(device, mesh, keys);
     }},
    {"uvs", writeUVBlock,
     [](QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys) {
         writeUVBlock(device, mesh, keys);
     }},
    {"faces", writeFacesBlock,
     [](QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys) {
         writeFacesBlock(device, mesh, keys);
     }},
    {"material groups", writeMaterialGroupsBlock,
     [](QIODevice *device, const DzFacetMesh *mesh, const MeshBlockKeys &keys) {
         writeMaterialGroupsBlock(device, mesh, keys);
     }},
};

const std::size_t wholeBlock = std::numeric_limits<std::size_t>::max();

QByteArray joined(const QList<QByteArray> &writes) {
    QByteArray bytes;
    for (const QByteArray &write : writes)
        bytes += write;
    return bytes;
}

// Every piece but the last is exactly pieceSize; the last is not empty.
void expectPieces(const QList<QByteArray> &writes, std::size_t pieceSize, const QByteArray &whole) {
    ASSERT_FALSE(writes.isEmpty());
    const std::size_t expectedCount = (std::size_t(whole.size()) + pieceSize - 1) / pieceSize;
    EXPECT_EQ(std::size_t(writes.size()), expectedCount);
    for (int i = 0; i < writes.size(); ++i) {
        if (i + 1 < writes.size())
            ASSERT_EQ(std::size_t(writes[i].size()), pieceSize) << "write " << i;
        else
            ASSERT_GT(writes[i].size(), 0);
        ASSERT_LE(std::size_t(writes[i].size()), pieceSize) << "write " << i;
    }
}

TEST(DocumentPieces, EachLargeMeshBlockIsItsWholeBytesInBoundedPieces) {
    const DzFacetMesh mesh(largeMesh());
    for (const BlockKind &kind : blockKinds)
        for (const MeshBlockKeys *keys :
             {&documentformat::highResolutionBlocks, &documentformat::baseResolutionBlocks}) {
            SCOPED_TRACE(testing::Message() << kind.name << ", keys \"" << keys->vertices << "\"");
            RecordingDevice whole;
            kind.writeInPieces(&whole, &mesh, *keys, nullptr, wholeBlock);
            ASSERT_EQ(whole.writes().size(), 1) << "a huge piece size keeps the block whole";
            const QByteArray wholeBytes = whole.bytes();
            ASSERT_GT(std::size_t(wholeBytes.size()), 3 * documentPieceSize)
                << "the mesh needs several pieces";

            RecordingDevice byDefault;
            kind.write(&byDefault, &mesh, *keys);
            EXPECT_TRUE(joined(byDefault.writes()) == wholeBytes);
            expectPieces(byDefault.writes(), documentPieceSize, wholeBytes);

            // Boundaries inside numbers, escapes and every other element.
            // (Pieces of a few bytes are in the test of every kind of item.)
            for (std::size_t pieceSize : {std::size_t(4093), std::size_t(65539)}) {
                SCOPED_TRACE(testing::Message() << "pieces of " << pieceSize);
                RecordingDevice pieces;
                kind.writeInPieces(&pieces, &mesh, *keys, nullptr, pieceSize);
                EXPECT_TRUE(joined(pieces.writes()) == wholeBytes);
                expectPieces(pieces.writes(), pieceSize, wholeBytes);
            }
        }
}

// A block that ends exactly at a piece boundary writes no empty last piece.
TEST(DocumentPieces, ABlockEndingAtAPieceBoundaryHasNoEmptyPiece) {
    const DzFacetMesh mesh(largeMesh());
    RecordingDevice whole;
    writeFacesBlock(&whole, &mesh, documentformat::highResolutionBlocks, nullptr, wholeBlock);
    const std::size_t size = std::size_t(whole.bytes().size());
    // The block whole as one piece, and the largest piece size that divides it
    // into several.
    std::size_t divisor = 2;
    while (size % divisor != 0)
        ++divisor;
    for (std::size_t pieceSize : {size, size / divisor}) {
        RecordingDevice pieces;
        writeFacesBlock(&pieces, &mesh, documentformat::highResolutionBlocks, nullptr, pieceSize);
        EXPECT_TRUE(joined(pieces.writes()) == whole.bytes());
        expectPieces(pieces.writes(), pieceSize, whole.bytes());
    }
}

// The pieces of a short text, written out by hand.
TEST(DocumentPieces, AreCutAtExactlyThePieceSize) {
    RecordingDevice device;
    {
        DocumentText text(&device, 4);
        text << "[" << 12345 << ", " << 1.5f << "]";
        EXPECT_EQ(device.writes().size(), 3) << "three full pieces so far";
        text << "\n";
        EXPECT_EQ(text.text().toStdString(), "\n") << "the rest waits for the flush";
        text.flush();
    }
    std::vector<std::string> writes;
    for (const QByteArray &write : device.writes())
        writes.push_back(byteString(write));
    EXPECT_EQ(writes, (std::vector<std::string>{"[123", "45, ", "1.5]", "\n"}));
}

// Every kind of item, composed whole the way a block always was and in
// pieces: the same bytes, whatever falls on a boundary.
TEST(DocumentPieces, EveryKindOfItemGivesTheSameBytesWholeAndInPieces) {
    const QString longName = QStringLiteral("Long \"name\" ") + QString(5000, QChar(0x4e2d));
    const auto compose = [&longName](DocumentText &text) {
        for (int i = 0; i < 2000; ++i)
            text << "        [" << (i - 1000) * 104729 << ", " << float(i) / 7.0f << ", "
                 << double(i) * 1e-7 << ", " << (i % 3 ? 1e300 : -2.5e-300) << ", \""
                 << hostText(i % 500 ? QStringLiteral("a\tb") : longName) << "\", "
                 << QStringLiteral("fixed") << "],\n";
    };
    RecordingDevice wholeDevice;
    DocumentText whole;
    compose(whole);
    whole.writeTo(&wholeDevice);
    ASSERT_EQ(wholeDevice.writes().size(), 1);
    for (std::size_t pieceSize :
         {std::size_t(1), std::size_t(3), std::size_t(31), std::size_t(1000), std::size_t(20011)}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << pieceSize);
        RecordingDevice pieces;
        DocumentText text(&pieces, pieceSize);
        compose(text);
        text.flush();
        EXPECT_TRUE(pieces.bytes() == wholeDevice.bytes());
        expectPieces(pieces.writes(), pieceSize, wholeDevice.bytes());
    }
}

// Composed ahead on any number of worker threads, each block reaches the
// device in exactly the writes it does composed in line.
class ComposingThreads : public ::testing::Test {
protected:
    void TearDown() override { setComposingThreads(-1); }
};

TEST_F(ComposingThreads, GiveTheSameWritesForEveryNumberOfThreads) {
    const DzFacetMesh mesh(largeMesh());
    for (const BlockKind &kind : blockKinds)
        for (std::size_t pieceSize : {documentPieceSize, std::size_t(4093)}) {
            SCOPED_TRACE(testing::Message() << kind.name << ", pieces of " << pieceSize);
            setComposingThreads(0);
            RecordingDevice inLine;
            kind.writeInPieces(&inLine, &mesh, documentformat::highResolutionBlocks, nullptr,
                               pieceSize);
            for (int threads : {1, 2, 3, 7}) {
                SCOPED_TRACE(testing::Message() << threads << " threads");
                setComposingThreads(threads);
                RecordingDevice ahead;
                kind.writeInPieces(&ahead, &mesh, documentformat::highResolutionBlocks, nullptr,
                                   pieceSize);
                EXPECT_TRUE(ahead.writes() == inLine.writes());
            }
        }
}

// A block smaller than one composed piece: one write, as in line.
TEST_F(ComposingThreads, ABlockSmallerThanOnePieceIsOneWrite) {
    MeshData small;
    small.vertices = {{1, 2, 3}, {0.5f, -0.25f, 1e-6f}};
    const DzFacetMesh mesh(small);
    setComposingThreads(3);
    RecordingDevice device;
    writeVerticesBlock(&device, &mesh, documentformat::highResolutionBlocks);
    ASSERT_EQ(device.writes().size(), 1);
    EXPECT_EQ(device.text().toStdString(), "        \"num hd verts\": 2,\n"
                                           "        \"hd vertices\": [\n"
                                           "            [1, 2, 3],\n"
                                           "            [0.5, -0.25, 1e-06]\n");
}

// The device fails in the middle of a block: the write it refuses is the
// block's last, composed ahead or not.
TEST_F(ComposingThreads, ADeviceFailingMidBlockStopsTheBlock) {
    const DzFacetMesh mesh(largeMesh());
    const std::size_t pieceSize = 65539;
    for (int threads : {0, 1, 3}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        setComposingThreads(threads);
        FullDisk disk(qint64(3 * pieceSize + 100));
        ASSERT_TRUE(disk.open(QIODevice::WriteOnly));
        writeFacesBlock(&disk, &mesh, documentformat::highResolutionBlocks, nullptr, pieceSize);
        EXPECT_EQ(disk.refusedWrites, 1);
    }
}

} // namespace
