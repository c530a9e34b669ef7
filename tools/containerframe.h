#pragma once
// One open container of the document, as the checker follows it: the role
// it plays, and what its rules count and remember while it is open.

#include "checkerkeys.h"

#include <QtGlobal>

namespace documentchecking {

// What a container in the text is to the checker.
enum class Role {
    Root,          // the top-level object
    Figures,       // the entries
    Entry,         // one entry
    Numbers,       // a list of a fixed number of numbers
    NumberLists,   // vertices or UVs: lists of numbers
    Strings,       // material groups
    Faces,         // a faces list
    Face,          // one facet's seven members
    VertexIndices, // a facet's four vertex indices
    UVIndices,     // a facet's four UV indices
    Zeros,         // a facet's reserved four zeros
    Bones,         // a figure's bones
    Bone,          // one bone
    Node,          // a strand-hair node's wrapper
    Properties,    // its settings
    Ignored,       // contents that nothing checks
};
const int roleCount = int(Role::Ignored) + 1;

// One open container, with the step it adds to a key path.
struct Frame {
    Role role = Role::Ignored;
    bool isObject = false;
    quint64 count = 0;     // members so far; for an array, the index of the next one
    MemberKey key = NoKey; // an object's current member
    KeySet seen = 0;       // an object's members so far
    unsigned expected = 0; // Numbers and Zeros: how many there must be
    bool hd = false;       // lists of an entry's high-resolution blocks
    quint64 nested = 0;    // Ignored: containers open inside it
};

} // namespace documentchecking
