# The target qt48-check: the module as the host builds it, against Qt 4.8.7.
#
# From Qt 4.8.7's own archives in QUORBEL_QT48_DIR, unpacked and built into
# qt48/ of the build folder once (later runs reuse them): the public include
# tree and Qt 4.8.7's moc. The check then, with the host's compiler for Linux
# and with MinGW-w64's g++ for Windows (the Windows-only sources in place of
# the POSIX ones):
#   - runs Qt 4.8.7's moc on every header of the module and compiles its
#     output (moc writes nothing for a header without Q_OBJECT);
#   - compiles every source of the module with -fsyntax-only against the
#     Qt 4.8.7 headers alone (no Qt 5 folder on the include path) and the
#     stand-in SDK's headers;
#   - compiles every public header of the stand-in SDK on its own.
# The Qt 4.8 headers come through -isystem; warnings are on and errors in the
# project's own files. The module's sources are those of the targets the module
# links (the stand-in SDK aside), so a new source or folder is checked without
# being named here.

get_filename_component(qt48_default_dir ${PROJECT_SOURCE_DIR}/../shared/qt48 ABSOLUTE)
set(QUORBEL_QT48_DIR ${qt48_default_dir} CACHE PATH
    "Folder of qt-4.8.7-include.tar.xz and qt-4.8.7-moc-src.tar.xz, for the target qt48-check")
set(qt48_include_archive ${QUORBEL_QT48_DIR}/qt-4.8.7-include.tar.xz)
set(qt48_moc_archive ${QUORBEL_QT48_DIR}/qt-4.8.7-moc-src.tar.xz)

