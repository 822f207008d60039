# Cross build for Windows x86-64 with Debian's mingw-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Whatever runs a built program on the build machine does so under wine, in
# a prefix and home of the build's own, never in the user's (the prefix's
# Desktop and Documents are links to HOME). The tests do not rely on this:
# cmake/wine_test.cmake runs them and checks what they printed, since wine's
# exit code alone does not show a crash.
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all
    WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix HOME=${CMAKE_BINARY_DIR}/wine-home
    WINEDLLOVERRIDES=winemenubuilder.exe,mscoree,mshtml=d wine)
