#pragma once
// Checks a ".dbz" document: gzip, then JSON-shaped Latin-1 text (NaN and
// Infinity accepted as numbers), with the header, the entries with their
// blocks and the trailing dummy entry.
//
// It checks every entry's keys, that every count matches its list, that face
// vertex and UV indices and material-group indices are within range, and that
// every bone has its ten members. It names the first fault, which says where
// it is (line and column of the text, or a path such as
// figures[2]."hd faces"[7][0][3]) and what is wrong.
//
// It reads the document as a stream, in memory that doesn't grow with the
// document (the entries' lines aside), so documents of any size are checked;
// a string (a name, a key) is kept to its first 1024 bytes of text, with its
// length, however long it is.

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;

// One entry of the "figures" array, as the checker read it.
struct CheckedEntry {
    enum class Kind { Figure, StrandHair, Object };

    QString name; // its first 1024 bytes of text at most
    // The name's length as written, in characters, where it was longer and
    // name holds its start only; -1 for a whole name.
    qint64 nameCutFrom = -1;
    Kind kind = Kind::Object;
    bool highResolution = false; // the "lod" and "hd" blocks are there
    int lodLevel = 0;
    int subdLevel = 0;
    int hdVertices = 0;
    int hdFacets = 0;
    int hdUVs = 0;
    bool hasBase = false;     // the base blocks are there
    bool baseMissing = false; // the dummy tail stands in for them
    int baseVertices = 0;
    int baseFacets = 0; // written for strand hair only
    int bones = 0;      // figures only
    int properties = 0; // strand hair only
};

struct DocumentCheck {
    // Empty for a sound document, else the first fault.
    QString fault;
    // The entries before the trailing dummy entry, as far as they were checked.
    QList<CheckedEntry> entries;
    qint64 compressedBytes = 0;
    qint64 textBytes = 0;

    bool isSound() const { return fault.isEmpty(); }
};

// Checks the document text, as it was before compression.
DocumentCheck checkDocumentText(const QByteArray &text);
// Checks a gzip-compressed document.
DocumentCheck checkDocumentBytes(const QByteArray &compressed);
// Checks the document in a ".dbz" file.
DocumentCheck checkDocumentFile(const QString &path);
// Checks a gzip-compressed document read from a device to its end.
DocumentCheck checkDocumentDevice(QIODevice &compressed);

// Checks the document text read from a device until its end, as it comes
// (the device may block until more is written); textBytes counts it.
DocumentCheck checkDocumentStream(QIODevice &text);

// A gzip stream inflated without parsing: its first fault (with the
// checker's messages), its sizes and the CRC-32 of its text.
struct InflatedDocument {
    QString fault;
    qint64 compressedBytes = 0;
    qint64 textBytes = 0;
    quint32 textCrc = 0;

    bool isSound() const { return fault.isEmpty(); }
};
InflatedDocument inflateDocument(QIODevice &compressed);

// One line for an entry: its name, kind, resolution, vertices and facets at
// each resolution, bones and properties.
QString describeEntry(const CheckedEntry &entry);
