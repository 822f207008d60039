# One consumer test, run by ctest as `cmake -P`: in a new temporary folder,
# configures and builds a consumer project against this tree and runs its
# host. MODE is `package` (installs the build in BUILD_DIR into a prefix in
# that folder; the consumer finds it with find_package) or `subdirectory`
# (the consumer builds the tree itself by add_subdirectory; its libraries are
# then also checked to need no test library). Both build the consumer host
# and the loading example (examples/load_sorv.cpp) with CMake; `package`
# also builds the example with sorv.pc's flags alone. Passes only when each
# host printed its own success line.
#
# -D variables: MODE, SOURCE_DIR (the tree), BUILD_DIR (the tree's build),
# CONFIG, GENERATOR, MAKE_PROGRAM, CXX_COMPILER, TOOLCHAIN
# (cross builds), EMULATOR (`|`-separated; runs the host, e.g. under wine),
# EXE_SUFFIX, OBJDUMP.
cmake_minimum_required(VERSION 3.25)

foreach(var MODE SOURCE_DIR BUILD_DIR CONFIG GENERATOR)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "run_consumer.cmake needs -D${var}=...")
  endif()
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")

set(tmp "$ENV{TMPDIR}")
if(tmp STREQUAL "")
  set(tmp /tmp)
endif()
execute_process(COMMAND mktemp -d "${tmp}/sorv-consumer-${MODE}-XXXXXXXX"
                OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT IS_DIRECTORY "${work}")
  message(FATAL_ERROR "cannot make a temporary folder")
endif()

