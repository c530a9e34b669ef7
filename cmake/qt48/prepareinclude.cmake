# The include folders of the Qt 4.8 check: unpacks Qt 4.8.7's public include
# tree, writes the qconfig.h of a Windows build beside it, and copies the
# double-conversion headers for MinGW-w64's g++ (the whole of /usr/include
# would bring glibc's).
# Run as: cmake -DARCHIVE=<qt-4.8.7-include.tar.xz> -DDESTINATION=<folder>
#         -DDOUBLE_CONVERSION_INCLUDE=<folder> -DSTAMP=<file> -P prepareinclude.cmake
# <folder>/include is the tree; <folder>/windows-include/QtCore/qconfig.h goes
# before it on the Windows include path, <folder>/windows-third-party after it.

file(REMOVE_RECURSE ${DESTINATION}/include ${DESTINATION}/windows-include
     ${DESTINATION}/windows-third-party)
file(ARCHIVE_EXTRACT INPUT ${ARCHIVE} DESTINATION ${DESTINATION})
set(linux_config ${DESTINATION}/include/QtCore/qconfig.h)
if(NOT EXISTS ${linux_config})
  message(FATAL_ERROR "${ARCHIVE} holds no include/QtCore/qconfig.h")
endif()

# The tree's qconfig.h is that of a Linux x86-64 build. Qt 4.8's Windows
# configure names the architecture "windows" (QT_ARCH_WINDOWS: the atomic
# operations of qatomic_windows.h) and writes no QT_VISIBILITY_AVAILABLE.
file(READ ${linux_config} config)
foreach(fixed IN ITEMS "# define QT_ARCH_X86_64" "#define QT_VISIBILITY_AVAILABLE")
  string(FIND "${config}" "${fixed}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${linux_config} has no \"${fixed}\" to turn into a Windows build's")
  endif()
endforeach()
string(REPLACE "# define QT_ARCH_X86_64" "# define QT_ARCH_WINDOWS" config "${config}")
string(REPLACE "#define QT_VISIBILITY_AVAILABLE" "" config "${config}")
string(REPLACE "x86_64 linux g++-4 full-config" "Windows mingw full-config" config "${config}")
file(WRITE ${DESTINATION}/windows-include/QtCore/qconfig.h
     "/* The include tree's qconfig.h as a Windows x86-64 MinGW build's. */\n${config}")
file(COPY ${DOUBLE_CONVERSION_INCLUDE}/double-conversion
     DESTINATION ${DESTINATION}/windows-third-party)
file(TOUCH ${STAMP})
