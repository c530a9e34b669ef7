# Checks the module's layers from the sources' #include lines:
#   plugin/ over its write path (plugin/writepath/), which is over writer/
#   and resolution/, all over hostinterface/, which alone includes the
#   stand-in host's headers (host/include/);
#   plugin/writepath/ includes nothing else from plugin/; writer/ and
#   resolution/ include nothing from plugin/, resolution/ nothing from writer/;
#   format/ (the document's format, beneath writer/ and shared with the tools)
#   includes nothing from the module's other folders nor the host's headers;
#   the stand-in host (host/) includes none of RapidJSON, OpenSubdiv or
#   tinyobjloader and nothing from the project's other folders.
#   the stand-in host library links none of them.
# Run as: cmake -DSOURCE_DIR=<project folder> -DHOST_LIBRARIES=<a|b|...> -P checklayers.cmake

file(GLOB host_headers RELATIVE ${SOURCE_DIR}/host/include ${SOURCE_DIR}/host/include/*.h)
set(failures "")

# The quoted and angled includes of one file, one list entry each.
function(read_includes path out)
  file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(refuse folder pattern why)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.cpp
       ${SOURCE_DIR}/${folder}/*.h)
  set(found "${failures}")
  foreach(source IN LISTS sources)
    read_includes(${SOURCE_DIR}/${source} names)
    foreach(name IN LISTS names)
      if(name MATCHES "${pattern}")
        string(APPEND found "\n  ${source} includes ${name}: ${why}")
      endif()
    endforeach()
  endforeach()
  set(failures "${found}" PARENT_SCOPE)
endfunction()

string(REPLACE ";" "|" host_header_pattern "${host_headers}")
string(REPLACE "." "\\." host_header_pattern "${host_header_pattern}")
set(host_header_pattern "^(${host_header_pattern})$")

foreach(folder plugin writer resolution format)
  refuse(${folder} "${host_header_pattern}" "only hostinterface/ includes the host's headers")
endforeach()
refuse(plugin/writepath "^plugin/[^/]+$" "plugin/writepath/ is beneath the rest of plugin/")
refuse(writer "^plugin/" "writer/ is beneath plugin/")
refuse(resolution "^(plugin|writer)/" "resolution/ is beneath plugin/ and writer/")
refuse(hostinterface "^(plugin|writer|resolution|format)/" "hostinterface/ is the bottom of the module")
refuse(format "^(plugin|writer|resolution|hostinterface|scenes|json|tools)/"
       "format/ is beneath writer/ and the tools")
refuse(host "^(rapidjson|opensubdiv)/|^tiny_obj_loader" "the stand-in host needs no third-party library")
refuse(host "^(plugin|writer|resolution|hostinterface|scenes|json|tools|tests|bench)/"
       "the stand-in host is beneath everything else")

# HOST_LIBRARIES: what dzcore links, joined with |.
string(REPLACE "|" ";" host_libraries "${HOST_LIBRARIES}")
foreach(library IN LISTS host_libraries)
  if(library MATCHES "rapidjson|opensubdiv|osd|tinyobjloader")
    string(APPEND failures "\n  dzcore links ${library}: the stand-in host needs no third-party library")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "The layers are broken:${failures}")
endif()
message(STATUS "layers sound: ${host_headers}")
