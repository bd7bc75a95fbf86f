# The kernels for each instruction set: one file per set and layer, and only
# that file is compiled with the set's flags, so the rest of the filter runs
# on any processor the module supports. filter/kernel_table.cpp picks the
# files' kernels at run time.
#
# A per-set file keeps all its helpers in an unnamed namespace and calls
# nothing inline from shared headers: an inline function compiled with AVX2
# flags could otherwise be the copy the linker keeps for every file. The
# test instruction_set_objects (tests/check_instruction_set_objects.cmake)
# checks that these files define no weak symbol.
#
# The noise arithmetic is defined by separately rounded operations, and
# -ffp-contract=off forbids contracting them into fused multiply-adds. The
# one file with the FMA flag, the AVX2 logarithm lanes, uses them only by
# name, in the Gaussian rebuilds' first tier of the logarithm, whose
# rounding test allows for them (the AVX2 level asks for FMA; AVX-512F
# has it).
set(_tavrik_sse2_sources
  core/noise_window_sse2.cpp
  core/random_fill_sse2.cpp
  dither/temporal_dither_sse2.cpp
  generators/uniform_generators_sse2.cpp
  generators/gauss_generators_sse2.cpp
  math/natural_log_lanes_sse2.cpp
)
set(_tavrik_avx2_sources
  core/noise_window_avx2.cpp
  core/random_fill_avx2.cpp
  dither/temporal_dither_avx2.cpp
  generators/uniform_generators_avx2.cpp
  generators/gauss_generators_avx2.cpp
  math/natural_log_lanes_avx2.cpp
)
# AVX-512 F, DQ, BW and VL, the set the selector asks for (and POPCNT,
# which every such processor has). GCC 12's own AVX-512 header trips its
# uninitialized warnings (the "undefined" source of its intrinsics).
set(_tavrik_avx512_sources
  core/random_fill_avx512.cpp
  dither/temporal_dither_avx512.cpp
  generators/uniform_generators_avx512.cpp
  generators/gauss_generators_avx512.cpp
  math/natural_log_lanes_avx512.cpp
)
target_sources(tavrik_core PRIVATE ${_tavrik_sse2_sources} ${_tavrik_avx2_sources})
set_source_files_properties(${_tavrik_sse2_sources} PROPERTIES COMPILE_OPTIONS "-msse2")
set_source_files_properties(${_tavrik_avx2_sources} PROPERTIES COMPILE_OPTIONS "-mavx2")
set_source_files_properties(math/natural_log_lanes_avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")

# Only 64-bit builds have AVX-512 kernels; they are run natively in the
# tests. A 32-bit build stops at AVX2: no emulator here executes 32-bit
# AVX-512 code, and the 32-bit compilation of these files (eight vector
# registers, 64-byte spills on a stack the host aligns to 4 bytes) differs
# from the 64-bit one that is tested, so it is not shipped untested.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TAVRIK_AVX512_KERNELS ON)
else()
  set(TAVRIK_AVX512_KERNELS OFF)
endif()
if(TAVRIK_AVX512_KERNELS)
  target_sources(tavrik_core PRIVATE ${_tavrik_avx512_sources})
  set_source_files_properties(${_tavrik_avx512_sources} PROPERTIES COMPILE_OPTIONS
    "-mavx512f;-mavx512dq;-mavx512bw;-mavx512vl;-mpopcnt;-Wno-uninitialized;-Wno-maybe-uninitialized")
  target_compile_definitions(tavrik_core PUBLIC TAVRIK_AVX512_KERNELS=1)
endif()
