# SPDX-License-Identifier: Zlib
# Run by CPack once a package's files are in place and before they are
# packed (CPACK_PRE_BUILD_SCRIPTS): the Debian packages' man pages are
# compressed as Debian's tools compress them, at the best level and with no
# name or time in the header, and their binaries lose what Debian's strip
# takes too (the compiler's .comment; a static library's debugging
# sections); the Windows zip has the pages as plain text instead, beside
# its other documents.  The source tarball is left alone.
if(CPACK_GENERATOR STREQUAL "DEB")
  file(GLOB_RECURSE files "${CPACK_TEMPORARY_DIRECTORY}/*")
  foreach(file IN LISTS files)
    if(IS_SYMLINK ${file})
      continue()
    endif()
    file(READ ${file} magic LIMIT 8 HEX)
    if(magic MATCHES "^7f454c46")
      set(options --remove-section=.comment --remove-section=.note)
    elseif(magic STREQUAL "213c617263683e0a")  # "!<arch>\n"
      set(options --strip-debug --remove-section=.comment --remove-section=.note --enable-deterministic-archives)
    else()
      continue()
    endif()
    execute_process(COMMAND strip ${options} ${file} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${file} could not be stripped for the package")
    endif()
  endforeach()
endif()
file(GLOB_RECURSE files "${CPACK_TEMPORARY_DIRECTORY}/*.1")
list(FILTER files INCLUDE REGEX "/share/man/man1/[^/]*\\.1$")
foreach(page IN LISTS files)
  get_filename_component(manuals ${page} DIRECTORY)
  get_filename_component(share ${manuals}/../.. ABSOLUTE)
  if(CPACK_GENERATOR STREQUAL "DEB")
    execute_process(COMMAND gzip -9n ${page} RESULT_VARIABLE failed)
  elseif(CPACK_GENERATOR STREQUAL "ZIP")
    get_filename_component(name ${page} NAME_WE)
    # UTF-8 (the pages have Greek letters), with no overstriking for bold or
    # underlining.
    execute_process(COMMAND groff -man -Tutf8 -P-cbou ${page}
      OUTPUT_FILE ${share}/doc/zelk/${name}.txt RESULT_VARIABLE failed)
    file(REMOVE ${page})
  else()
    set(failed 0)
  endif()
  if(failed)
    message(FATAL_ERROR "${page} could not be made ready for the package")
  endif()
endforeach()
if(CPACK_GENERATOR STREQUAL "ZIP" AND files)
  list(GET files 0 page)
  get_filename_component(manuals ${page}/../.. ABSOLUTE)
  file(REMOVE_RECURSE ${manuals})
endif()
