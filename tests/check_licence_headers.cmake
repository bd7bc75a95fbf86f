cmake_policy(VERSION 3.24)
# Every source file of ours is our own text: none carries another project's
# copyright line or licence header (pasted code would bring its licence
# along). LICENSE and THIRD-PARTY.md, which are about licences, are not
# source files; build and release folders are not ours to scan.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=... -P check_licence_headers.cmake")
endif()

set(patterns
  "[Cc][Oo][Pp][Yy][Rr][Ii][Gg][Hh][Tt]:? *(\\([Cc]\\)|©|[0-9][0-9][0-9][0-9])"
  "\\([Cc]\\) *(19|20)[0-9][0-9]"
  "SPDX-License-Identifier"
  "[Ll]icensed under"
  "[Aa]ll [Rr]ights [Rr]eserved"
  "[Pp]ermission is hereby granted"
  "[Gg]eneral [Pp]ublic [Ll]icen[cs]e"
  "[Aa]pache [Ll]icen[cs]e"
  "[Rr]edistribution and use in source and binary forms")
list(JOIN patterns "|" pattern)

file(GLOB top RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
set(files "")
foreach(entry IN LISTS top)
  if(entry MATCHES "^(build|dist|\\.)")
    continue()
  endif()
  if(IS_DIRECTORY ${SOURCE_DIR}/${entry})
    file(GLOB_RECURSE found ${SOURCE_DIR}/${entry}/*)
    list(APPEND files ${found})
  else()
    list(APPEND files ${SOURCE_DIR}/${entry})
  endif()
endforeach()
list(FILTER files INCLUDE REGEX "(\\.(c|cc|cpp|h|hpp|inc|cmake|sh|py)|CMakeLists\\.txt)$")
list(FILTER files EXCLUDE REGEX "/fuzz/(corpus|regressions)/|/tests/check_licence_headers\\.cmake$")

set(found_headers "")
foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "${pattern}")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
    list(APPEND found_headers "${name}: ${line}")
  endforeach()
endforeach()
if(found_headers)
  list(JOIN found_headers "\n  " text)
  message(FATAL_ERROR "copyright or licence text in our sources (copied from another project?):\n  ${text}")
endif()
list(LENGTH files count)
if(count LESS 100)
  message(FATAL_ERROR "found only ${count} source files under ${SOURCE_DIR}")
endif()
message(STATUS "${count} source files, none with another project's copyright or licence header")