# Runs a step; on failure shows its output and stops, keeping the folder.
function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out WORKING_DIRECTORY "${work}")
  if(NOT rc EQUAL 0)
    message("${out}")
    message(FATAL_ERROR "consumer ${MODE}: ${what} failed (${rc}); "
                        "its files are kept in ${work}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(configure -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=${CONFIG})
if(MAKE_PROGRAM)
  list(APPEND configure -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
elseif(CXX_COMPILER)
  list(APPEND configure -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()

if(MODE STREQUAL "package")
  step("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}"
       --prefix "${work}/prefix" --config ${CONFIG})
  # The pkg-config file names the headers, the libraries a host links and
  # the library to load: the loading example, built with its flags alone,
  # links and runs (under wine, from the installed bin/, beside the DLLs).
  find_program(PKG_CONFIG NAMES pkg-config REQUIRED)
  set(ENV{PKG_CONFIG_PATH} "")
  file(GLOB_RECURSE pc "${work}/prefix/*/pkgconfig/sorv.pc")
  get_filename_component(pc_dir "${pc}" DIRECTORY)
  set(ENV{PKG_CONFIG_LIBDIR} "${pc_dir}")
  step("pkg-config" ${PKG_CONFIG} --variable=library sorv)
  string(STRIP "${step_output}" pc_library)
  step("pkg-config" ${PKG_CONFIG} --cflags-only-I sorv)
  string(REGEX REPLACE "^-I([^ ]+).*$" "\\1" pc_include "${step_output}")
  string(STRIP "${pc_include}" pc_include)
  if(NOT EXISTS "${pc_library}" OR
     NOT EXISTS "${pc_include}/sorv/sorv_server.h")
    message(FATAL_ERROR "consumer ${MODE}: sorv.pc names no library "
                        "(${pc_library}) or no headers (${pc_include}); "
                        "its files are kept in ${work}")
  endif()
  step("pkg-config" ${PKG_CONFIG} --cflags --libs sorv)
  separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
  if(TOOLCHAIN)
    set(pc_host "${work}/prefix/bin/load_sorv${EXE_SUFFIX}")
  else()
    step("pkg-config" ${PKG_CONFIG} --variable=libdir sorv)
    string(STRIP "${step_output}" pc_libdir)
    set(pc_host "${work}/pkg-config/load_sorv")
    file(MAKE_DIRECTORY "${work}/pkg-config")
    list(APPEND pc_flags -ldl "-Wl,-rpath,${pc_libdir}")
  endif()
  step("building the example with sorv.pc's flags" ${CXX_COMPILER}
       -std=c++17 -Wall -Wextra -Wpedantic -Werror
       "${SOURCE_DIR}/examples/load_sorv.cpp" ${pc_flags} -o "${pc_host}")
  if(TOOLCHAIN)
    # A cross build searches only its own root for packages: name the
    # package's folder itself.
    file(GLOB_RECURSE config "${work}/prefix/*/sorvConfig.cmake")
    get_filename_component(config_dir "${config}" DIRECTORY)
    list(APPEND configure -Dsorv_DIR=${config_dir})
  else()
    list(APPEND configure -DCMAKE_PREFIX_PATH=${work}/prefix)
  endif()
elseif(MODE STREQUAL "subdirectory")
  list(APPEND configure -DSORV_SOURCE_DIR=${SOURCE_DIR})
else()
  message(FATAL_ERROR "MODE must be package or subdirectory")
endif()

step("configuring" ${CMAKE_COMMAND} -S "${CMAKE_CURRENT_LIST_DIR}/${MODE}"
     -B "${work}/build" ${configure})
step("building" ${CMAKE_COMMAND} --build "${work}/build" -j 4)

# Runs a host built by the consumer with the library to load; passes only
# when it printed its success line (SUCCESS, a whole line) and exited 0.
function(run_host host library success)
  if(emulator)
    # Under wine the library's path is given as a Windows path.
    string(REPLACE "/" "\\" library "Z:${library}")
  endif()
  execute_process(COMMAND ${emulator} "${host}" "${library}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  WORKING_DIRECTORY "${work}")
  message("${out}${err}")
  if(NOT out MATCHES "(^|\n)${success}\r?\n" OR out MATCHES "FAILED" OR
     NOT rc EQUAL 0)
    message(FATAL_ERROR "consumer ${MODE}: ${host} did not pass (exit ${rc});"
                        " its files are kept in ${work}")
  endif()
endfunction()

file(READ "${work}/build/library.txt" library)
run_host("${work}/build/consumer_host${EXE_SUFFIX}" "${library}"
         "consumer host: PASSED")
run_host("${work}/build/load_sorv${EXE_SUFFIX}" "${library}" "load_sorv: done")
if(pc_host)
  run_host("${pc_host}" "${pc_library}" "load_sorv: done")
endif()

if(MODE STREQUAL "subdirectory")
  # A build without the tests has no fault library and no library of it
  # names one. The check of libsorv's own dependencies shows that objdump
  # read them.
  file(GLOB built "${work}/build/sorv/bin/*")
  set(checked_sorv FALSE)
  foreach(file IN LISTS built)
    get_filename_component(name "${file}" NAME)
    if(name MATCHES "fault")
      message(FATAL_ERROR "consumer ${MODE}: a build without the tests "
                          "made ${name}")
    endif()
    if(NOT name MATCHES "^(lib)?(sorv|sorvi|zebtrace|activeobject|velk|hadrixutil|aai|password|winfile)[.](so[.0-9]*|dll)$")
      continue()
    endif()
    step("objdump -p ${name}" ${OBJDUMP} -p "${file}")
    string(REGEX MATCHALL "(NEEDED|DLL Name:)[ \t]+[^\n]+" needs
           "${step_output}")
    if(needs MATCHES "fault")
      message(FATAL_ERROR "consumer ${MODE}: ${name} needs a fault library: "
                          "${needs}")
    endif()
    if(name MATCHES "^(lib)?sorv[.]" AND needs MATCHES "libsorvi")
      set(checked_sorv TRUE)
    endif()
  endforeach()
  if(NOT checked_sorv)
    message(FATAL_ERROR "consumer ${MODE}: objdump showed no dependency of "
                        "the sorv library on libsorvi")
  endif()
endif()

file(REMOVE_RECURSE "${work}")
message("consumer ${MODE}: passed")
