#pragma once
// What the host's meshes can hold, for the readers that refuse what they can't.

#include "format/documentformat.h"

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
