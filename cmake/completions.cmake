# SPDX-License-Identifier: Zlib
# The shell completions of the programs (completions/), where each shell
# looks for them below the prefix.  Debian's zsh reads vendor-completions;
# elsewhere zsh has site-functions.
if(WIN32)
  return()
endif()
if(EXISTS /etc/debian_version)
  set(zsh_directory ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
else()
  set(zsh_directory ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()
set(ZELK_ZSH_COMPLETION_DIR ${zsh_directory} CACHE PATH "Where zsh's completions go, below the prefix")

set(completed_programs zelk:programs unzelk:programs)
if(TARGET zelkfs)
  list(APPEND completed_programs zelkfs:zelkfs)
endif()
foreach(entry IN LISTS completed_programs)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 program)
  list(GET entry 1 component)
  install(FILES completions/bash/${program}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT ${component})
  install(FILES completions/zsh/_${program} DESTINATION ${ZELK_ZSH_COMPLETION_DIR} COMPONENT ${component})
  install(FILES completions/fish/${program}.fish
    DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT ${component})
endforeach()
# The function their fish completions share, which fish loads when called.
install(FILES completions/fish/functions/__zelk_complete_archives.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_functions.d COMPONENT programs)
