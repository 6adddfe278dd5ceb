# The PhysFS archiver, a library of its own beside the core one, built when
# pkg-config finds PhysFS for the platform being built for.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(PHYSFS QUIET IMPORTED_TARGET physfs)
endif()
if(NOT PHYSFS_FOUND)
  message(STATUS "PhysFS not found: no PhysFS archiver")
  return()
endif()

add_library(zelk_physfs src/physfs/physfs_archiver.cpp)
add_library(zelk::physfs ALIAS zelk_physfs)
set_target_properties(zelk_physfs PROPERTIES EXPORT_NAME physfs)
target_include_directories(zelk_physfs
  PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>
  PRIVATE src)
# PUBLIC: whoever registers the archiver calls PhysFS too.
target_link_libraries(zelk_physfs PUBLIC PkgConfig::PHYSFS PRIVATE zelk_library $<BUILD_INTERFACE:zelk_warnings>)
