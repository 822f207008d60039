# What `cmake --install` installs: the shared libraries that a host needs at
# run time, their public headers, the CMake package (sorv::<name> targets)
# and a pkg-config file. The headers of the tests' seams are not installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The headers go one level down, so that the stand-ins' folders (util/,
# trace/, password/, ...) clash with nothing else in the prefix.
set(SORV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/sorv)
set(SORV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/sorv)

set(sorv_installed_targets
  sorv sorvi sorv_varn_dll sorv_zebtrace sorv_activeobject sorv_velk
  sorv_hadrixutil sorv_aai sorv_password sorv_winfile)
install(TARGETS ${sorv_installed_targets}
  EXPORT sorvTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${SORV_INSTALL_INCLUDEDIR})

# A build with the fault points (one for the tests) has stand-ins that need
# the fault library at run time: the file goes with them, but it is no part
# of the package.
if(SORV_FAULT_POINTS)
  install(TARGETS sorv_fault
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(DIRECTORY
    ${PROJECT_SOURCE_DIR}/hadrix/sorv/sorv/include/
    ${PROJECT_BINARY_DIR}/include/
    ${PROJECT_SOURCE_DIR}/include/
    ${PROJECT_SOURCE_DIR}/platform/trace/include/
    ${PROJECT_SOURCE_DIR}/platform/activeobject/include/
    ${PROJECT_SOURCE_DIR}/platform/velk/include/
    ${PROJECT_SOURCE_DIR}/platform/util/include/
    ${PROJECT_SOURCE_DIR}/platform/aai/include/
    ${PROJECT_SOURCE_DIR}/platform/password/include/
    ${PROJECT_SOURCE_DIR}/platform/winfile/include/
  DESTINATION ${SORV_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h"
  PATTERN "registry_hooks.h" EXCLUDE
  PATTERN "live_objects.h" EXCLUDE
  PATTERN "copy_requests.h" EXCLUDE)
# Of the stand-ins' shared headers, the public ones need the export macros
# alone.
install(FILES ${PROJECT_SOURCE_DIR}/platform/common/include/varn/dll.h
        DESTINATION ${SORV_INSTALL_INCLUDEDIR}/varn)

if(MINGW)
  # The one C++ run-time that every module shares goes beside the DLLs.
  install(FILES ${SORV_MINGW_RUNTIME_DLLS}
          DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT sorvTargets
  NAMESPACE sorv::
  DESTINATION ${SORV_INSTALL_CMAKEDIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/sorvConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sorvConfig.cmake
  INSTALL_DESTINATION ${SORV_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/sorvConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/sorvConfig.cmake
    ${PROJECT_BINARY_DIR}/sorvConfigVersion.cmake
  DESTINATION ${SORV_INSTALL_CMAKEDIR})

# pkg-config: the compile and link flags, and the library's installed path
# as the variable `library` for a host that loads it at run time.
# The prefix is found from the file's own place, so that an installation
# moved elsewhere (or installed with `cmake --install --prefix`) still holds.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(SORV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  string(REGEX REPLACE "[^/]+" ".." up "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  set(SORV_PC_PREFIX "\${pcfiledir}/${up}")
endif()
set(SORV_PC_LIBDIR "\${exec_prefix}/${CMAKE_INSTALL_LIBDIR}")
set(SORV_PC_INCLUDEDIR "\${prefix}/${SORV_INSTALL_INCLUDEDIR}")
if(WIN32)
  set(SORV_PC_LIBRARY "\${exec_prefix}/${CMAKE_INSTALL_BINDIR}/sorv.dll")
else()
  set(SORV_PC_LIBRARY "\${libdir}/libsorv.so")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/sorv.pc.in
               ${PROJECT_BINARY_DIR}/sorv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sorv.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The host program, its bash completion script where bash-completion looks
# for it, its systemd unit and its manual page: the component "host". Installed, the host
# finds the server library in the library folder, and so do its libraries.
# A build without the host (SORV_BUILD_HOST off) installs the rest alone.
if(NOT TARGET sorv-host)
  return()
endif()
file(RELATIVE_PATH sorv_host_libdir_from_bindir
     ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
target_compile_definitions(sorv_host_client PRIVATE
  SORV_HOST_LIBDIR="${sorv_host_libdir_from_bindir}")
# sorv-host-serve, which runs sorv-host's `serve`, goes beside it.
install(TARGETS ${sorv_host_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT host)
if(NOT WIN32)
  set_target_properties(${sorv_host_programs} PROPERTIES
    INSTALL_RPATH "$ORIGIN;$ORIGIN/${sorv_host_libdir_from_bindir}")
  install(FILES ${PROJECT_SOURCE_DIR}/host/shell/sorv-host.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME sorv-host COMPONENT host)
endif()
if(NOT WIN32)
  # The systemd unit, made at install time so that it names the program
  # where this install puts it (--prefix included). It starts
  # sorv-host-serve itself: `sorv-host serve` would first start sorv-host,
  # only to turn it into sorv-host-serve.
  set(sorv_unit ${PROJECT_BINARY_DIR}/systemd/sorv-host.service)
  install(CODE "
    set(SORV_HOST_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/sorv-host-serve\")
    configure_file(${PROJECT_SOURCE_DIR}/host/systemd/sorv-host.service.in
                   ${sorv_unit} @ONLY)" COMPONENT host)
  install(FILES ${sorv_unit} DESTINATION lib/systemd/system COMPONENT host)
endif()
# sorv-discover, where the WSD-Print code is built: a program of its own,
# linked with no library of the project's that is loaded at run time.
if(TARGET sorv-discover)
  install(TARGETS sorv-discover RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT host)
endif()
if(SORV_HOST_MAN_PAGE)
  install(FILES ${SORV_HOST_MAN_PAGE}
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT host)
endif()
