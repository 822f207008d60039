# Makes the build's own wine prefix, once before the Windows tests start
# (ctest runs this as the setup of the fixture that every Windows test
# requires), so that no test runs in the user's prefix and tests that start
# in parallel never race to create one.
#
#   cmake -DWINEBOOT=... -DWINESERVER=... -DPREFIX=dir -DHOME=dir -P wine_prefix.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var WINEBOOT WINESERVER PREFIX HOME)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "wine_prefix.cmake: ${var} is not set")
  endif()
endforeach()

file(MAKE_DIRECTORY "${HOME}")
set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} "-all")
# A home of the build's own too: the prefix's Desktop and Documents are
# links to HOME. No menu entries, no installers for .NET or HTML.
set(ENV{HOME} "${HOME}")
set(ENV{WINEDLLOVERRIDES} "winemenubuilder.exe,mscoree,mshtml=d")
execute_process(COMMAND "${WINEBOOT}" -i
                RESULT_VARIABLE boot_rc TIMEOUT 240)
# wineboot returns before the server has written the registry; wait for it.
execute_process(COMMAND "${WINESERVER}" -w RESULT_VARIABLE wait_rc TIMEOUT 60)

if(NOT boot_rc EQUAL 0 OR NOT EXISTS "${PREFIX}/system.reg" OR
   NOT IS_DIRECTORY "${PREFIX}/drive_c")
  message(FATAL_ERROR "the wine prefix ${PREFIX} was not made "
                      "(wineboot: ${boot_rc}, wineserver -w: ${wait_rc})")
endif()
message("wine prefix ready: ${PREFIX}")
