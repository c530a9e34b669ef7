#pragma once
// The host's 72-byte facet record.

#include <cstddef>

struct DzFacet {
    DzFacet() = default;
    // The host's copy of a facet record: the plug-in copies facets with it,
    // on the main thread only (a copy made on another thread is counted with
    // HostFaults::callsOffMainThread).
    DzFacet(const DzFacet &other);
    DzFacet &operator=(const DzFacet &other) = default;

    unsigned short m_materialGroup = 0;  // bytes 0-1: index of the facet's material group
    unsigned short m_reservedFlags = 0;  // bytes 2-3
    int m_vertIdx[4] = {-1, -1, -1, -1}; // bytes 4-19: -1 in the fourth for a triangle
    int m_uvIdx[4] = {-1, -1, -1, -1};   // bytes 20-35: -1 where the facet has no UVs
    int m_reserved[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}; // bytes 36-71
};

static_assert(sizeof(DzFacet) == 72, "a facet record is 72 bytes");
static_assert(offsetof(DzFacet, m_materialGroup) == 0, "material group at bytes 0-1");
static_assert(offsetof(DzFacet, m_vertIdx) == 4, "vertex indices at bytes 4-19");
static_assert(offsetof(DzFacet, m_uvIdx) == 20, "UV indices at bytes 20-35");
