# SPDX-License-Identifier: Zlib
# The archive that zelk_add_archive() made of DIRECTORY's "*.md" less "P*"
# is the one that ZELK makes of them, run there by hand.
set(expected "${ARCHIVE}.expected")
execute_process(COMMAND "${ZELK}" -q -x "P*" "${expected}" "*.md" WORKING_DIRECTORY "${DIRECTORY}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zelk ended with status ${status}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${ARCHIVE}" "${expected}" RESULT_VARIABLE differ)
file(REMOVE "${expected}")
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${ARCHIVE} is not what zelk makes of ${DIRECTORY}")
endif()
