#pragma once
// What the checker remembers of the entry being read: its counts, the
// lengths of its lists and the indices still to be compared with a count
// that comes later; and the entry read last, held until it is known whether
// it was the trailing dummy entry.

#include "checkerkeys.h"
#include "documentchecker.h"

#include <QString>

namespace documentchecking {

// A list of indices to compare with a count that comes later in the entry:
// the smallest and the largest index, each where it was seen first.
struct LaterIndices {
    struct Seen {
        long long value = 0;
        quint64 face = 0;
        int member = 0;
        int corner = -1; // -1: the facet's member itself (the material group)
        bool any = false;

        bool before(const Seen &other) const {
            if (face != other.face)
                return face < other.face;
            if (member != other.member)
                return member < other.member;
            return corner < other.corner;
        }
    };
    Seen smallest;
    Seen largest;

    void add(long long value, quint64 face, int member, int corner) {
        const Seen seen{value, face, member, corner, true};
        if (!smallest.any || value < smallest.value)
            smallest = seen;
        if (!largest.any || value > largest.value)
            largest = seen;
    }
    // The first index that is out of [0, count) as far as can be known.
    const Seen *outOfRange(long long count) const {
        const Seen *low = smallest.any && smallest.value < 0 ? &smallest : nullptr;
        const Seen *high = largest.any && largest.value >= count ? &largest : nullptr;
        if (low && high)
            return high->before(*low) ? high : low;
        return low ? low : high;
    }
};

// What the checks remember of the entry being read.
struct EntryState {
    quint64 index = 0;
    CheckedEntry checked;
    KeySet seen = 0;
    QString fault; // the entry's first fault, once found
    // The trailing dummy entry's check of the same object.
    QString dummyKeyFault;
    bool nameIsDummy = false;
    bool countIsZero = false;
    // Counts given by keys, and list lengths, as they come.
    long long hdCount = -1;
    long long baseCount = -1;
    long long hdListed = -1;
    long long baseListed = -1;
    long long hdUVsListed = -1;
    long long hdGroupsListed = -1;
    long long baseGroupsListed = -1;
    long long hdFacets = 0;
    long long baseFacets = 0;
    // Indices seen before the count they must be within.
    LaterIndices hdVertexIndices;
    LaterIndices hdUVIndices;
    LaterIndices hdGroups;
    LaterIndices baseVertexIndices;
    LaterIndices baseGroups;
    long long bones = 0;
};

// The entry read last, until the next entry or the end of the list says
// whether it is an entry or the trailing dummy entry.
struct HeldEntry {
    bool held = false;
    CheckedEntry checked;
    QString fault;      // its fault as an entry
    QString dummyFault; // its fault as the trailing dummy entry
};

} // namespace documentchecking
