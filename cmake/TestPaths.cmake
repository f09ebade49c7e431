# kivo_test_paths(<target> <NAME> <value> [<NAME> <value>...]): the paths of
# this build (source files, programs) as macros of a header, KivoTestPaths.h,
# that only the sources using them include. As compile definitions they would
# make every source of the target differ between two checkouts, and the
# compiler cache would miss for all of them in a second folder.
function(kivo_test_paths target)
  set(_args ${ARGN})
  while(_args)
    list(POP_FRONT _args _name _value)
    set_property(TARGET ${target} APPEND PROPERTY KIVO_TEST_PATH_LINES "#define ${_name} \"${_value}\"")
  endwhile()
  get_target_property(_header ${target} KIVO_TEST_PATHS_HEADER)
  if(NOT _header)
    set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths)
    target_include_directories(${target} PRIVATE ${_dir})
    set_target_properties(${target} PROPERTIES KIVO_TEST_PATHS_HEADER ${_dir}/KivoTestPaths.h)
    # Written once all of the target's paths are known.
    # (Arguments of a deferred call are read when it runs: the name goes in as text.)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _kivo_write_test_paths [[${target}]])")
  endif()
endfunction()
function(_kivo_write_test_paths target)
  get_target_property(_header ${target} KIVO_TEST_PATHS_HEADER)
  get_target_property(_lines ${target} KIVO_TEST_PATH_LINES)
  list(JOIN _lines "\n" _text)
  file(GENERATE OUTPUT ${_header} CONTENT "#pragma once\n${_text}\n")
endfunction()

# Qt's test module defines QT_TESTCASE_BUILDDIR, the build folder, in every
# source that links it, for QFINDTESTDATA and QTEST_MAIN: our tests use
# neither (GoogleTest runs them), and the folder in every such source would
# make it differ between two clones, so that the compiler cache misses. Called
# after each find_package(Qt5 ... Test).
macro(kivo_qt_test_without_build_folder)
  get_target_property(_kivo_test_definitions Qt5::Test INTERFACE_COMPILE_DEFINITIONS)
  list(FILTER _kivo_test_definitions EXCLUDE REGEX "^QT_TESTCASE_BUILDDIR=")
  set_property(TARGET Qt5::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS "${_kivo_test_definitions}")
endmacro()
