# Test executables. Each is one ctest test, so that the Windows build starts
# each executable once under wine.

if(CMAKE_CROSSCOMPILING AND WIN32)
  # Built from the sources that Debian's googletest package installs.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest
                   EXCLUDE_FROM_ALL SYSTEM)
  # Newer googletest sources define these names themselves.
  if(NOT TARGET GTest::gmock_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
    add_library(GTest::gmock_main ALIAS gmock_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()

# A test's own temporary folder (tests/support/test_folder.h), for every test
# that touches files.
add_library(sorv_test_folder INTERFACE)
target_include_directories(sorv_test_folder INTERFACE
                           ${PROJECT_SOURCE_DIR}/tests)

# sorv_test(NAME SOURCES src... LIBS lib...)
function(sorv_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  sorv_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  if(CMAKE_CROSSCOMPILING AND WIN32)
    # Under wine an exit code alone proves nothing: the test passes only
    # when googletest said that every test passed.
    set_tests_properties(${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "\\[  PASSED  \\]"
      FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
  endif()
endfunction()
