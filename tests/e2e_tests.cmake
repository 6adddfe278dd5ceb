# SPDX-License-Identifier: Zlib
# The end-to-end harness: a program of the build machine that runs the
# programs under test (found in ZELK_DEFAULT_BIN_DIR, or where the
# environment says) in a fresh directory per case.
add_library(test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/archive_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/held_write.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/program_runner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/scratch_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/small_file_system.cpp
)
target_include_directories(test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(test_support PUBLIC GTest::gtest)
target_compile_definitions(test_support PRIVATE
  ZELK_DEFAULT_BIN_DIR="${ZELK_DEFAULT_BIN_DIR}"
  ZELK_DEFAULT_LAUNCHER="${ZELK_DEFAULT_LAUNCHER}"
  ZELK_DEFAULT_PROGRAM_SUFFIX="${ZELK_DEFAULT_PROGRAM_SUFFIX}"
  ZELK_DEFAULT_TARGET="${ZELK_DEFAULT_TARGET}"
  ZELK_DEFAULT_NATIVE_BIN_DIR="${ZELK_DEFAULT_NATIVE_BIN_DIR}"
  ZELK_NO_UNNAMED_FILES="$<TARGET_FILE:no_unnamed_files>"
  ZELK_FAILING_READS="$<TARGET_FILE:failing_reads>"
)

add_executable(e2e_tests
  ${CMAKE_CURRENT_LIST_DIR}/zelk_e2e_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unzelk_e2e_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safety_e2e_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows_names_e2e_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_e2e_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/threads_e2e_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/daily_use_e2e_test.cpp
)
target_link_libraries(e2e_tests PRIVATE test_support GTest::gtest_main)
# Preloaded into a run that asks for no files without a name.
add_library(no_unnamed_files MODULE ${CMAKE_CURRENT_LIST_DIR}/support/no_unnamed_files.cpp)
target_link_libraries(no_unnamed_files PRIVATE ${CMAKE_DL_LIBS})
# Preloaded into a run whose reads of one file go wrong.
add_library(failing_reads MODULE ${CMAKE_CURRENT_LIST_DIR}/support/failing_reads.cpp)
target_link_libraries(failing_reads PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(test_support no_unnamed_files failing_reads)
gtest_discover_tests(e2e_tests)
# Every case once more with many threads forced, which few of them would
# start on their own: the threads must change nothing that a user sees.  The
# Windows programs keep one thread, and would only run every case twice.  The
# asan preset leaves them out, as they would double its time; the tsan preset
# keeps them, for zelk's and unzelk's runs.
option(ZELK_THREADS_RERUN "Run the end-to-end cases once more with many threads forced" ON)
if(ZELK_THREADS_RERUN AND NOT ZELK_DEFAULT_TARGET STREQUAL "windows")
  gtest_discover_tests(e2e_tests TEST_PREFIX "threads." PROPERTIES ENVIRONMENT ZELK_THREADS=8
    TEST_FILTER "-*_threads.*")
endif()
