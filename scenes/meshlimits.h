#pragma once
// What the host's meshes can hold, for the readers that refuse what they can't.

#include <QString>

// A facet keeps its material group in 16 bits, so a mesh names at most this many.
const int maximumMaterialGroups = 0x10000;

// "70000 material groups are more than a facet can refer to (65536)".
QString tooManyMaterialGroups(int count);

// Why a finite number can't be a single-precision value the host keeps:
// "1e+300 is beyond the range of a single-precision number".
QString floatRangeProblem(double number);
