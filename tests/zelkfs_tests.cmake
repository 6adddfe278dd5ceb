# SPDX-License-Identifier: Zlib
# zelkfs's tests, when it is built: its modules' own, and the mounts.
if(NOT TARGET zelkfs)
  return()
endif()
add_executable(zelkfs_tests
  ${CMAKE_CURRENT_LIST_DIR}/zelkfs_name_table_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zelkfs_mount_options_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zelkfs_prefill_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zelkfs_large_pushes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zelkfs_e2e_test.cpp
)
target_include_directories(zelkfs_tests PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zelkfs_tests PRIVATE zelkfs_modules zelk_tools zelk_warnings test_support GTest::gtest_main)
add_dependencies(zelkfs_tests zelk unzelk zelkfs)
gtest_discover_tests(zelkfs_tests)
