# Build rules shared by every target of the tree.

# Our own code compiles without a warning.
function(sorv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()

# A shared library of ours: warnings as errors, and `<PREFIX>_BUILDING` while
# it is built so that its export macro exports rather than imports.
function(sorv_shared_library target prefix)
  add_library(${target} SHARED ${ARGN})
  sorv_warnings(${target})
  target_compile_definitions(${target} PRIVATE ${prefix}_BUILDING)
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

if(MINGW)
  # One shared C++ run-time for every module: exceptions, strings and shared
  # handles cross the DLL boundaries safely only then.
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT EXISTS "${dll_path}")
      message(FATAL_ERROR "The run-time library ${dll} was not found")
    endif()
    file(COPY ${dll_path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endforeach()
endif()
