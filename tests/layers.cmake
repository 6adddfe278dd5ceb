# SPDX-License-Identifier: Zlib
# The layers as the compiler sees them: a header of a layer above, or
# beside, is not on a target's include path, and one below it is.  Each
# case compiles a file that includes one header, with the include path of
# one target, and is judged by what the compiler says: "not found", or
# nothing at all.
set(layer_probe ${CMAKE_CURRENT_SOURCE_DIR}/layers/include_probe.cpp)
function(zelk_layer_case target header allowed)
  string(MAKE_C_IDENTIFIER "${header}" header_name)
  set(case_name ${target}.${header_name})
  add_test(NAME layers.${case_name}
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only
            "-I$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,;-I>"
            "-DZELK_PROBED_HEADER=\"${header}\"" ${layer_probe}
    COMMAND_EXPAND_LISTS)
  if(NOT allowed)
    # A header that does exist, and is not on this target's path.
    set_tests_properties(layers.${case_name} PROPERTIES
      PASS_REGULAR_EXPRESSION "${header}: No such file or directory|'${header}' file not found")
  endif()
endfunction()
foreach(row IN ITEMS
    "zelk_util;util/message_text.hpp;ON"
    "zelk_util;zelk/read_outcome.hpp;ON"
    "zelk_util;zelk/archive_format.hpp;OFF"
    "zelk_util;core/archive_encoding.hpp;OFF"
    "zelk_library;util/file_io.hpp;ON"
    "zelk_library;tools/files/file_system.hpp;OFF"
    "zelk_tools;zelk/archive_reader.hpp;ON"
    "zelk_tools;core/held_bytes.hpp;ON"
    "zelk_tools;cli/common/fatal.hpp;OFF"
    "zelk_tool_names;tools/files/file_system.hpp;OFF"
    "zelk_cli_common;tools/selection/file_selection.hpp;OFF"
    "zelk;tools/pipeline/read_ahead.hpp;ON"
    "zelk;bindings/python/extraction.hpp;OFF")
  zelk_layer_case(${row})
endforeach()
if(TARGET zelkfs)
  zelk_layer_case(zelkfs cli/common/fatal.hpp ON)
  zelk_layer_case(zelkfs tools/pipeline/read_ahead.hpp OFF)
endif()
if(TARGET zelk_physfs)
  zelk_layer_case(zelk_physfs zelk/archive_reader.hpp ON)
  zelk_layer_case(zelk_physfs util/file_io.hpp OFF)
  # The core's internal headers stay with the tree's own layers.
  zelk_layer_case(zelk_physfs core/archive_encoding.hpp OFF)
endif()
