# SPDX-License-Identifier: Zlib
# The Python module `zelk`: a package of a few Python files over the compiled
# `zelk._zelk`, which links the library and the platform layer statically.
# Built as ZELK_PYTHON says: by default when Python 3's headers and pybind11
# are found.
if(ZELK_PYTHON_MODE STREQUAL "OFF")
  set(ZELK_SUMMARY_PYTHON "Python module: no (ZELK_PYTHON=OFF)")
  return()
endif()
if(WIN32 OR CMAKE_CROSSCOMPILING)
  zelk_part_not_built(PYTHON "Python module" "none is built for Windows or in a cross build" "")
  return()
endif()
# The module reaches the platform layer and the library's internals, which a
# shared library of the core does not export.
if(BUILD_SHARED_LIBS)
  zelk_part_not_built(PYTHON "Python module" "it links the library statically (BUILD_SHARED_LIBS=OFF)" "")
  return()
endif()

# The module is built for one interpreter: -DPython3_EXECUTABLE names it, or
# else the active venv has it.  Failing both, Debian's /usr/bin/python3, whose
# python3-dev, pybind11-dev and python3-pytest the build and its tests use;
# one found earlier on PATH (pyenv, say) may lack them.  pip builds for the
# interpreter that runs it (setup.py).
if(NOT DEFINED Python3_EXECUTABLE AND NOT DEFINED Python3_ROOT_DIR AND NOT DEFINED ENV{VIRTUAL_ENV}
   AND EXISTS /usr/bin/python3)
  set(Python3_ROOT_DIR /usr)
endif()
find_package(Python3 COMPONENTS Interpreter Development.Module)
if(NOT Python3_FOUND)
  zelk_part_not_built(PYTHON "Python module" "Python 3's headers not found" "python3-dev")
  return()
endif()
find_package(pybind11 CONFIG QUIET)
if(NOT pybind11_FOUND)
  zelk_part_not_built(PYTHON "Python module" "pybind11 not found" "pybind11-dev")
  return()
endif()

# The archives are linked into a shared object.
set_target_properties(zelk_library zelk_tool_names zelk_tool_files zelk_tools PROPERTIES POSITION_INDEPENDENT_CODE ON)

set(python_dir ${PROJECT_BINARY_DIR}/python)
pybind11_add_module(zelk_python MODULE
  src/bindings/python/module.cpp
  src/bindings/python/python_errors.cpp
  src/bindings/python/extraction.cpp
  src/bindings/python/packing.cpp
)
set_target_properties(zelk_python PROPERTIES OUTPUT_NAME _zelk
  LIBRARY_OUTPUT_DIRECTORY ${python_dir}/zelk)
zelk_include_root(zelk_python PRIVATE util tools bindings/python)
target_link_libraries(zelk_python PRIVATE zelk_tools zelk_warnings)
# zelk.__version__, which follows the project's version.
target_compile_definitions(zelk_python PRIVATE ZELK_PACKAGE_VERSION="${PROJECT_VERSION}")
# pybind11's own headers are not held to the project's warnings.
target_include_directories(zelk_python SYSTEM PRIVATE ${pybind11_INCLUDE_DIRS})

# The package's Python files beside the compiled module, so that the build's
# python/ directory can go on PYTHONPATH as it is.
set(python_package_files __init__.py __init__.pyi __main__.py py.typed)
set(python_package_copies "")
foreach(file IN LISTS python_package_files)
  add_custom_command(OUTPUT ${python_dir}/zelk/${file}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/src/bindings/python/zelk/${file} ${python_dir}/zelk/${file}
    DEPENDS ${PROJECT_SOURCE_DIR}/src/bindings/python/zelk/${file})
  list(APPEND python_package_copies ${python_dir}/zelk/${file})
endforeach()
add_custom_target(zelk_python_package ALL DEPENDS ${python_package_copies})
add_dependencies(zelk_python zelk_python_package)

