# Runs one Windows test program under wine in the build's own wine prefix.
# It passes only when the program printed its own success line, printed no
# failure line and exited with 0: wine's exit status alone proves nothing,
# since a program that crashed can end with 0.
#
#   cmake -DWINE=... -DPREFIX=dir -DHOME=dir -DPROGRAM=file.exe [-DARGS=a;b]
#         -DSUCCESS=text [-DFAILURE=text] [-DTIMEOUT=seconds] -P wine_test.cmake
#
# SUCCESS and FAILURE are literal texts that must start a line of the
# program's output. The program sees SORV_TEST_MACHINE=1, since the prefix,
# its drive C: included, belongs to this build alone.
cmake_minimum_required(VERSION 3.25)

foreach(var WINE PREFIX HOME PROGRAM SUCCESS)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "wine_test.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT DEFINED TIMEOUT)
  set(TIMEOUT 280)
endif()

set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} "-all")
# A home of the build's own too: the prefix's Desktop and Documents are
# links to HOME. No menu entries, no installers for .NET or HTML.
set(ENV{HOME} "${HOME}")
set(ENV{WINEDLLOVERRIDES} "winemenubuilder.exe,mscoree,mshtml=d")
set(ENV{SORV_TEST_MACHINE} "1")
execute_process(COMMAND "${WINE}" "${PROGRAM}" ${ARGS}
                RESULT_VARIABLE rc
                OUTPUT_VARIABLE output
                ERROR_VARIABLE output
                TIMEOUT ${TIMEOUT})
message(NOTICE "${output}")

# True when `text` starts a line of the output.
function(starts_a_line text result)
  string(FIND "\n${output}" "\n${text}" at)
  if(at EQUAL -1)
    set(${result} FALSE PARENT_SCOPE)
  else()
    set(${result} TRUE PARENT_SCOPE)
  endif()
endfunction()

starts_a_line("${SUCCESS}" succeeded)
set(failed FALSE)
if(DEFINED FAILURE AND NOT "${FAILURE}" STREQUAL "")
  starts_a_line("${FAILURE}" failed)
endif()

get_filename_component(name "${PROGRAM}" NAME)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "${name} under wine ended with \"${rc}\"")
elseif(failed)
  message(FATAL_ERROR "${name} printed \"${FAILURE}\"")
elseif(NOT succeeded)
  message(FATAL_ERROR "${name} ended without printing \"${SUCCESS}\": "
                      "it did not run to its end")
endif()
