# Build rules shared by every target of the tree.

# Our own code compiles without a warning: the presets and CI make every
# warning an error (SORV_WARNINGS_AS_ERRORS); a project that builds this tree
# with another compiler gets the warnings alone.
function(sorv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(SORV_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The names of a library of ours. The target carries the project's prefix
# (sorv_velk), so that it clashes with no target of a project that includes
# this tree; its file and its exported name keep the library's own name
# (libvelk.so, velk.dll, sorv::velk), and sorv::<name> is also its name
# inside the tree, as it is for a project that finds the installed package.
function(sorv_library_names target)
  string(REGEX REPLACE "^sorv_" "" name ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name})
  endif()
  add_library(sorv::${name} ALIAS ${target})
endfunction()

# A shared library of ours: its names, its version, C++17 for whoever uses
# it, and `<PREFIX>_BUILDING` while it is built so that its export macro
# exports rather than imports.
function(sorv_shared_library target prefix)
  add_library(${target} SHARED ${ARGN})
  sorv_library_names(${target})
  sorv_warnings(${target})
  target_compile_definitions(${target} PRIVATE ${prefix}_BUILDING)
  target_compile_features(${target} PUBLIC cxx_std_17)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()

if(SORV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(SORV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
elseif(NOT SORV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "SORV_SANITIZE must be empty, address or thread")
endif()

# Every symbol is bound when a module loads, and the relocations are made
# read-only then: a lazy binding later would save the vector registers on
# the stack, with whatever part of a password a copy left in them.
if(NOT WIN32 AND NOT APPLE)
  add_link_options(LINKER:-z,now LINKER:-z,relro)
endif()

if(MINGW)
  # One shared C++ run-time for every module: exceptions, strings and shared
  # handles cross the DLL boundaries safely only then.
  set(SORV_MINGW_RUNTIME_DLLS "")
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT EXISTS "${dll_path}")
      message(FATAL_ERROR "The run-time library ${dll} was not found")
    endif()
    file(COPY ${dll_path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    list(APPEND SORV_MINGW_RUNTIME_DLLS ${dll_path})
  endforeach()
endif()
