/*
 * Builds facets from index lists and copies them byte for byte, noting the calling thread at each
 * copy so that copies off the main thread are counted.
 */
#include "meshdata.h"
#include "hostfaults.h"

#include <cstring>

DzFacet::DzFacet(const DzFacet &other) {
    hostFaults().noteThread();
    std::memcpy(static_cast<void *>(this), &other, sizeof other);
}

DzFacet makeFacet(std::initializer_list<int> vertices, std::initializer_list<int> uvs,
                  unsigned short materialGroup) {
    DzFacet facet;
    facet.m_materialGroup = materialGroup;
    int i = 0;
    // Indices past the fourth are dropped.
    for (int index : vertices)
        if (i < 4)
            facet.m_vertIdx[i++] = index;
    i = 0;
    for (int index : uvs)
        if (i < 4)
            facet.m_uvIdx[i++] = index;
    return facet;
}
