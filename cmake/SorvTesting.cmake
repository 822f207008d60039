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
  find_package(GTest)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "GoogleTest was not found (apt-get install "
                        "libgtest-dev libgmock-dev); to build without the "
                        "tests, configure with -DSORV_BUILD_TESTS=OFF")
  endif()
endif()

# A test's own temporary folder (tests/support/test_folder.h), for every test
# that touches files.
add_library(sorv_test_folder INTERFACE)
target_include_directories(sorv_test_folder INTERFACE
                           ${PROJECT_SOURCE_DIR}/tests)

set(SORV_TESTING_DIR ${CMAKE_CURRENT_LIST_DIR})

# The Windows build's tests run on the build machine under wine, in a wine
# prefix and home of the build's own (as the emulator of
# cmake/mingw-w64-x86_64.cmake does), made once before them by the fixture
# test sorv_wine_prefix, which also starts the prefix's wine server once for
# all of them; sorv_wine_server_stop ends it after the last. Never in the
# user's prefix.
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(SORV_TESTS_UNDER_WINE ON)
  set(SORV_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(SORV_WINEHOME ${CMAKE_BINARY_DIR}/wine-home)
  find_program(SORV_WINE NAMES wine)
  find_program(SORV_WINEBOOT NAMES wineboot)
  find_program(SORV_WINESERVER NAMES wineserver)
  add_test(NAME sorv_wine_prefix
           COMMAND ${CMAKE_COMMAND} -DWINEBOOT=${SORV_WINEBOOT}
                   -DWINESERVER=${SORV_WINESERVER} -DPREFIX=${SORV_WINEPREFIX}
                   -DHOME=${SORV_WINEHOME} -P ${SORV_TESTING_DIR}/wine_prefix.cmake)
  set_tests_properties(sorv_wine_prefix PROPERTIES
                       FIXTURES_SETUP sorv_wine_prefix TIMEOUT 400)
  add_test(NAME sorv_wine_server_stop
           COMMAND ${CMAKE_COMMAND} -DWINEBOOT=${SORV_WINEBOOT}
                   -DWINESERVER=${SORV_WINESERVER} -DPREFIX=${SORV_WINEPREFIX}
                   -DHOME=${SORV_WINEHOME} -DSTOP=ON
                   -P ${SORV_TESTING_DIR}/wine_prefix.cmake)
  set_tests_properties(sorv_wine_server_stop PROPERTIES
                       FIXTURES_CLEANUP sorv_wine_prefix TIMEOUT 150)
else()
  set(SORV_TESTS_UNDER_WINE OFF)
endif()

# The tests that touch the server's C:\varn\... folder, which on Windows is
# the machine's own: one at a time, and on a Windows machine only when
# SORV_TEST_MACHINE=1 says that the machine is a test machine (under wine the
# prefix is the build's own, so the runner says so; see
# tests/support/machine_paths.h).
set(SORV_MACHINE_PATHS_LOCK sorv_varn_web_inf)

# sorv_program_test(NAME name COMMAND target [ARGS arg...] SUCCESS text
#                   [FAILURE text] [TIMEOUT seconds] [MACHINE_PATHS])
# A test that runs the program `target`. Under wine it passes only when the
# program printed a line that starts with SUCCESS, none that starts with
# FAILURE, and exited with 0 (cmake/wine_test.cmake); natively its exit
# status decides. MACHINE_PATHS: the program touches the server's C:\varn\...
# folder on Windows. TIMEOUT (default 300): ctest's limit; under wine the
# runner stops the program a little before it, so that no wine process is
# left behind.
function(sorv_program_test)
  cmake_parse_arguments(ARG "MACHINE_PATHS"
                        "NAME;COMMAND;SUCCESS;FAILURE;TIMEOUT" "ARGS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_COMMAND OR NOT ARG_SUCCESS)
    message(FATAL_ERROR "sorv_program_test needs NAME, COMMAND and SUCCESS")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  math(EXPR runner_timeout "${ARG_TIMEOUT} - 10")
  if(SORV_TESTS_UNDER_WINE)
    add_test(NAME ${ARG_NAME}
             COMMAND ${CMAKE_COMMAND} -DWINE=${SORV_WINE}
                     -DPREFIX=${SORV_WINEPREFIX} -DHOME=${SORV_WINEHOME}
                     -DPROGRAM=$<TARGET_FILE:${ARG_COMMAND}>
                     "-DARGS=${ARG_ARGS}" "-DSUCCESS=${ARG_SUCCESS}"
                     "-DFAILURE=${ARG_FAILURE}" -DTIMEOUT=${runner_timeout}
                     -P ${SORV_TESTING_DIR}/wine_test.cmake)
    set_tests_properties(${ARG_NAME} PROPERTIES
                         FIXTURES_REQUIRED sorv_wine_prefix)
  else()
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND} ${ARG_ARGS})
  endif()
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_MACHINE_PATHS AND WIN32)
    set_tests_properties(${ARG_NAME} PROPERTIES
                         RESOURCE_LOCK ${SORV_MACHINE_PATHS_LOCK})
  endif()
endfunction()

# sorv_test(NAME SOURCES src... LIBS lib... [TIMEOUT seconds] [MACHINE_PATHS])
# A GoogleTest executable as one test; under wine it passes only on
# GoogleTest's own "[  PASSED  ]" line and no "[  FAILED  ]" line.
function(sorv_test name)
  cmake_parse_arguments(ARG "MACHINE_PATHS" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  sorv_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock_main)
  set(options)
  if(ARG_MACHINE_PATHS)
    list(APPEND options MACHINE_PATHS)
  endif()
  if(ARG_TIMEOUT)
    list(APPEND options TIMEOUT ${ARG_TIMEOUT})
  endif()
  sorv_program_test(NAME ${name} COMMAND ${name} SUCCESS "[  PASSED  ]"
                    FAILURE "[  FAILED  ]" ${options})
endfunction()

# The end of tests/readme_test.sh, for every test that runs it: its own line
# of success, whole and on a line of its own, and never a failed check's.
# ctest goes by these patterns alone, not by the exit status.
set(SORV_README_TEST_PASS
    "(^|\n)readme test: [1-9][0-9]* commands of [1-9][0-9]* sessions as shown(\n|$)")
set(SORV_README_TEST_FAIL
    "(^|\n)(FAIL: |readme test: [0-9]+ of [0-9]+ commands differ)")

# sorv_script_passes(TEST WORDS): a shell test of tests/support/check.sh
# passes on its own line "WORDS: passed" (figures may follow it), never
# beside a failed check ("FAIL: ..."): ctest goes by the patterns, not the
# exit status.
function(sorv_script_passes test words)
  set_tests_properties(${test} PROPERTIES
    PASS_REGULAR_EXPRESSION "(^|\n)${words}: passed([ \n]|$)"
    FAIL_REGULAR_EXPRESSION "(^|\n)FAIL: ")
endfunction()
