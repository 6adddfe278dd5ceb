# SPDX-License-Identifier: Zlib
# What `cmake --install` puts in place beside the programs: the libraries,
# their headers, a CMake package exporting zelk::zelk (and zelk::physfs when
# it is built), zelk::zelk_program and zelk_add_archive(), and pkg-config
# files.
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
    # Within a major version the C interface only grows (abi/, tests/abi),
    # so the shared library's name carries the major version alone.
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  # The archiver finds the library beside it wherever the tree is installed.
  # (The programs link the core statically: they use its hidden internals.)
  if(TARGET zelk_physfs)
    set_target_properties(zelk_physfs PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  if(NOT WIN32 AND NOT APPLE)
    # Versioned symbols, and only the project's own: the copies of library
    # templates that the objects carry stay inside (see zelk.map).
    set(version_script ${CMAKE_CURRENT_LIST_DIR}/zelk.map)
    foreach(library IN LISTS zelk_libraries)
      target_link_options(${library} PRIVATE "LINKER:--version-script=${version_script}")
      set_property(TARGET ${library} APPEND PROPERTY LINK_DEPENDS ${version_script})
    endforeach()
  endif()
endif()

# The shared library itself is the run-time component, for the packages that
# split it from the rest (cmake/package_debian.cmake).
install(TARGETS ${zelk_libraries} EXPORT zelk_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/zelk DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  PATTERN physfs.h EXCLUDE)
if(ZELK_HAS_PHYSFS)
  install(FILES include/zelk/physfs.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zelk)
endif()

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zelk)
install(EXPORT zelk_targets NAMESPACE zelk:: FILE zelk-targets.cmake DESTINATION ${package_dir})
# The program as installed beside the package, for zelk::zelk_program.
set(ZELK_PROGRAM ${CMAKE_INSTALL_BINDIR}/zelk${CMAKE_EXECUTABLE_SUFFIX})
configure_package_config_file(cmake/zelk-config.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/zelk-config.cmake
  INSTALL_DESTINATION ${package_dir} PATH_VARS ZELK_PROGRAM)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zelk-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zelk-config.cmake ${CMAKE_CURRENT_BINARY_DIR}/zelk-config-version.cmake
  cmake/zelk-add-archive.cmake DESTINATION ${package_dir})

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
# The C++ runtime that a C program must link beside the static library (the
# shared one links it itself).  Cflags take no -std: they serve C and C++
# programs alike, and C++20, which the C++ headers need, is in the variable
# cxxflags (`c++ $(pkg-config --variable=cxxflags zelk) ...`).
set(ZELK_PC_CXXFLAGS "-std=c++20")
list(TRANSFORM ZELK_CXX_RUNTIME PREPEND " -l" OUTPUT_VARIABLE runtime_flags)
string(JOIN "" runtime_flags ${runtime_flags})
if(BUILD_SHARED_LIBS)
  set(ZELK_PC_CFLAGS " -DZELK_SHARED")
  set(ZELK_PC_LIBS "")
  # For `pkg-config --static`, where a static library lies beside the shared
  # one (as the Debian packages have it).
  set(ZELK_PC_LIBS_PRIVATE "${runtime_flags}")
else()
  set(ZELK_PC_CFLAGS "")
  set(ZELK_PC_LIBS "${runtime_flags}")
  set(ZELK_PC_LIBS_PRIVATE "")
  if(WIN32)
    # MinGW's C++ runtime, libgcc and winpthread come as DLLs that no Windows
    # has: linked statically, as the programs are, a program starts with no
    # DLL beside it.  The C compiler's driver takes -static-libstdc++ only
    # for the runtime it adds itself, so it is -static here.
    string(APPEND ZELK_PC_LIBS " -static")
  endif()
endif()
foreach(pc IN LISTS pc_files)
  configure_file(cmake/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${pkgconfig_dir})
endforeach()

# The documents that the man pages and the headers refer to.
install(FILES docs/FORMAT.md docs/LIBRARY.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
