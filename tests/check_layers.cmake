cmake_policy(VERSION 3.24)
# Every folder of the project includes only downward: each folder's own
# headers and those of the folders below it, named from the project's root
# ("media/y4m.h"). From the top of the command-line host down:
#   cli -> pipeline -> pictures -> pixels -> media -> files -> common
# with FFmpeg's side (ffmpeg_module/, the module tavrik_av.so) above media,
# included by none of the rooms: media/av_library.h is its interface.
# and the filter's side, from its hosts down to the ground:
#   frei0r, exedit2 -> rgba -> filter -> generators, dither -> core, math
# The host's rooms from media up may use core/'s header-only pieces (the
# pixel record, saturation, memory on large pages), never link it.
# AV1 film-grain tables (grain_table/) stand alone, used by the commands.
# The command-line host stands above the filter module's interface (host/),
# which it includes but never links; parallel/ lends threads to the hosts
# that allow them.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=... -P check_layers.cmake")
endif()

set(below_math "")
set(below_core "")
set(below_generators core math)
set(below_dither core)
set(below_filter core math generators dither)
set(below_host core filter)
set(below_rgba core filter)
set(below_parallel core)
set(below_frei0r filter rgba parallel)
set(below_exedit2 filter rgba)
set(below_common "")
set(below_files common)
set(below_media files common core)
set(below_ffmpeg_module media files common)
set(below_pixels media common host core)
set(below_pictures pixels media common core)
set(below_pipeline pictures pixels media files common host core parallel)
set(below_grain_table "")
set(below_cli pipeline pictures pixels media files common host core parallel grain_table)
set(folders math core generators dither filter host rgba parallel frei0r exedit2
            common files media ffmpeg_module pixels pictures pipeline grain_table cli)

set(wrong "")
set(count 0)
foreach(folder IN LISTS folders)
  file(GLOB files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.inc)
  list(LENGTH files n)
  if(n EQUAL 0)
    list(APPEND wrong "${folder}/: no sources found")
  endif()
  math(EXPR count "${count} + ${n}")
  set(allowed ${folder} ${below_${folder}})
  list(JOIN allowed "|" allowed_pattern)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      if(NOT header MATCHES "^(${allowed_pattern})/")
        file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
        list(APPEND wrong "${name}: ${header}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(wrong)
  list(JOIN wrong "\n  " text)
  message(FATAL_ERROR "includes that do not run downward (or name no folder):\n  ${text}")
endif()
message(STATUS "${count} files include only downward")
