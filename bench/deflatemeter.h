#pragma once
// Measures zlib's deflate as the export calls it: the program defines deflate
// itself, the host library's gzip device calls that definition, and it passes
// every call on to zlib's own while it counts.

#include <cstdint>

struct DeflateMeter {
    double cpuSeconds = 0;         // thread CPU time spent inside deflate
    std::int64_t inputBytes = 0;   // bytes handed to deflate
    std::int64_t largestInput = 0; // the largest single input, that is the largest write
    std::int64_t calls = 0;
};

// Counting starts with a reset and stops with take(); calls outside are passed
// on without being counted.
void resetDeflateMeter();
DeflateMeter takeDeflateMeter();