# Into the directory below the prefix where the interpreter itself looks:
# lib/python3/dist-packages for Debian's, lib/python3.11/site-packages for
# another or a venv (so that --prefix "$VIRTUAL_ENV" installs into the venv).
# A path relative to the prefix, or absolute.  The default follows a change
# of interpreter; a value of one's own stays.
execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/python_install_dir.py
  OUTPUT_VARIABLE python_install_default OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT DEFINED ZELK_PYTHON_INSTALL_DIR OR ZELK_PYTHON_INSTALL_DIR STREQUAL "${ZELK_PYTHON_INSTALL_DEFAULT}")
  set(ZELK_PYTHON_INSTALL_DIR ${python_install_default} CACHE STRING
      "Where the Python package goes: below the prefix, or an absolute path" FORCE)
endif()
set(ZELK_PYTHON_INSTALL_DEFAULT ${python_install_default} CACHE INTERNAL "The interpreter's own directory below the prefix")
set(ZELK_SUMMARY_PYTHON
    "Python module: yes, for ${Python3_EXECUTABLE} ${Python3_VERSION}, installed into ${ZELK_PYTHON_INSTALL_DIR} (ZELK_PYTHON=${ZELK_PYTHON_MODE}, pybind11 ${pybind11_VERSION})")
install(TARGETS zelk_python LIBRARY DESTINATION ${ZELK_PYTHON_INSTALL_DIR}/zelk)
list(TRANSFORM python_package_files PREPEND src/bindings/python/zelk/ OUTPUT_VARIABLE python_package_sources)
install(FILES ${python_package_sources} DESTINATION ${ZELK_PYTHON_INSTALL_DIR}/zelk)

if(ZELK_BUILD_TESTS)
  # Run by the interpreter the module was built for, with the build's package
  # first on the path; no cache or bytecode is left in the source tree.
  add_test(NAME python_module
    COMMAND ${Python3_EXECUTABLE} -B -m pytest -q -p no:cacheprovider ${PROJECT_SOURCE_DIR}/tests/python)
  # The library that takes files without a name away is the end-to-end
  # tests', built beside them; zelk.pack's archives and `python -m zelk`'s
  # lines are held up against the built zelk's and unzelk's.
  set(python_test_environment "PYTHONPATH=${python_dir}" "ZELK_NO_UNNAMED_FILES=$<TARGET_FILE:no_unnamed_files>"
      "ZELK_PROGRAM=$<TARGET_FILE:zelk>" "ZELK_UNZELK=$<TARGET_FILE:unzelk>" "ZELK_VERSION=${PROJECT_VERSION}")
  # A module built with the address sanitizer needs its runtime loaded before
  # anything else, which an interpreter built without it does not do, and
  # the C++ runtime with it, whose throw the sanitizer wraps; the
  # interpreter's own memory, never freed at exit, is no leak of ours.
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
    set(preloaded "")
    foreach(runtime libasan.so libstdc++.so)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
        OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
      string(APPEND preloaded " ${runtime_path}")
    endforeach()
    string(STRIP "${preloaded}" preloaded)
    list(APPEND python_test_environment "LD_PRELOAD=${preloaded}" "ASAN_OPTIONS=detect_leaks=0")
  endif()
  set_tests_properties(python_module PROPERTIES TIMEOUT 240 ENVIRONMENT "${python_test_environment}")

  # pip's way in, as a user takes it, for python3 on PATH and Debian's own
  # interpreter: each builds the module anew, in Release and in a temporary
  # directory, which a sanitizers' build would only repeat.
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    set(pip_interpreters python3)
    if(EXISTS /usr/bin/python3)
      list(APPEND pip_interpreters /usr/bin/python3)
    endif()
    add_test(NAME python_pip_install
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/python/pip_install_check $<TARGET_FILE:zelk> ${PROJECT_VERSION}
              ${pip_interpreters})
    set_tests_properties(python_pip_install PROPERTIES TIMEOUT 1500)
  endif()
endif()