# Where the check can't run, the target still exists: built, it says why and
# what to do, and fails, so a build that asks for the check (as CI does) stops
# with that reason rather than with a missing target.
function(qt48_check_unavailable reason)
  message(STATUS "Qt 4.8 check: off. ${reason}")
  add_custom_target(qt48-check
    COMMAND ${CMAKE_COMMAND} -E echo "The Qt 4.8 check can't run here. ${reason}"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endfunction()

set(qt48_missing "")
foreach(archive ${qt48_include_archive} ${qt48_moc_archive})
  if(NOT EXISTS ${archive})
    list(APPEND qt48_missing ${archive})
  endif()
endforeach()
if(qt48_missing)
  list(JOIN qt48_missing " and " qt48_missing_text)
  qt48_check_unavailable(
    "Missing: ${qt48_missing_text}. These archives of Qt 4.8.7 (the public include tree, \
and the sources of its moc), made from tag v4.8.7 of Qt's own Qt 4 repository, are not part \
of the project: they are looked for in QUORBEL_QT48_DIR, by default ../shared/qt48 beside \
the project folder. Put them there, or configure with -DQUORBEL_QT48_DIR=FOLDER where they \
are. \
See docs/building-for-the-host.md.")
  return()
endif()
if(WIN32 OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  qt48_check_unavailable("It runs on Linux with g++ or clang; this build uses \
${CMAKE_CXX_COMPILER_ID} on ${CMAKE_SYSTEM_NAME}.")
  return()
endif()
find_program(QUORBEL_MINGW_CXX x86_64-w64-mingw32-g++)
if(NOT QUORBEL_MINGW_CXX)
  qt48_check_unavailable("Missing: MinGW-w64's g++ (x86_64-w64-mingw32-g++), for the \
Windows half of the check. It comes with the Debian package g++-mingw-w64-x86-64 (in \
debian-packages.txt).")
  return()
endif()
message(STATUS "Qt 4.8 check: on (target qt48-check), archives in ${QUORBEL_QT48_DIR}")

set(qt48_dir ${CMAKE_BINARY_DIR}/qt48)
set(qt48_include ${qt48_dir}/include)

# The include tree, with a Windows build's qconfig.h beside it. The one
# library the module uses besides Qt, double-conversion, is on Linux's default
# include path; MinGW-w64's g++ gets a copy of its headers.
find_path(QUORBEL_DOUBLE_CONVERSION_INCLUDE_DIR double-conversion/double-conversion.h)
set(qt48_include_stamp ${qt48_dir}/include.stamp)
add_custom_command(OUTPUT ${qt48_include_stamp}
  COMMAND ${CMAKE_COMMAND} -DARCHIVE=${qt48_include_archive} -DDESTINATION=${qt48_dir}
    -DDOUBLE_CONVERSION_INCLUDE=${QUORBEL_DOUBLE_CONVERSION_INCLUDE_DIR}
    -DSTAMP=${qt48_include_stamp} -P ${PROJECT_SOURCE_DIR}/cmake/qt48/prepareinclude.cmake
  DEPENDS ${qt48_include_archive} ${PROJECT_SOURCE_DIR}/cmake/qt48/prepareinclude.cmake
  COMMENT "Unpacking the Qt 4.8.7 include tree"
  VERBATIM)
add_custom_target(qt48-include DEPENDS ${qt48_include_stamp})

# Qt 4.8.7's moc, a project of its own (cmake/qt48/moc): C++98, its own flags.
include(ExternalProject)
set(qt48_moc ${qt48_dir}/moc/moc)
ExternalProject_Add(qt48-moc
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/qt48/moc
  BINARY_DIR ${qt48_dir}/moc
  PREFIX ${qt48_dir}/moc-project
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DQT48_MOC_ARCHIVE=${qt48_moc_archive} -DQT_CONFIG_HEADER=${qt48_include}/QtCore/qconfig.h
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${qt48_moc}
  DEPENDS qt48-include
  EXCLUDE_FROM_ALL TRUE)

# The module's targets: the plug-in and what it links, in the project; the
# stand-in SDK (dzcore) is the host's, checked through its public headers.
set(qt48_module_targets "")
set(pending quorbel)
while(pending)
  list(POP_FRONT pending target)
  if(NOT TARGET ${target} OR target IN_LIST qt48_module_targets OR target STREQUAL "dzcore")
    continue()
  endif()
  get_target_property(imported ${target} IMPORTED)
  if(imported)
    continue()
  endif()
  list(APPEND qt48_module_targets ${target})
  get_target_property(type ${target} TYPE)
  set(links "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${target} LINK_LIBRARIES)
  endif()
  get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
  foreach(link IN LISTS links interface_links)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    if(TARGET ${link})
      list(APPEND pending ${link})
    endif()
  endforeach()
endwhile()

# Their sources and headers, by platform, and the project's include folders
# they use (the stand-in SDK's among them).
function(qt48_absolute_sources target property out)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} ${property})
  set(paths "")
  foreach(source IN LISTS sources)
    if(source)
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
      list(APPEND paths ${path})
    endif()
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()

set(qt48_linux_sources "")
set(qt48_windows_sources "")
set(qt48_headers "")
set(qt48_project_includes "")
foreach(target IN LISTS qt48_module_targets ITEMS dzcore)
  get_target_property(type ${target} TYPE)
  set(properties INTERFACE_INCLUDE_DIRECTORIES)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    list(APPEND properties INCLUDE_DIRECTORIES)
  endif()
  foreach(property IN LISTS properties)
    get_target_property(folders ${target} ${property})
    foreach(folder IN LISTS folders)
      if(folder MATCHES "^(${PROJECT_SOURCE_DIR}|${PROJECT_BINARY_DIR})(/|$)")
        list(APPEND qt48_project_includes ${folder})
      endif()
    endforeach()
  endforeach()
  if(target STREQUAL "dzcore")
    continue()
  endif()
  qt48_absolute_sources(${target} SOURCES sources)
  qt48_absolute_sources(${target} QUORBEL_POSIX_SOURCES posix_sources)
  qt48_absolute_sources(${target} QUORBEL_WINDOWS_SOURCES windows_sources)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.h$")
      list(APPEND qt48_headers ${source})
    elseif(source MATCHES "\\.cpp$")
      list(APPEND qt48_linux_sources ${source})
      if(NOT source IN_LIST posix_sources)
        list(APPEND qt48_windows_sources ${source})
      endif()
    endif()
  endforeach()
  list(FILTER windows_sources INCLUDE REGEX "\\.cpp$")
  list(APPEND qt48_windows_sources ${windows_sources})
endforeach()
list(REMOVE_DUPLICATES qt48_project_includes)

# The stand-in SDK's public headers, each compiled on its own.
qt48_absolute_sources(dzcore SOURCES host_sources)
set(qt48_host_headers ${host_sources})
list(FILTER qt48_host_headers INCLUDE REGEX "^${PROJECT_SOURCE_DIR}/host/include/.*\\.h$")

set(qt48_qt_includes -isystem ${qt48_include} -isystem ${qt48_include}/QtCore
  -isystem ${qt48_include}/QtGui -isystem ${qt48_include}/QtScript)
list(TRANSFORM qt48_project_includes PREPEND "-I" OUTPUT_VARIABLE qt48_project_flags)
set(qt48_common_flags -std=c++${CMAKE_CXX_STANDARD} -fsyntax-only -Wall -Wextra -Werror)
set(qt48_linux_flags ${qt48_common_flags} ${qt48_qt_includes} ${qt48_project_flags})
set(qt48_windows_flags ${qt48_common_flags} -isystem ${qt48_dir}/windows-include
  ${qt48_qt_includes} -isystem ${qt48_dir}/windows-third-party ${qt48_project_flags})

# Compiles one file (-fsyntax-only) for a platform; a stamp marks it done, and
# the compiler's list of the project's headers it read says when to again.
# HEADER: the file is a header, compiled on its own.
set(qt48_stamps "")
function(qt48_compile platform file name)
  cmake_parse_arguments(PARSE_ARGV 3 arg "HEADER" "" "DEPENDS")
  set(stamp ${qt48_dir}/check/${platform}/${name}.ok)
  get_filename_component(stamp_dir ${stamp} DIRECTORY)
  if(platform STREQUAL "windows")
    set(compiler ${QUORBEL_MINGW_CXX})
    set(flags ${qt48_windows_flags})
    set(title "Windows")
  else()
    set(compiler ${CMAKE_CXX_COMPILER})
    set(flags ${qt48_linux_flags})
    set(title "Linux")
  endif()
  if(arg_HEADER)
    set(input -include ${file} -x c++ /dev/null)
  else()
    set(input -x c++ ${file})
  endif()
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stamp_dir}
    COMMAND ${compiler} ${flags} -MMD -MF ${stamp}.d -MT ${stamp} ${input}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${file} ${qt48_include_stamp} ${arg_DEPENDS}
    DEPFILE ${stamp}.d
    COMMENT "Qt 4.8 check (${title}): ${name}"
    VERBATIM)
  set(qt48_stamps ${qt48_stamps} ${stamp} PARENT_SCOPE)
