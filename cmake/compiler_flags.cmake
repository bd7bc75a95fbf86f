# Flags every target of the project gets.
#
# The output must be bit-exact, so doubles are plain IEEE doubles with one
# rounding per operation: no contraction into fused multiply-adds, and on
# 32-bit x86 the SSE2 unit rather than the x87 stack, whose extended
# precision would change some samples.
add_compile_options(-Wall -Wextra -ffp-contract=off)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  add_compile_options(-msse2 -mfpmath=sse)
endif()

if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  # A host built with another compiler only keeps the stack 4-byte aligned
  # when it calls in; never assume more, or aligned SSE spills would fault.
  add_compile_options(-mincoming-stack-boundary=2)
elseif(WIN32)
  # 64-bit Windows guarantees only a 16-byte aligned stack, and GCC for
  # this target does not realign it for wider vectors: upstream GCC spills
  # 256- and 512-bit values with aligned moves into stack slots it takes
  # for 32- or 64-byte aligned, which fault when the host's stack is not.
  # (Debian's MinGW compiler carries a patch that emits unaligned moves;
  # other builds of GCC do not.) The assembler option (binutils 2.38 and
  # later) writes every aligned vector move as its unaligned form: the same
  # result, no alignment demand, and no cost on processors with AVX.
  # tests/check_windows_module.cmake checks that no aligned move of a 32-
  # or 64-byte register is left in the module, and the 64-bit PE loader's
  # tests (tests/pe_loader64/) show such a move faulting on the stack a
  # Windows host gives.
  add_compile_options(-Wa,-muse-unaligned-vector-move)
endif()
