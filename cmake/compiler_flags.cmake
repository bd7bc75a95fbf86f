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

if(WIN32)
  # A host built with another compiler only keeps the stack 4-byte aligned
  # when it calls in; never assume more, or aligned SSE spills would fault.
  add_compile_options(-mincoming-stack-boundary=2)
endif()
