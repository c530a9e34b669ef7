#pragma once
// The command line end to end, measured by running quorbel-export as a child
// process: on a quad grid with UVs at high resolution (load, subdivide,
// export, summary) with one job, with 2, 4 and 8 and with all cores, and
// --check of what it wrote, against zlib alone on the same text; on the grid
// one level deeper; and on scenes of many tiny nodes.

#include <QList>

struct CommandLineOptions {
    int runs = 5;
    int gridSize = 256;
    int gridLevel = 2;
    bool deeperLevel = true;
    QList<int> tinyNodes{25000, 100000};
};

// Prints the rows; 0 when every run exited as it should.
int runCommandLineRows(const CommandLineOptions &options);
