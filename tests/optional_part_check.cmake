# SPDX-License-Identifier: Zlib
# ZELK_PHYSFS=ON must stop the configure step when PhysFS cannot be found,
# saying what to install, and ZELK_PHYSFS=OFF must leave the archiver out
# even where PhysFS is found.  Configures only, into WORK_DIR.  Run as
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DMAKE_PROGRAM=...
#         -DCXX_COMPILER=... -DPKG_CONFIG=... -DPHYSFS_FOUND=ON|OFF -P this file
# PKG_CONFIG and PHYSFS_FOUND are the enclosing build's: with PhysFS found
# there, ON must build the archiver here too, so that the failure of the
# first case is known to come from the hidden pkg-config alone.
file(REMOVE_RECURSE ${WORK_DIR})
# The targets that each configure step defines, read from the file API's
# reply rather than from the generator's files.
file(WRITE ${WORK_DIR}/.cmake/api/v1/query/codemodel-v2 "")

function(configure_with result_var output_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
            -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DZELK_BUILD_TESTS=OFF -DZELK_FUSE=OFF -DZELK_PYTHON=OFF ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

function(expect_target name expected)
  file(GLOB replies ${WORK_DIR}/.cmake/api/v1/reply/target-${name}-*.json)
  file(GLOB library_replies ${WORK_DIR}/.cmake/api/v1/reply/target-zelk_library-*.json)
  if(NOT library_replies)
    message(FATAL_ERROR "the file API's reply has no zelk_library: it cannot tell what was defined")
  endif()
  if(expected AND NOT replies)
    message(FATAL_ERROR "${ARGN}: no target ${name}")
  elseif(NOT expected AND replies)
    message(FATAL_ERROR "${ARGN}: the target ${name} is defined")
  endif()
endfunction()

configure_with(result output -DZELK_PHYSFS=ON -DPKG_CONFIG_EXECUTABLE=${WORK_DIR}/no-pkg-config)
if(result EQUAL 0)
  message(FATAL_ERROR "ZELK_PHYSFS=ON without pkg-config configures:\n${output}")
endif()
# The message is wrapped where CMake likes.
string(REGEX REPLACE "[ \n]+" " " flat_output "${output}")
if(NOT flat_output MATCHES "ZELK_PHYSFS=ON, but [^(]*\\(apt-get install [^)]*libphysfs-dev")
  message(FATAL_ERROR "ZELK_PHYSFS=ON without pkg-config does not say what to install:\n${output}")
endif()

configure_with(result output -DZELK_PHYSFS=OFF -DPKG_CONFIG_EXECUTABLE=${PKG_CONFIG})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ZELK_PHYSFS=OFF does not configure:\n${output}")
endif()
expect_target(zelk_physfs OFF "ZELK_PHYSFS=OFF")
if(NOT output MATCHES "PhysFS archiver: no \\(ZELK_PHYSFS=OFF\\)")
  message(FATAL_ERROR "ZELK_PHYSFS=OFF: the summary does not say so:\n${output}")
endif()

if(PHYSFS_FOUND)
  configure_with(result output -DZELK_PHYSFS=ON -DPKG_CONFIG_EXECUTABLE=${PKG_CONFIG})
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "ZELK_PHYSFS=ON with PhysFS found does not configure:\n${output}")
  endif()
  expect_target(zelk_physfs ON "ZELK_PHYSFS=ON with PhysFS found")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
