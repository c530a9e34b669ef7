# quorbel_platform_sources(TARGET [WINDOWS files...] [POSIX files...])
# Adds to TARGET the sources of the platform being built, and keeps both lists
# on the target (QUORBEL_WINDOWS_SOURCES, QUORBEL_POSIX_SOURCES): the Qt 4.8
# check compiles the module for Windows too, on any platform.
function(quorbel_platform_sources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "WINDOWS;POSIX")
  set_property(TARGET ${target} PROPERTY QUORBEL_WINDOWS_SOURCES ${arg_WINDOWS})
  set_property(TARGET ${target} PROPERTY QUORBEL_POSIX_SOURCES ${arg_POSIX})
  if(WIN32)
    target_sources(${target} PRIVATE ${arg_WINDOWS})
  else()
    target_sources(${target} PRIVATE ${arg_POSIX})
  endif()
endfunction()
