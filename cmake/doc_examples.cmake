# SPDX-License-Identifier: Zlib
# The examples of docs/LIBRARY.md, compiled from the document itself and run
# by tests/library_examples_test.cpp, so that the document cannot show code
# that does not build or does not work.  Each example is the code block
# right after a line "<!-- example: NAME.cpp -->" (a ```cpp block, built as
# C++) or "<!-- example: NAME.c -->" (a ```c block, built as C99).
set(doc ${PROJECT_SOURCE_DIR}/docs/LIBRARY.md)
set(examples_dir ${CMAKE_CURRENT_BINARY_DIR}/doc_examples)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${doc})
file(READ ${doc} text)

set(marker "<!-- example: ")
set(marker_end " -->\n```")
string(LENGTH "${marker}" marker_length)
string(LENGTH "${marker_end}" marker_end_length)
set(examples "")
while(TRUE)
  string(FIND "${text}" "${marker}" at)
  if(at EQUAL -1)
    break()
  endif()
  math(EXPR at "${at} + ${marker_length}")
  string(SUBSTRING "${text}" ${at} -1 text)
  string(FIND "${text}" "${marker_end}" name_end)
  if(name_end EQUAL -1)
    message(FATAL_ERROR "${doc}: an example marker without a code block right after it")
  endif()
  string(SUBSTRING "${text}" 0 ${name_end} name)
  if(name MATCHES "\\.cpp$")
    set(language cpp)
  elseif(name MATCHES "\\.c$")
    set(language c)
  else()
    message(FATAL_ERROR "${doc}: the example ${name} is neither .cpp nor .c")
  endif()
  math(EXPR code_at "${name_end} + ${marker_end_length}")
  string(SUBSTRING "${text}" ${code_at} -1 text)
  string(LENGTH "${language}\n" language_length)
  string(SUBSTRING "${text}" 0 ${language_length} block_language)
  if(NOT block_language STREQUAL "${language}\n")
    message(FATAL_ERROR "${doc}: the block of ${name} is not a ${language} block")
  endif()
  string(SUBSTRING "${text}" ${language_length} -1 text)
  string(FIND "${text}" "\n```\n" code_end)
  if(code_end EQUAL -1)
    message(FATAL_ERROR "${doc}: the block of ${name} does not end")
  endif()
  math(EXPR code_end "${code_end} + 1")
  string(SUBSTRING "${text}" 0 ${code_end} code)
  # Written only when it changed, so that configuring does not rebuild it.
  file(WRITE ${examples_dir}/${name}.new "${code}")
  configure_file(${examples_dir}/${name}.new ${examples_dir}/${name} COPYONLY)
  list(APPEND examples ${name})
endwhile()
foreach(expected IN ITEMS read_entry.cpp write_archive.cpp memory_archive.cpp read_entry.c write_archive.c physfs_mount.c)
  if(NOT expected IN_LIST examples)
    message(FATAL_ERROR "${doc}: no example ${expected}")
  endif()
endforeach()

enable_language(C)
# The targets doc_NAME (C++) and doc_c_NAME (C), linked with the library as
# installed.
function(zelk_doc_example target source library)
  add_executable(${target} ${examples_dir}/${source})
  target_link_libraries(${target} PRIVATE ${library})
  if(source MATCHES "\\.c$")
    set_target_properties(${target} PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wconversion -pedantic-errors
                           $<$<BOOL:${ZELK_WERROR}>:-Werror>)
  endif()
endfunction()
zelk_doc_example(doc_write_archive write_archive.cpp zelk::zelk)
zelk_doc_example(doc_read_entry read_entry.cpp zelk::zelk)
zelk_doc_example(doc_memory_archive memory_archive.cpp zelk::zelk)
zelk_doc_example(doc_c_write_archive write_archive.c zelk::zelk)
zelk_doc_example(doc_c_read_entry read_entry.c zelk::zelk)

add_executable(library_examples_tests ${PROJECT_SOURCE_DIR}/tests/library_examples_test.cpp)
target_link_libraries(library_examples_tests PRIVATE test_support GTest::gtest_main)
target_compile_definitions(library_examples_tests PRIVATE
  ZELK_EXAMPLE_WRITE_ARCHIVE="$<TARGET_FILE:doc_write_archive>"
  ZELK_EXAMPLE_READ_ENTRY="$<TARGET_FILE:doc_read_entry>"
  ZELK_EXAMPLE_MEMORY_ARCHIVE="$<TARGET_FILE:doc_memory_archive>"
  ZELK_EXAMPLE_C_WRITE_ARCHIVE="$<TARGET_FILE:doc_c_write_archive>"
  ZELK_EXAMPLE_C_READ_ENTRY="$<TARGET_FILE:doc_c_read_entry>")
add_dependencies(library_examples_tests doc_write_archive doc_read_entry doc_memory_archive doc_c_write_archive
  doc_c_read_entry)
if(TARGET zelk_physfs)
  zelk_doc_example(doc_c_physfs_mount physfs_mount.c zelk::physfs)
  target_compile_definitions(library_examples_tests PRIVATE
    ZELK_EXAMPLE_PHYSFS_MOUNT="$<TARGET_FILE:doc_c_physfs_mount>")
  add_dependencies(library_examples_tests doc_c_physfs_mount)
else()
  # Its cases are skipped.
  target_compile_definitions(library_examples_tests PRIVATE ZELK_EXAMPLE_PHYSFS_MOUNT="")
endif()
gtest_discover_tests(library_examples_tests)
