# SPDX-License-Identifier: Zlib
# The packages of a release, made by `cmake --workflow --preset package`
# into build/package: this tree (the preset's, with the shared library)
# gives the Debian packages and the source tarball; it builds two more trees
# inside itself, a static one for the static library and the Python module
# (which links the library statically), and the Windows one, whose own CPack
# configuration (cmake/package_windows.cmake) makes the zip.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/package_windows.cmake)
  return()
endif()
if(NOT BUILD_SHARED_LIBS OR NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "ZELK_PACKAGE packages a shared build for /usr: configure with the preset package")
endif()
find_program(ZELK_MINGW_CXX i686-w64-mingw32-g++-posix)
if(NOT ZELK_MINGW_CXX)
  message(FATAL_ERROR "ZELK_PACKAGE makes the Windows zip too, with MinGW-w64 (apt-get install g++-mingw-w64-i686)")
endif()

set(CPACK_PACKAGE_NAME zelk)
set(CPACK_PACKAGE_VENDOR "The zelk developers")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The source tarball: the tree as it is, without the builds or git's files.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME zelk-${PROJECT_VERSION})
# CPack writes the patterns into CPackSourceConfig.cmake as they are, to be
# read back as CMake strings: each backslash of a pattern is written twice.
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\\\\\1" source_pattern "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES "^${source_pattern}/build/" "/\\\\.git/" "/\\\\.git$" "/__pycache__/" "\\\\.pyc$")

# The two trees built inside this one, each by a build of its own that the
# build step runs: one at a time (they share ninja's console pool), with
# ZELK_PACKAGE_JOBS jobs beside this tree's own.
include(ExternalProject)
set(ZELK_PACKAGE_JOBS 4 CACHE STRING "How many jobs each inner build of the package workflow runs")
set(inner_settings -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DZELK_BUILD_TESTS=OFF -DZELK_WERROR=${ZELK_WERROR}
    -DZELK_PHYSFS=OFF -DZELK_FUSE=OFF)
function(zelk_inner_tree name)
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/${name}
    PREFIX ${PROJECT_BINARY_DIR}/inner_trees
    CMAKE_ARGS ${inner_settings} ${ARGN}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel ${ZELK_PACKAGE_JOBS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_CONFIGURE ON
    USES_TERMINAL_BUILD ON)
endfunction()
zelk_inner_tree(static -DCMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX} -DBUILD_SHARED_LIBS=OFF -DZELK_PYTHON=ON
  -DZELK_PYTHON_INSTALL_DIR:PATH=lib/python3/dist-packages
  "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}" "-DCMAKE_SHARED_LINKER_FLAGS=${CMAKE_SHARED_LINKER_FLAGS}"
  "-DCMAKE_MODULE_LINKER_FLAGS=${CMAKE_MODULE_LINKER_FLAGS}")
zelk_inner_tree(windows -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-i686.cmake -DZELK_PYTHON=OFF
  -DZELK_PACKAGE=ON)

include(${CMAKE_CURRENT_LIST_DIR}/package_debian.cmake)
include(CPack)