endfunction()

foreach(platform IN ITEMS linux windows)
  foreach(source IN LISTS qt48_${platform}_sources)
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${source})
    qt48_compile(${platform} ${source} ${name})
  endforeach()
  foreach(header IN LISTS qt48_host_headers)
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${header})
    qt48_compile(${platform} ${header} ${name} HEADER)
  endforeach()
endforeach()

# moc's output for each header of the module, compiled for both platforms.
foreach(header IN LISTS qt48_headers)
  file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${header})
  string(REGEX REPLACE "([^/]+)\\.h$" "moc_\\1.cpp" moc_name ${name})
  set(moc_output ${qt48_dir}/moc-output/${moc_name})
  get_filename_component(moc_output_dir ${moc_output} DIRECTORY)
  add_custom_command(OUTPUT ${moc_output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${moc_output_dir}
    COMMAND ${qt48_moc} -nn ${header} -o ${moc_output}
    DEPENDS ${header} qt48-moc ${qt48_moc}
    COMMENT "Qt 4.8 moc: ${name}"
    VERBATIM)
  foreach(platform IN ITEMS linux windows)
    qt48_compile(${platform} ${moc_output} ${moc_name} DEPENDS ${moc_output})
  endforeach()
endforeach()

add_custom_target(qt48-check DEPENDS ${qt48_stamps})
