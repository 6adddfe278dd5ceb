# The examples of docs/LIBRARY.md, compiled from the document itself and run
# as tests, so that the document cannot show code that does not build or
# work.  Each example is the code block after a line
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

set(example_archive ${examples_dir}/example.zelk)
file(WRITE ${examples_dir}/Level1.txt "The first level.\n")
add_test(NAME doc_example.write_archive
  COMMAND doc_write_archive ${example_archive} ${examples_dir}/Level1.txt)
set_tests_properties(doc_example.write_archive PROPERTIES
  FIXTURES_SETUP doc_example_archive
  PASS_REGULAR_EXPRESSION "^2 entries, 126 bytes\n$")
add_test(NAME doc_example.read_entry COMMAND doc_read_entry ${example_archive} LEVEL1.txt)
set_tests_properties(doc_example.read_entry PROPERTIES
  FIXTURES_REQUIRED doc_example_archive
  PASS_REGULAR_EXPRESSION "^      17 level1.txt\n      25 note.txt\nThe first level.\n$")

if(TARGET zelk_physfs)
  add_executable(doc_physfs_mount ${examples_dir}/physfs_mount.cpp)
  target_link_libraries(doc_physfs_mount PRIVATE zelk::physfs)
  add_test(NAME doc_example.physfs_mount COMMAND doc_physfs_mount ${example_archive} Note.TXT)
  set_tests_properties(doc_example.physfs_mount PROPERTIES
    FIXTURES_REQUIRED doc_example_archive
    PASS_REGULAR_EXPRESSION "^Packed by write_archive.\n$")
endif()
