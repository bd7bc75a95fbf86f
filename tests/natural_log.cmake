# natural_log's tests, included from tests/CMakeLists.txt.
#
# natural_log_test runs on every Linux build (through the emulator in the
# 32-bit one). It compares with __float128 logq when libquadmath links, and
# with the fixed-point reference of math/natural_log_reference.h where the
# compiler has 128-bit integers (64-bit builds).
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_LIBRARIES quadmath)
check_cxx_source_compiles([=[
#include <quadmath.h>
int main() { __float128 x = 2; return logq(x) > 0 ? 0 : 1; }
]=] TAVRIK_HAVE_QUADMATH)
unset(CMAKE_REQUIRED_LIBRARIES)

add_executable(natural_log_test ${CMAKE_CURRENT_LIST_DIR}/natural_log_test.cpp)
target_link_libraries(natural_log_test PRIVATE tavrik_core GTest::gtest_main)
if(TAVRIK_HAVE_QUADMATH)
  target_compile_definitions(natural_log_test PRIVATE TAVRIK_HAVE_QUADMATH=1)
  target_link_libraries(natural_log_test PRIVATE quadmath)
endif()
# add_test runs it through CMAKE_CROSSCOMPILING_EMULATOR in cross builds.
add_test(NAME natural_log_test COMMAND natural_log_test)

# The logarithm in lanes against the scalar one, on a sample of the
# Gaussian source's inputs (the whole domain: tools/check_natural_log_lanes.cpp).
add_executable(natural_log_lanes_test ${CMAKE_CURRENT_LIST_DIR}/natural_log_lanes_test.cpp)
target_link_libraries(natural_log_lanes_test PRIVATE tavrik_core GTest::gtest_main)
add_test(NAME natural_log_lanes_test COMMAND natural_log_lanes_test)

# The check of the lanes on every input of the Gaussian source: built on
# native builds, run by hand (see the tool's comment).
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(check_natural_log_lanes ${PROJECT_SOURCE_DIR}/tools/check_natural_log_lanes.cpp)
  target_link_libraries(check_natural_log_lanes PRIVATE tavrik_core)
  set_target_properties(check_natural_log_lanes PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
endif()

# The table generator, on native Linux builds only, and a test that the
# committed math/natural_log_table.h is exactly what it writes.
if(NOT CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND TAVRIK_HAVE_QUADMATH)
  add_executable(natural_log_table_gen ${PROJECT_SOURCE_DIR}/tools/natural_log_table_gen.cpp)
  target_include_directories(natural_log_table_gen PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(natural_log_table_gen PRIVATE quadmath)
  add_test(NAME natural_log_table_is_generated
    COMMAND ${CMAKE_COMMAND}
            -DGENERATOR=$<TARGET_FILE:natural_log_table_gen>
            -DCOMMITTED=${PROJECT_SOURCE_DIR}/math/natural_log_table.h
            -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/natural_log_table.generated.h
            -P ${CMAKE_CURRENT_LIST_DIR}/natural_log_table_check.cmake)
endif()
