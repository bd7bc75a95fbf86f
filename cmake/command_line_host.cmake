# The command-line host `tavrik`, in rooms by job, each a static library
# that links only the rooms below it:
#   cli/       the commands and their options (the program's main)
#   pipeline/  the filter module loaded and run over frames, in bands
#   pictures/  preview sheets, PNG, test pictures, noise statistics
#   pixels/    pixel layouts to the filter's records and back
#   ffmpeg_module/  FFmpeg's containers and codecs as streams of frames,
#              built as the module tavrik_av.so (beside the rooms above
#              media/, linked by none of them: the tool loads it when a run
#              needs it, the tests link it in)
#   media/     streams of frames: YUV4MPEG2, and the loader of that module
#   files/     the user's paths: stoppable inputs, outputs never destroyed
#   common/    errors, messages, option values, the modes' names
# All of them sit above the filter module's interface (host/), which they
# include but do not link: the module is loaded at run time.
# A native tool only.
if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  find_package(CLI11 REQUIRED)
  find_package(PNG REQUIRED)
  find_package(Threads REQUIRED)
  # FFmpeg's libraries read and write video files (Debian: libavformat-dev,
  # libavcodec-dev, libavutil-dev, libswscale-dev, libswresample-dev).
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET GLOBAL libavformat libavcodec libavutil libswscale libswresample)

  foreach(_room common files media ffmpeg_module pixels pictures pipeline cli)
    add_subdirectory(${_room})
  endforeach()
endif()
