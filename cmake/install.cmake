# What `cmake --install` puts in place beside the programs: the libraries,
# their headers, a CMake package exporting zelk::zelk (and zelk::physfs when
# it is built) and pkg-config files.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(zelk_libraries zelk_library)
if(TARGET zelk_physfs)
  list(APPEND zelk_libraries zelk_physfs)
  set(ZELK_HAS_PHYSFS ON)
else()
  set(ZELK_HAS_PHYSFS OFF)
endif()

if(BUILD_SHARED_LIBS)
  set_target_properties(${zelk_libraries} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  # The installed programs and the archiver find the library beside them
  # wherever the tree is installed.
  set_target_properties(zelk unzelk PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  if(TARGET zelk_physfs)
    set_target_properties(zelk_physfs PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  if(NOT WIN32 AND NOT APPLE)
    # Versioned symbols, and only the project's own: the copies of library
    # templates that the objects carry stay inside.
    set(version_script ${CMAKE_CURRENT_LIST_DIR}/zelk.map)
    foreach(library IN LISTS zelk_libraries)
      target_link_options(${library} PRIVATE "LINKER:--version-script=${version_script}")
      set_property(TARGET ${library} APPEND PROPERTY LINK_DEPENDS ${version_script})
    endforeach()
  endif()
endif()

install(TARGETS ${zelk_libraries} EXPORT zelk_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/zelk DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  PATTERN physfs.h EXCLUDE)
if(ZELK_HAS_PHYSFS)
  install(FILES include/zelk/physfs.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zelk)
endif()

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zelk)
install(EXPORT zelk_targets NAMESPACE zelk:: FILE zelk-targets.cmake DESTINATION ${package_dir})
configure_package_config_file(cmake/zelk-config.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/zelk-config.cmake
  INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zelk-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zelk-config.cmake ${CMAKE_CURRENT_BINARY_DIR}/zelk-config-version.cmake
  DESTINATION ${package_dir})

# The pkg-config files name the prefix relative to their own place, so the
# tree works wherever `cmake --install --prefix` puts it.
set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ZELK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH prefix_from_pc "/prefix/${pkgconfig_dir}" "/prefix")
  string(REGEX REPLACE "/$" "" prefix_from_pc "${prefix_from_pc}")
  set(ZELK_PC_PREFIX "\${pcfiledir}/${prefix_from_pc}")
endif()
set(pc_files zelk)
if(ZELK_HAS_PHYSFS)
  list(APPEND pc_files zelk-physfs)
endif()
foreach(pc IN LISTS pc_files)
  configure_file(cmake/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${pkgconfig_dir})
endforeach()
