# SPDX-License-Identifier: Zlib
# zelkfs, the FUSE mount of an archive, built as ZELK_FUSE says: by default
# when pkg-config finds libfuse3 for the platform being built for (never for
# Windows, which has no FUSE).
if(ZELK_FUSE_MODE STREQUAL "OFF")
  set(ZELK_SUMMARY_FUSE "zelkfs: no (ZELK_FUSE=OFF)")
  return()
endif()
if(WIN32)
  zelk_part_not_built(FUSE zelkfs "Windows has no FUSE" "")
  return()
endif()
find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
  zelk_part_not_built(FUSE zelkfs "pkg-config not found" "pkg-config libfuse3-dev")
  return()
endif()
pkg_check_modules(FUSE3 QUIET IMPORTED_TARGET fuse3)
if(NOT FUSE3_FOUND)
  zelk_part_not_built(FUSE zelkfs "libfuse3-dev not found by pkg-config" "libfuse3-dev pkg-config")
  return()
endif()
set(ZELK_SUMMARY_FUSE "zelkfs: yes (ZELK_FUSE=${ZELK_FUSE_MODE})")

# The parts with their own tests, apart from the program's FUSE glue.
add_library(zelkfs_modules STATIC
  src/cli/zelkfs/archive_source.cpp
  src/cli/zelkfs/large_entry_pushes.cpp
  src/cli/zelkfs/mount_options.cpp
  src/cli/zelkfs/name_table.cpp
  src/cli/zelkfs/page_cache_prefill.cpp
)
zelk_include_root(zelkfs_modules PUBLIC util cli/zelkfs)
# The command line is read by libfuse's own option parser.
target_link_libraries(zelkfs_modules PUBLIC zelk_core Threads::Threads PRIVATE PkgConfig::FUSE3 zelk_warnings)

# The programs' common support and the core: none of the selection or the
# pipelines that zelk and unzelk have.
add_executable(zelkfs src/cli/zelkfs/zelkfs.cpp src/cli/zelkfs/ending_signals.cpp)
zelk_include_root(zelkfs PRIVATE util tools/names cli/common cli/zelkfs)
zelk_program(zelkfs)
target_link_libraries(zelkfs PRIVATE zelkfs_modules PkgConfig::FUSE3)

install(TARGETS zelkfs RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/zelkfs.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(BUILD_SHARED_LIBS)
  set_target_properties(zelkfs PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
