# Every third-party dependency as an imported target, each looked up once.

# Real numbers take their digits from double-conversion (Debian:
# libdouble-conversion-dev), the library Qt formats them with.
find_package(double-conversion REQUIRED)

# RapidJSON's package gives variables only; one header-only target wraps them.
find_package(RapidJSON REQUIRED)
add_library(quorbel::rapidjson INTERFACE IMPORTED)
set_target_properties(quorbel::rapidjson PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${RAPIDJSON_INCLUDE_DIRS}")

# Debian's OpenSubdiv CMake package names static libraries it doesn't ship, so
# the library is found directly (Debian: libosd-dev).
find_path(OPENSUBDIV_INCLUDE_DIR opensubdiv/far/topologyRefiner.h)
find_library(OPENSUBDIV_CPU_LIBRARY NAMES osdCPU)
if(NOT OPENSUBDIV_INCLUDE_DIR OR NOT OPENSUBDIV_CPU_LIBRARY)
  message(FATAL_ERROR "OpenSubdiv not found (Debian: libosd-dev)")
endif()
add_library(quorbel::opensubdiv UNKNOWN IMPORTED)
set_target_properties(quorbel::opensubdiv PROPERTIES
  IMPORTED_LOCATION "${OPENSUBDIV_CPU_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${OPENSUBDIV_INCLUDE_DIR}")
