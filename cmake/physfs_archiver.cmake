# SPDX-License-Identifier: Zlib
# The PhysFS archiver, a library of its own beside the core one, built as
# ZELK_PHYSFS says: by default when pkg-config finds PhysFS for the platform
# being built for.
if(ZELK_PHYSFS_MODE STREQUAL "OFF")
  set(ZELK_SUMMARY_PHYSFS "PhysFS archiver: no (ZELK_PHYSFS=OFF)")
  return()
endif()
find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
  zelk_part_not_built(PHYSFS "PhysFS archiver" "pkg-config not found" "pkg-config libphysfs-dev")
  return()
endif()
pkg_check_modules(PHYSFS QUIET IMPORTED_TARGET physfs)
if(NOT PHYSFS_FOUND)
  if(CMAKE_CROSSCOMPILING)
    zelk_part_not_built(PHYSFS "PhysFS archiver" "PhysFS for ${CMAKE_SYSTEM_NAME} not found by pkg-config" "")
  else()
    zelk_part_not_built(PHYSFS "PhysFS archiver" "libphysfs-dev not found by pkg-config" "libphysfs-dev pkg-config")
  endif()
  return()
endif()
set(ZELK_SUMMARY_PHYSFS "PhysFS archiver: yes (ZELK_PHYSFS=${ZELK_PHYSFS_MODE}, PhysFS ${PHYSFS_VERSION})")

# Hidden by default, as the core is: it exports zelk_physfs_register alone.
function(zelk_physfs_library target core)
  add_library(${target} ${ARGN} src/bindings/physfs/physfs_archiver.cpp)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${target} PRIVATE ZELK_BUILDING_PHYSFS)
  target_include_directories(${target}
    PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>)
  # The public core alone, and the archiver's own header.
  zelk_include_root(${target} PRIVATE bindings/physfs)
  # PUBLIC: whoever registers the archiver calls PhysFS too.
  target_link_libraries(${target} PUBLIC PkgConfig::PHYSFS PRIVATE ${core} $<BUILD_INTERFACE:zelk_warnings>)
endfunction()
zelk_physfs_library(zelk_physfs zelk_library)
add_library(zelk::physfs ALIAS zelk_physfs)
set_target_properties(zelk_physfs PROPERTIES EXPORT_NAME physfs)
target_compile_definitions(zelk_physfs PUBLIC $<$<BOOL:${BUILD_SHARED_LIBS}>:ZELK_SHARED>)
# The tests also reach the archiver's hidden entry points (zelk::physfs_archiver):
# a static copy of it serves them when the installed library is shared.
if(BUILD_SHARED_LIBS)
  zelk_physfs_library(zelk_physfs_internal zelk_core STATIC)
else()
  add_library(zelk_physfs_internal ALIAS zelk_physfs)
endif()
