# SPDX-License-Identifier: Zlib
# Checks that each man page in docs/, installed as it is, names the
# project's version in its .TH line and carries a date there, so that
# `man -l docs/zelk.1` and the installed page say the same and the truth.
#
#   cmake -DVERSION=2.0.0 -DPAGES="docs/zelk.1;docs/unzelk.1" -P man_pages_check.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT VERSION OR NOT PAGES)
  message(FATAL_ERROR "man_pages_check: VERSION and PAGES must be set")
endif()
set(faults "")
foreach(page IN LISTS PAGES)
  file(STRINGS ${page} lines REGEX "^\\.TH ")
  list(LENGTH lines count)
  # .TH TITLE SECTION DATE "zelk VERSION" "User Commands"
  if(NOT count EQUAL 1)
    list(APPEND faults "${page}: ${count} .TH lines, not one")
  elseif(NOT lines MATCHES "^\\.TH [A-Z]+ 1 ([^ ]+) \"zelk ([^\"]*)\"")
    list(APPEND faults "${page}: the .TH line does not read .TH NAME 1 DATE \"zelk VERSION\": ${lines}")
  else()
    set(date "${CMAKE_MATCH_1}")
    set(page_version "${CMAKE_MATCH_2}")
    if(NOT date MATCHES "^[0-9][0-9][0-9][0-9]-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$")
      list(APPEND faults "${page}: the date is \"${date}\", not YYYY-MM-DD")
    endif()
    if(NOT page_version STREQUAL VERSION)
      list(APPEND faults "${page}: says version \"${page_version}\", the project is ${VERSION}")
    endif()
  endif()
endforeach()
if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "${text}")
endif()
list(LENGTH PAGES count)
message(STATUS "${count} man pages of version ${VERSION}, each dated")
