#pragma once
// What the host's meshes can hold, for the readers that refuse what they can't.

#include "format/documentformat.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The material-group limit is the document's: a facet keeps its group in 16 bits.
using documentformat::maximumMaterialGroups;
using documentformat::tooManyMaterialGroups;

// Why a finite number can't be a single-precision value the host keeps:
// "1e+300 is beyond the range of a single-precision number".
QString floatRangeProblem(double number);

// The readers read a file whole into one buffer, which holds less than 2 GiB:
// the largest file they read.
const qint64 largestReadFile = (qint64(1) << 31) - (qint64(1) << 20);

// Why a file of size bytes is not read ("the file is too large: 3000000000
// bytes; at most 2146435072 bytes are read"), or an empty text when it is.
QString fileSizeProblem(qint64 size);

class QFile;

// Reads an open file to its end, at most largestReadFile bytes: a device or
// a pipe says no size, so the limit holds for what is read ("the file is too
// large: more than 2146435072 bytes; at most 2146435072 bytes are read").
// The reading ends at the first piece that holds a NUL byte: the readers
// refuse the text at that byte or before it, so what follows can't change
// what they say, and /dev/zero costs no more than a piece. problem is empty
// when the file was read. A smaller limit may be given.
QByteArray readWholeFile(QFile &file, QString *problem, qint64 limit = largestReadFile);
