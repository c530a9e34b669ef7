#pragma once
// What the host's meshes can hold, for the readers that refuse what they can't.

#include "format/documentformat.h"

#include <QString>

// The material-group limit is the document's: a facet keeps its group in 16 bits.
using documentformat::maximumMaterialGroups;
using documentformat::tooManyMaterialGroups;

// Why a finite number can't be a single-precision value the host keeps:
// "1e+300 is beyond the range of a single-precision number".
QString floatRangeProblem(double number);
