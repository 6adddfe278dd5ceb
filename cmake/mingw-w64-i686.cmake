# SPDX-License-Identifier: Zlib
# Cross build of the 32-bit Windows console programs with Debian's MinGW-w64
# (g++-mingw-w64-i686); ctest runs them under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZELK_MINGW_PREFIX i686-w64-mingw32)
# The POSIX thread model: with the win32 one, this GCC's library has no
# std::mutex, which GoogleTest needs.  The programs start no thread either way.
set(CMAKE_C_COMPILER ${ZELK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELK_MINGW_PREFIX}-windres)
# For release builds and `cmake --install --strip`.
set(CMAKE_STRIP /usr/bin/${ZELK_MINGW_PREFIX}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${ZELK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime, winpthread included: the programs need no DLL beside the
# system's own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# pkg-config looks for the target's libraries only, so it finds none of the
# build machine's (PhysFS among them).
set(ENV{PKG_CONFIG_LIBDIR} ${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
