# The examples of docs/LIBRARY.md, compiled from the document itself and run
# by tests/library_examples_test.cpp, so that the document cannot show code
# that does not build or does not work.  Each example is the code block after a line
# "<!-- example: NAME.cpp -->".
set(doc ${PROJECT_SOURCE_DIR}/docs/LIBRARY.md)
set(examples_dir ${CMAKE_CURRENT_BINARY_DIR}/doc_examples)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${doc})
file(READ ${doc} text)

set(marker "<!-- example: ")
set(examples "")
while(TRUE)
  string(FIND "${text}" "${marker}" at)
  if(at EQUAL -1)
    break()
  endif()
  math(EXPR at "${at} + 14")
  string(SUBSTRING "${text}" ${at} -1 text)
  string(FIND "${text}" " -->\n```cpp\n" name_end)
  if(name_end EQUAL -1)
    message(FATAL_ERROR "${doc}: an example marker without a cpp block right after it")
  endif()
  string(SUBSTRING "${text}" 0 ${name_end} name)
  math(EXPR code_at "${name_end} + 11")
  string(SUBSTRING "${text}" ${code_at} -1 text)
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
foreach(expected IN ITEMS read_entry.cpp write_archive.cpp physfs_mount.cpp)
  if(NOT expected IN_LIST examples)
    message(FATAL_ERROR "${doc}: no example ${expected}")
  endif()
endforeach()

add_executable(doc_write_archive ${examples_dir}/write_archive.cpp)
add_executable(doc_read_entry ${examples_dir}/read_entry.cpp)
target_link_libraries(doc_write_archive PRIVATE zelk::zelk)
target_link_libraries(doc_read_entry PRIVATE zelk::zelk)

add_executable(library_examples_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/library_examples_test.cpp)
target_link_libraries(library_examples_tests PRIVATE test_support GTest::gtest_main)
target_compile_definitions(library_examples_tests PRIVATE
  ZELK_EXAMPLE_WRITE_ARCHIVE="$<TARGET_FILE:doc_write_archive>"
  ZELK_EXAMPLE_READ_ENTRY="$<TARGET_FILE:doc_read_entry>")
add_dependencies(library_examples_tests doc_write_archive doc_read_entry)
if(TARGET zelk_physfs)
  add_executable(doc_physfs_mount ${examples_dir}/physfs_mount.cpp)
  target_link_libraries(doc_physfs_mount PRIVATE zelk::physfs)
  target_compile_definitions(library_examples_tests PRIVATE
    ZELK_EXAMPLE_PHYSFS_MOUNT="$<TARGET_FILE:doc_physfs_mount>")
  add_dependencies(library_examples_tests doc_physfs_mount)
else()
  # Its cases are skipped.
  target_compile_definitions(library_examples_tests PRIVATE ZELK_EXAMPLE_PHYSFS_MOUNT="")
endif()
gtest_discover_tests(library_examples_tests)
