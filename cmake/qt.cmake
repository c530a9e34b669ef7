# The Qt the project builds against, as four targets every CMakeLists.txt links
# by the same names whichever Qt it is: quorbel::QtCore, quorbel::QtGui,
# quorbel::QtWidgets and quorbel::QtScript.
#
# By default Qt 5.15, Debian's. With QUORBEL_QT4=ON, Qt 4.8, the host's Qt: the
# module, the stand-in host and the module's tests are built against it (the
# command-line tools, the benchmark and the Blender add-on's package are not;
# see CMakeLists.txt). Qt 4.8's qmake is named by QT_QMAKE_EXECUTABLE; without
# it, Qt 4.8.7 built (qt-4.8.7-linux-x86_64.tar.xz in QUORBEL_QT48_DIR) is
# unpacked into qt48/ of the build folder at configure time. Its libraries are
# found at run time through the build tree's rpath; QApplication needs an X
# display (Xvfb), as Qt 4 has no offscreen platform.

option(QUORBEL_QT4 "Build the module, the stand-in host and the module's tests against Qt 4.8" OFF)

if(NOT QUORBEL_QT4)
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Script)
  foreach(module IN ITEMS Core Gui Widgets Script)
    add_library(quorbel::Qt${module} INTERFACE IMPORTED)
    set_target_properties(quorbel::Qt${module} PROPERTIES INTERFACE_LINK_LIBRARIES Qt5::${module})
  endforeach()
  return()
endif()

if(NOT QT_QMAKE_EXECUTABLE)
  get_filename_component(qt48_default_dir ${PROJECT_SOURCE_DIR}/../shared/qt48 ABSOLUTE)
  set(QUORBEL_QT48_DIR ${qt48_default_dir} CACHE PATH "Folder of the Qt 4.8.7 archives")
  set(qt4_archive ${QUORBEL_QT48_DIR}/qt-4.8.7-linux-x86_64.tar.xz)
  set(qt4_prefix ${CMAKE_BINARY_DIR}/qt48/qt-4.8.7)
  if(NOT EXISTS ${qt4_archive})
    message(FATAL_ERROR "QUORBEL_QT4: no ${qt4_archive} (QUORBEL_QT48_DIR), and no Qt 4.8 qmake "
                        "named by QT_QMAKE_EXECUTABLE")
  endif()
  # Unpacked once; a newer archive is unpacked again.
  if(NOT EXISTS ${qt4_prefix}/bin/qmake OR ${qt4_archive} IS_NEWER_THAN ${qt4_prefix}/bin/qmake)
    message(STATUS "Unpacking ${qt4_archive}")
    file(REMOVE_RECURSE ${qt4_prefix})
    file(ARCHIVE_EXTRACT INPUT ${qt4_archive} DESTINATION ${CMAKE_BINARY_DIR}/qt48)
    file(TOUCH ${qt4_prefix}/bin/qmake)
  endif()
  set(QT_QMAKE_EXECUTABLE ${qt4_prefix}/bin/qmake CACHE FILEPATH "Qt 4.8's qmake")
endif()

# FindQt4 wants uic with the component QtGui, which no target here uses (and
# the archive has none), so QtGui is looked for as a target of its own.
find_package(Qt4 4.8 REQUIRED COMPONENTS QtCore QtScript)
if(NOT TARGET Qt4::QtGui)
  message(FATAL_ERROR "QUORBEL_QT4: Qt 4.8 at ${QT_QMAKE_EXECUTABLE} has no QtGui")
endif()
# Qt 4 has the widgets in QtGui.
foreach(module IN ITEMS Core Gui Script)
  add_library(quorbel::Qt${module} INTERFACE IMPORTED)
  set_target_properties(quorbel::Qt${module} PROPERTIES INTERFACE_LINK_LIBRARIES Qt4::Qt${module})
endforeach()
add_library(quorbel::QtWidgets INTERFACE IMPORTED)
set_target_properties(quorbel::QtWidgets PROPERTIES INTERFACE_LINK_LIBRARIES Qt4::QtGui)
message(STATUS "Building against Qt ${QTVERSION} (${QT_QMAKE_EXECUTABLE})")
