# SPDX-License-Identifier: Zlib
# The Debian packages, one for each install component: zelk (the programs),
# zelkfs, the shared library (named for its SOVERSION, as Debian names
# libraries), libzelk-dev (headers, pkg-config and CMake files, and the
# static library of the inner static tree) and python3-zelk (the module of
# the static tree).  Each carries the copyright in Debian's machine-readable
# form and a changelog.Debian.gz; the man pages are compressed by
# package_documents.cmake, once CPack has installed them.
set(ZELK_PACKAGE_MAINTAINER "The zelk developers <maintainers@users.noreply.c-seed-5fc6f2a7.example>"
    CACHE STRING "The Maintainer field of the Debian packages")
set(ZELK_DEBIAN_REVISION 1 CACHE STRING "The Debian revision of the packages' version")

get_target_property(soversion zelk_library SOVERSION)
set(library_package libzelk${soversion})
set(packages programs:zelk zelkfs:zelkfs library:${library_package} development:libzelk-dev python:python3-zelk)

# The Python the module is built for, by the static tree: Debian's own.
execute_process(COMMAND /usr/bin/python3 -c "import sys; print('%d.%d' % sys.version_info[:2])"
  OUTPUT_VARIABLE python_version OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ZELK_PACKAGE makes python3-zelk for /usr/bin/python3, which does not run")
endif()
string(REGEX REPLACE "^3\\." "" python_minor "${python_version}")
math(EXPR python_next "${python_minor} + 1")

find_program(ZELK_GZIP gzip REQUIRED)
# The changelog entry's date: SOURCE_DATE_EPOCH's, which string(TIMESTAMP)
# takes, or else the last commit's, so that it says when the tree was made.
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(saved_epoch STREQUAL "" AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
  endif()
endif()
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
# The licence's text as a field's continuation lines: each indented by a
# space, an empty one as " .".
string(REGEX REPLACE "^zlib License\n\n[^\n]*\n\n" "" licence "${licence}")
string(REGEX REPLACE "\n$" "" licence "${licence}")
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "\n" "\n " licence " ${licence}")
set(debian_dir ${PROJECT_BINARY_DIR}/debian)
file(WRITE ${debian_dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: zelk
Upstream-Contact: ${ZELK_PACKAGE_MAINTAINER}

Files: *
Copyright: 2026 The zelk developers
License: Zlib

License: Zlib
${licence}
")
file(WRITE ${debian_dir}/changelog.Debian
"zelk (${PROJECT_VERSION}-${ZELK_DEBIAN_REVISION}) unstable; urgency=medium

  * Packages of zelk ${PROJECT_VERSION}; see changelog.gz for what it brings.

 -- ${ZELK_PACKAGE_MAINTAINER}  ${changelog_date}
")
file(WRITE ${debian_dir}/shlibs "libzelk ${soversion} ${library_package} (>= ${PROJECT_VERSION})\n")
file(WRITE ${debian_dir}/triggers "activate-noawait ldconfig\n")
# Built by the project itself, never uploaded to Debian: no bug of Debian's
# asks for these packages, and so none is closed.
foreach(entry IN LISTS packages)
  string(REGEX REPLACE "^[^:]*:" "" package "${entry}")
  file(WRITE ${debian_dir}/overrides/${package}
    "# Built by the project, not uploaded to Debian: there is no bug to close.\n"
    "${package}: initial-upload-closes-no-bugs\n")
endforeach()
# Compressed as Debian's tools compress: at the best level, with no name or
# time in the header.
foreach(document changelog.Debian:${debian_dir}/changelog.Debian changelog:${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  string(REGEX MATCH "^[^:]*" name "${document}")
  string(REGEX REPLACE "^[^:]*:" "" source "${document}")
  execute_process(COMMAND ${ZELK_GZIP} -9nc ${source} OUTPUT_FILE ${debian_dir}/${name}.gz)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_CONTACT "${ZELK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZELK_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE zelk)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The library's shlibs file and ldconfig trigger are written here, and what
# it depends on found as CPack starts (package_library_depends.cmake),
# rather than by CPack, whose maintainer scripts would call ldconfig.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${debian_dir}/shlibs ${debian_dir}/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_library_depends.cmake)
set(CPACK_ZELK_DEBIAN_DIR ${debian_dir})
file(GENERATE OUTPUT ${debian_dir}/built_library.cmake
  CONTENT "set(zelk_library_file [[$<TARGET_FILE:zelk_library>]])\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# What each tree installs: the static one gives the Python module alone.
set(CPACK_INSTALL_CMAKE_PROJECTS
  ${PROJECT_BINARY_DIR} zelk shared /
  ${PROJECT_BINARY_DIR}/static zelk static /)
set(CPACK_COMPONENTS_SHARED programs zelkfs library development python)
set(CPACK_COMPONENTS_STATIC python)
set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_SHARED})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_documents.cmake)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "packer and unpacker of flat zelk archives
zelk packs the files of a directory into one flat archive: a 12-byte
header, the files' bytes back to back, then a directory of 36-byte entries
sorted by name. It lists and checks everything before it writes, and the
archive takes its name only when complete.
unzelk lists, checks, prints and extracts such archives, and compares them
with the files they were packed from; every name is judged before the first
file is made.")
set(CPACK_DEBIAN_ZELKFS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_ZELKFS_PACKAGE_DEPENDS fuse3)
set(CPACK_COMPONENT_ZELKFS_DESCRIPTION "read-only FUSE mount of zelk archives
zelkfs checks a zelk archive whole, then mounts it through FUSE as one flat
read-only directory of its entries, found whatever their letter case, so
that any program reads them without extracting them.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "library to read and write zelk archives
libzelk checks and reads zelk archives, and writes them in one pass, for
C++20 and, through zelk.h, for C. This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "library to read and write zelk archives - development files
libzelk checks and reads zelk archives, and writes them in one pass, for
C++20 and, through zelk.h, for C. This package holds the headers, the
static library, the pkg-config file zelk.pc and the CMake package
(find_package(zelk)), and the guide to the library and the format.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/python3-zelk/postinst
  ${CMAKE_CURRENT_LIST_DIR}/debian/python3-zelk/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= ${python_version}), python3 (<< 3.${python_next})")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python 3 module to read and write zelk archives
The module zelk opens zelk archives, reads and streams their entries,
extracts them by unzelk's rules and writes new archives, which appear only
when complete.")

foreach(entry IN LISTS packages)
  string(REGEX MATCH "^[^:]*" component "${entry}")
  string(REGEX REPLACE "^[^:]*:" "" package "${entry}")
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.Debian.gz ${debian_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  install(FILES ${debian_dir}/overrides/${package} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
    COMPONENT ${component})
endforeach()
# The static library beside the shared one, from the static tree.
install(FILES ${PROJECT_BINARY_DIR}/static/src/core/libzelk.a DESTINATION ${CMAKE_INSTALL_LIBDIR}
  COMPONENT development)
