# SPDX-License-Identifier: Zlib
# Read by CPack as it starts (CPACK_PROJECT_CONFIG_FILE): the shared
# library's package depends on what dpkg-shlibdeps finds the library built
# here to need.  CPack's own search is off for that package, since a shared
# library that it finds makes its maintainer scripts call ldconfig, where
# Debian has the package's ldconfig trigger do it.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
include(${CPACK_ZELK_DEBIAN_DIR}/built_library.cmake)
set(shlibdeps_dir ${CPACK_ZELK_DEBIAN_DIR}/shlibdeps)
# dpkg-shlibdeps reads the source package's control file, of which a stanza
# for the package is enough.
file(WRITE ${shlibdeps_dir}/debian/control "Source: zelk\n\nPackage: ${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME}\nArchitecture: any\n")
# It warns that the library is not in a package's directory yet, which is
# so here: its words are shown only when it fails.
execute_process(COMMAND dpkg-shlibdeps -O "-e${zelk_library_file}"
  WORKING_DIRECTORY ${shlibdeps_dir} OUTPUT_VARIABLE substitution ERROR_VARIABLE said RESULT_VARIABLE failed)
if(failed OR NOT substitution MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps cannot tell what ${zelk_library_file} needs:\n${said}")
endif()
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
