# Makes the build's own wine prefix and starts its wine server, once before
# the Windows tests start (ctest runs this as the setup of the fixture that
# every Windows test requires), so that no test runs in the user's prefix and
# tests that start in parallel never race to create one. With -DSTOP=ON (the
# fixture's cleanup, after the last test) it stops that server and whatever
# still runs in the prefix.
#
#   cmake -DWINEBOOT=... -DWINESERVER=... -DPREFIX=dir -DHOME=dir [-DSTOP=ON]
#         -P wine_prefix.cmake
#
# The server is started once and kept for the whole run: left to itself, it
# ends a few seconds after its last process, and the next test to start has
# to start a new one and boot the prefix's services again. Tests that start
# together then race to do that, and some wait for the boot's end for about a
# minute; a test that starts while the old server is ending may not start at
# all. A kept server never ends between tests; it ends by itself 300 seconds
# after its last process, should the cleanup not run.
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

if(STOP)
  # Ends the server and every process left in the prefix (a test stopped at
  # its time limit leaves the programs it started); the registry is written.
  execute_process(COMMAND "${WINESERVER}" -k OUTPUT_QUIET ERROR_QUIET
                  TIMEOUT 60)
  execute_process(COMMAND "${WINESERVER}" -w RESULT_VARIABLE wait_rc
                  TIMEOUT 60)
  if(NOT wait_rc EQUAL 0)
    message(FATAL_ERROR "the wine server of ${PREFIX} did not end "
                        "(wineserver -w: ${wait_rc})")
  endif()
  message("wine server stopped: ${PREFIX}")
  return()
endif()

# A server kept from an earlier run that did not clean up: the prefix is
# made or updated under a server of this run's own.
execute_process(COMMAND "${WINESERVER}" -k OUTPUT_QUIET ERROR_QUIET
                TIMEOUT 60)
execute_process(COMMAND "${WINESERVER}" -w TIMEOUT 60)
execute_process(COMMAND "${WINEBOOT}" -i
                RESULT_VARIABLE boot_rc TIMEOUT 240)
# wineboot returns before the server has written the registry; wait for it.
execute_process(COMMAND "${WINESERVER}" -w RESULT_VARIABLE wait_rc TIMEOUT 60)

if(NOT boot_rc EQUAL 0 OR NOT EXISTS "${PREFIX}/system.reg" OR
   NOT IS_DIRECTORY "${PREFIX}/drive_c")
  message(FATAL_ERROR "the wine prefix ${PREFIX} was not made "
                      "(wineboot: ${boot_rc}, wineserver -w: ${wait_rc})")
endif()

# The server for the tests (it runs in the background on its own), and the
# prefix's services booted once under it. Both leave processes running that
# keep what they were given as outputs: a file, which no one waits on to
# close, rather than a pipe.
set(log "${HOME}/wine-server.log")
execute_process(COMMAND "${WINESERVER}" -p300 RESULT_VARIABLE server_rc
                OUTPUT_FILE "${log}" ERROR_FILE "${log}" TIMEOUT 60)
execute_process(COMMAND "${WINEBOOT}" RESULT_VARIABLE session_rc
                OUTPUT_FILE "${log}" ERROR_FILE "${log}" TIMEOUT 240)
if(NOT server_rc EQUAL 0 OR NOT session_rc EQUAL 0)
  message(FATAL_ERROR "the wine server of ${PREFIX} did not start "
                      "(wineserver -p300: ${server_rc}, wineboot: "
                      "${session_rc})")
endif()
message("wine prefix ready, its server running: ${PREFIX}")
