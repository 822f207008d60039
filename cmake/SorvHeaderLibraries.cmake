# Header-only libraries from Debian (libcli11-dev, nlohmann-json3-dev), for
# every build, the Windows cross build included. Debian puts them under
# /usr/include, which a cross build must not search whole: the native C
# library's headers there would shadow mingw-w64's. So the build tree gets a
# folder of its own holding a link to just the library's header folder.
function(sorv_header_library target folder probe package)
  find_path(${target}_ROOT ${probe} NO_CMAKE_FIND_ROOT_PATH
            PATHS /usr/include)
  if(NOT ${target}_ROOT)
    message(FATAL_ERROR
            "${probe} was not found (apt-get install ${package})")
  endif()
  set(root ${PROJECT_BINARY_DIR}/header-libraries/${target})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${${target}_ROOT}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${root})
endfunction()

sorv_header_library(sorv_cli11 CLI CLI/CLI.hpp libcli11-dev)
sorv_header_library(sorv_json nlohmann nlohmann/json.hpp nlohmann-json3-dev)
