# GoogleTest: Debian's packaged libraries are built for the native 64-bit
# target only, so cross builds compile it from Debian's source package.
if(CMAKE_CROSSCOMPILING)
  set(TAVRIK_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TAVRIK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest can stream results to a socket, which pulls the C library's
  # resolver into static programs (with a link-time warning). The tests
  # never stream, so the resolver is replaced by a stub that always fails.
  target_sources(gtest PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/support/no_resolver.cpp)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
