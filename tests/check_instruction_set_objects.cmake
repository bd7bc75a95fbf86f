cmake_policy(VERSION 3.24)
# The per-instruction-set files must not define any weak (inline or
# template) function with external linkage: the linker keeps one copy of
# such a function for the whole module, and a copy compiled with AVX2 or
# AVX-512 flags would then run on processors without them. Their helpers
# belong in an unnamed namespace. Weak data (the logarithm's table, an
# inline constant) is allowed: it is no code.
if(NOT NM OR NOT OBJECTS)
  message(FATAL_ERROR "usage: cmake -DNM=... -DOBJECTS=a.o;b.o;... -P check_instruction_set_objects.cmake")
endif()
set(checked 0)
foreach(object IN LISTS OBJECTS)
  if(NOT object MATCHES "_(sse2|avx2|avx512)\\.cpp\\.o$")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND ${NM} --defined-only ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${object}")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ [WV] [^\n]+" weak "${symbols}")
  if(weak)
    message(FATAL_ERROR "weak symbols in ${object}: ${weak}")
  endif()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no per-instruction-set objects found among ${OBJECTS}")
endif()
message(STATUS "${checked} per-instruction-set objects define no weak symbols")
