# TAVRIK_FUZZ=ON (with clang) builds the fuzz targets in fuzz/ as libFuzzer
# programs; everything they link is instrumented for libFuzzer's coverage
# and built with the sanitizers below.
option(TAVRIK_FUZZ "Build the fuzz targets for libFuzzer (clang; implies TAVRIK_SANITIZE)" OFF)
if(TAVRIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TAVRIK_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  set(TAVRIK_SANITIZE ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# TAVRIK_SANITIZE=ON builds every target (the filter library, the module,
# the command-line host and the tests) with AddressSanitizer and
# UndefinedBehaviorSanitizer. Undefined behaviour stops the program like an
# invalid access does, so a test run cannot pass over it.
option(TAVRIK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(TAVRIK_SANITIZE)
  if(WIN32 OR CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "TAVRIK_SANITIZE is for the native Linux build")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
