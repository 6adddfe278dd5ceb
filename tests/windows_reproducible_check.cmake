# SPDX-License-Identifier: Zlib
# Builds the Windows programs a second time, in a fresh directory of their
# own, and compares them byte for byte with the build under test: two builds
# of one commit must give the same files.  Run as
#   cmake -DSOURCE_DIR=... -DSECOND_BUILD=... -DTOOLCHAIN=... -DBUILD_TYPE=...
#         -DPROGRAMS=first.exe;second.exe -P this file
# The PE header's time stamp is checked as well, so that a second build
# linked within the same second as the first cannot hide one.
foreach(program ${PROGRAMS})
  # The COFF header follows the "PE\0\0" signature, whose offset is at 0x3c;
  # its time stamp is the header's third field, 8 bytes in.
  file(READ ${program} pe_offset OFFSET 60 LIMIT 4 HEX)
  string(SUBSTRING ${pe_offset} 0 2 low)
  string(SUBSTRING ${pe_offset} 2 2 high)
  math(EXPR at "0x${high}${low} + 8")
  file(READ ${program} stamp OFFSET ${at} LIMIT 4 HEX)
  if(NOT stamp STREQUAL "00000000")
    message(FATAL_ERROR "${program}: the PE header holds a time stamp (${stamp})")
  endif()
endforeach()

file(REMOVE_RECURSE ${SECOND_BUILD})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SECOND_BUILD} -G Ninja -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
          -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DZELK_BUILD_TESTS=OFF -DZELK_WERROR=ON
  OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the second build does not configure")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${SECOND_BUILD} --parallel 4 --target zelk unzelk
  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the second build fails:\n${log}")
endif()

foreach(program ${PROGRAMS})
  get_filename_component(name ${program} NAME)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${program} ${SECOND_BUILD}/${name}
    RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${name} differs between two builds of one commit")
  endif()
endforeach()
# Kept only when it differs, for a look at what changed.
file(REMOVE_RECURSE ${SECOND_BUILD})
