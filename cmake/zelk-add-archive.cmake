# SPDX-License-Identifier: Zlib
# zelk_add_archive(TARGET OUTPUT file DIRECTORY dir [PATTERNS pattern...]
#                  [EXCLUDE pattern...] [FILES name...] [MUST_MATCH] [ALL])
#
# Packs the files of DIRECTORY into the archive OUTPUT when TARGET is built,
# running the program zelk::zelk_program as `zelk -q -C DIRECTORY [-x
# EXCLUDE]... [-T list] --depfile=... [--must-match] -- OUTPUT [PATTERNS]`.
# The depfile that zelk writes names every file packed and every directory
# a wildcard listed, so the archive is packed again when one of those files
# changes or a file comes into or leaves such a directory.  A relative
# OUTPUT is in the current binary directory, a relative DIRECTORY in the
# current source directory.  Without PATTERNS zelk chooses as it does on the
# command line: every file of DIRECTORY, or with FILES only the files named.
# FILES are taken literally, one name each, after the patterns.  MUST_MATCH
# fails the build when a pattern or a name selects no file.  ALL adds TARGET
# to the default build.

# Run as a script (cmake -DZELK_PROGRAM=... -DZELK_ARGUMENTS=... -P), by the
# command that packs: runs zelk with the arguments that the file lists.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  file(READ "${ZELK_ARGUMENTS}" arguments)
  string(REGEX REPLACE "\n$" "" arguments "${arguments}")
  string(REPLACE "\n" ";" arguments "${arguments}")
  execute_process(COMMAND "${ZELK_PROGRAM}" ${arguments} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "zelk_add_archive: zelk ended with status ${status}")
  endif()
  return()
endif()

include_guard(GLOBAL)

# A function keeps the policies in force where it is defined.  CMP0116 makes
# CMake rewrite the depfile's paths for Ninja, relative to the top of the
# build tree, where Ninja looks the archive and its inputs up; without it
# the archive's absolute name would not be the output that Ninja knows.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20...3.25)

function(zelk_add_archive)
  set(function_name zelk_add_archive)
  if(ARGC EQUAL 0 OR ARGV0 STREQUAL "")
    message(FATAL_ERROR "${function_name}: the first argument is the name of the target to add")
  endif()
  set(target "${ARGV0}")
  set(options ALL MUST_MATCH)
  set(one_value OUTPUT DIRECTORY)
  set(multi_value PATTERNS EXCLUDE FILES)
  cmake_parse_arguments(PARSE_ARGV 1 arg "${options}" "${one_value}" "${multi_value}")
  if(DEFINED arg_UNPARSED_ARGUMENTS)
    list(JOIN arg_UNPARSED_ARGUMENTS " " unparsed)
    message(FATAL_ERROR "${function_name}(${target}): unexpected arguments: ${unparsed}")
  endif()
  # A keyword without a value is more likely a variable that came out empty
  # than a wish: PATTERNS with none would pack nothing, where no PATTERNS
  # packs everything.
  if(DEFINED arg_KEYWORDS_MISSING_VALUES)
    list(JOIN arg_KEYWORDS_MISSING_VALUES ", " keywords)
    message(FATAL_ERROR "${function_name}(${target}): no value after ${keywords}")
  endif()
  foreach(required OUTPUT DIRECTORY)
    if(NOT DEFINED arg_${required})
      message(FATAL_ERROR "${function_name}(${target}): ${required} is required")
    endif()
  endforeach()
  if(TARGET "${target}")
    message(FATAL_ERROR "${function_name}(${target}): a target of that name exists already")
  endif()
  if(NOT TARGET zelk::zelk_program)
    message(FATAL_ERROR "${function_name}(${target}): no target zelk::zelk_program here to run: the zelk "
                        "package found has no program zelk, or was found in another directory")
  endif()
  # zelk refuses to write a depfile naming a line break, and its arguments
  # and the names of FILES go to it one a line: refused here, before the
  # build would fail on it.
  foreach(name IN LISTS arg_OUTPUT arg_DIRECTORY arg_FILES arg_PATTERNS arg_EXCLUDE)
    if(name MATCHES "[\r\n]")
      message(FATAL_ERROR "${function_name}(${target}): \"${name}\" holds a line break, "
                          "which a depfile cannot hold")
    endif()
    if(name STREQUAL "")
      message(FATAL_ERROR "${function_name}(${target}): an empty name or pattern")
    endif()
  endforeach()

  cmake_path(ABSOLUTE_PATH arg_OUTPUT BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE OUTPUT_VARIABLE output)
  cmake_path(ABSOLUTE_PATH arg_DIRECTORY BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
             OUTPUT_VARIABLE directory)
  # zelk makes neither the archive's directory nor the depfile's.
  cmake_path(GET output PARENT_PATH output_directory)
  set(work_directory "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir")
  file(MAKE_DIRECTORY "${output_directory}" "${work_directory}")
  set(depfile "${work_directory}/archive.d")

  set(arguments -q -C "${directory}")
  foreach(pattern IN LISTS arg_EXCLUDE)
    list(APPEND arguments -x "${pattern}")
  endforeach()
  set(inputs)
  if(DEFINED arg_FILES)
    # As a value substituted into the content the names are taken
    # literally: neither @...@ nor ${...} nor $<...> in them is expanded.
    set(name_list "${work_directory}/files.txt")
    list(JOIN arg_FILES "\n" zelk_add_archive_names)
    file(CONFIGURE OUTPUT "${name_list}" CONTENT "@zelk_add_archive_names@\n" @ONLY)
    list(APPEND arguments -T "${name_list}")
    list(APPEND inputs "${name_list}")
  endif()
  list(APPEND arguments "--depfile=${depfile}")
  if(arg_MUST_MATCH)
    list(APPEND arguments --must-match)
  endif()
  # After --, a pattern that starts with a dash is a pattern still.
  list(APPEND arguments -- "${output}" ${arg_PATTERNS})

  # zelk's arguments go to it through a file, one a line, read by this file
  # run as a script, and not through the shell that runs a build's
  # commands: CMake quotes `*` for the shell but not `?` or `[`, which the
  # shell would expand against the files of the build directory.  The file
  # is written whenever CMake runs but changed only when the arguments (or
  # the names of FILES) change, and packing depends on it, so that Make too
  # packs anew after a changed call, as Ninja does after a changed command.
  set(arguments_file "${work_directory}/arguments.txt")
  list(JOIN arguments "\n" zelk_add_archive_arguments)
  file(CONFIGURE OUTPUT "${arguments_file}" CONTENT "@zelk_add_archive_arguments@\n" @ONLY)
  list(APPEND inputs "${arguments_file}")

  cmake_path(RELATIVE_PATH output BASE_DIRECTORY "${CMAKE_BINARY_DIR}" OUTPUT_VARIABLE shown_output)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DZELK_PROGRAM=$<TARGET_FILE:zelk::zelk_program>"
            "-DZELK_ARGUMENTS=${arguments_file}" -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    DEPENDS zelk::zelk_program ${inputs}
    DEPFILE "${depfile}"
    COMMENT "Packing ${arg_DIRECTORY} into ${shown_output}"
    VERBATIM)
  if(arg_ALL)
    add_custom_target("${target}" ALL DEPENDS "${output}")
  else()
    add_custom_target("${target}" DEPENDS "${output}")
  endif()
endfunction()

cmake_policy(POP)
