# The hosts, the same in both consumer projects: the consumer host and the
# integrators' loading example (examples/load_sorv.cpp). Each links the
# interface and trace libraries, but not the server library, which it loads
# at run time; of that it needs only the headers.
set(consumer_host_source ${CMAKE_CURRENT_LIST_DIR}/consumer_host.cpp)
set(load_sorv_source ${CMAKE_CURRENT_LIST_DIR}/../../examples/load_sorv.cpp)
get_target_property(sorv_real_target sorv::sorv ALIASED_TARGET)
foreach(host consumer_host load_sorv)
  add_executable(${host} ${${host}_source})
  target_link_libraries(${host} PRIVATE sorv::sorvi sorv::zebtrace
                                        ${CMAKE_DL_LIBS})
  target_include_directories(${host} PRIVATE
    $<TARGET_PROPERTY:sorv::sorv,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(${host} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  # Built before the host, though not linked by it.
  if(sorv_real_target)
    add_dependencies(${host} ${sorv_real_target})
  endif()
endforeach()

if(WIN32)
  # The hosts stand in a folder of their own. The DLLs that it links, and the
  # C++ run-time that it shares with them, go beside it; the server library
  # stays where it is and is loaded from there with its own dependencies.
  add_custom_command(TARGET consumer_host POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            $<TARGET_RUNTIME_DLLS:consumer_host>
            $<TARGET_FILE_DIR:sorv::sorvi>/libstdc++-6.dll
            $<TARGET_FILE_DIR:sorv::sorvi>/libgcc_s_seh-1.dll
            $<TARGET_FILE_DIR:sorv::sorvi>/libwinpthread-1.dll
            $<TARGET_FILE_DIR:consumer_host>
    COMMAND_EXPAND_LISTS)
endif()

# The library that the host is to load, for whoever runs it.
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/library.txt
     CONTENT "$<TARGET_FILE:sorv::sorv>")
