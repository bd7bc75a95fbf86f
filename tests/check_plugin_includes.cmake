cmake_policy(VERSION 3.24)
# A host adapter (frei0r/, exedit2/) sits on top of the filter: of the
# project's own headers it includes only the filter's (filter/), the RGBA
# colour conversion shared by the plug-ins that get RGBA from their host
# (rgba/), the worker threads of the hosts that allow them (parallel/) and
# its own folder's.
if(NOT SOURCE_DIR OR NOT PLUGIN)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=... -DPLUGIN=frei0r|exedit2 -P check_plugin_includes.cmake")
endif()
file(GLOB files ${SOURCE_DIR}/${PLUGIN}/*.h ${SOURCE_DIR}/${PLUGIN}/*.cpp ${SOURCE_DIR}/${PLUGIN}/*.inc)
set(wrong "")
foreach(file IN LISTS files)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "^(filter|rgba|parallel|${PLUGIN})/")
      list(APPEND wrong "${file}: ${header}")
    endif()
  endforeach()
endforeach()
if(wrong)
  message(FATAL_ERROR "the ${PLUGIN} adapter includes beyond filter/, rgba/ and parallel/: ${wrong}")
endif()
list(LENGTH files count)
if(count LESS 4)
  message(FATAL_ERROR "found only ${count} files in ${SOURCE_DIR}/${PLUGIN}")
endif()
