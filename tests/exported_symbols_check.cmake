# SPDX-License-Identifier: Zlib
# Checks that a library of the project exports its public interface and
# nothing else: every visible symbol belongs to a name that the public
# headers mark with MARK (ZELK_API, ZELK_PHYSFS_API), and every marked name
# is there.  So no internal name (zelk::input_file, zelk::search_directory,
# zelk::text...) leaks, whatever is added later.
#
#   cmake -DLIBRARY=libzelk.so -DMARK=ZELK_API -DHEADER_DIR=include/zelk [-DVERSION_NODE=ZELK_2]
#         [-DNM=nm] [-DREADELF=readelf] -P exported_symbols_check.cmake
#
# With VERSION_NODE, every symbol of a shared library must carry that
# version (cmake/zelk.map), or a node of a later minor version, ZELK_2.1.
#
# A shared library is read with nm -D: its dynamic symbols, all of which
# must be public.  A static one is read with readelf: its global symbols of
# default visibility, of which those of the project's own (zelk::..., zelk_...)
# must be public; the copies of std:: templates that any C++ object carries
# are the linker's business.
cmake_minimum_required(VERSION 3.25)

foreach(required LIBRARY MARK HEADER_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "exported_symbols_check: ${required} is not set")
  endif()
endforeach()
if(NOT NM)
  set(NM nm)
endif()
if(NOT READELF)
  set(READELF readelf)
endif()

# What the headers mark: classes, and functions (C and C++ alike).
file(GLOB headers ${HEADER_DIR}/*.h ${HEADER_DIR}/*.hpp)
list(FILTER headers EXCLUDE REGEX "/export\\.hp?p?$")
set(public_classes "")
set(public_functions "")
foreach(header IN LISTS headers)
  file(READ ${header} text)
  string(REGEX MATCHALL "class ${MARK} [A-Za-z0-9_]+" classes "${text}")
  foreach(class IN LISTS classes)
    string(REGEX REPLACE ".* " "" class "${class}")
    list(APPEND public_classes ${class})
  endforeach()
  string(REGEX MATCHALL "${MARK} [^;{(]*\\(" functions "${text}")
  foreach(function IN LISTS functions)
    string(REGEX REPLACE ".*[^A-Za-z0-9_]([A-Za-z0-9_]+)\\($" "\\1" function "${function}")
    list(APPEND public_functions ${function})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES public_classes)
list(REMOVE_DUPLICATES public_functions)
if(NOT public_classes AND NOT public_functions)
  message(FATAL_ERROR "exported_symbols_check: no header in ${HEADER_DIR} marks anything ${MARK}")
endif()

get_filename_component(extension ${LIBRARY} LAST_EXT)
if(extension STREQUAL ".a")
  set(shared FALSE)
  execute_process(COMMAND ${READELF} -sW -C ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
else()
  set(shared TRUE)
  execute_process(COMMAND ${NM} -D -C --defined-only ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
endif()
if(failed)
  message(FATAL_ERROR "exported_symbols_check: cannot list the symbols of ${LIBRARY}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(symbols "")
set(unversioned "")
foreach(line IN LISTS lines)
  if(shared)
    # "0000000000002d70 T zelk_physfs_register@@ZELK_2"
    if(NOT line MATCHES "^[0-9a-f]* [A-Za-z] (.*)$")
      continue()
    endif()
    set(symbol "${CMAKE_MATCH_1}")
    if(line MATCHES "^[0-9a-f]* A ")
      continue()  # a version node, such as ZELK_2
    endif()
    if(VERSION_NODE AND NOT symbol MATCHES "@@${VERSION_NODE}(\\.[0-9]+)?$")
      list(APPEND unversioned "${symbol}")
    endif()
  else()
    # "   12: 0000000000000000   45 FUNC    GLOBAL DEFAULT    3 zelk_version"
    if(NOT line MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9]+ [A-Z_]+ +(GLOBAL|WEAK) +DEFAULT +([A-Z0-9]+) (.*)$")
      continue()
    endif()
    if(CMAKE_MATCH_2 STREQUAL "UND")
      continue()
    endif()
    set(symbol "${CMAKE_MATCH_3}")
  endif()
  string(REGEX REPLACE "@@?[A-Za-z0-9_.]+$" "" symbol "${symbol}")
  list(APPEND symbols "${symbol}")
endforeach()

set(unexpected "")
set(seen_names "")
foreach(symbol IN LISTS symbols)
  string(REGEX REPLACE "^(typeinfo name for|typeinfo for|vtable for|VTT for|non-virtual thunk to|virtual thunk to) " ""
         name "${symbol}")
  set(public FALSE)
  if(name MATCHES "^([A-Za-z0-9_]+)$" AND CMAKE_MATCH_1 IN_LIST public_functions)
    set(public TRUE)  # a C function
    list(APPEND seen_names ${CMAKE_MATCH_1})
  elseif(name MATCHES "^zelk::([A-Za-z0-9_]+)(::|$)" AND CMAKE_MATCH_1 IN_LIST public_classes)
    set(public TRUE)
    list(APPEND seen_names ${CMAKE_MATCH_1})
  elseif(name MATCHES "^zelk::([A-Za-z0-9_]+)(\\[abi:[a-z0-9]+\\])?\\(" AND CMAKE_MATCH_1 IN_LIST public_functions)
    set(public TRUE)
    list(APPEND seen_names ${CMAKE_MATCH_1})
  elseif(NOT shared AND NOT name MATCHES "^zelk(::|_)")
    set(public TRUE)  # std::'s, in a static archive
  endif()
  if(NOT public)
    list(APPEND unexpected "${symbol}")
  endif()
endforeach()

set(missing "")
foreach(name IN LISTS public_classes public_functions)
  if(NOT name IN_LIST seen_names)
    list(APPEND missing ${name})
  endif()
endforeach()

if(unversioned)
  list(JOIN unversioned "\n  " unversioned_text)
  message(FATAL_ERROR "${LIBRARY}:\nnot of the version ${VERSION_NODE}:\n  ${unversioned_text}")
endif()
if(unexpected OR missing)
  list(JOIN unexpected "\n  " unexpected_text)
  list(JOIN missing "\n  " missing_text)
  message(FATAL_ERROR "${LIBRARY}:\nexported but not marked ${MARK} in the headers:\n  ${unexpected_text}\n"
                      "marked ${MARK} but not exported:\n  ${missing_text}")
endif()
list(LENGTH symbols count)
message(STATUS "${LIBRARY}: ${count} symbols, all of them public")
