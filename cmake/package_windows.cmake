# SPDX-License-Identifier: Zlib
# The Windows zip, zelk-VERSION-win32.zip, made by the package workflow from
# the Windows tree that it builds (see package.cmake): the programs, the
# static library with its headers, zelk.pc and the CMake package, as
# `cmake --install` lays them out, and the documents as plain text.
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT programs)
install(FILES README.md DESTINATION . COMPONENT programs)
install(FILES CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zelk)
set(CPACK_PACKAGE_VENDOR "The zelk developers")
set(CPACK_PACKAGE_FILE_NAME zelk-${PROJECT_VERSION}-win32)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_documents.cmake)
include(CPack)
