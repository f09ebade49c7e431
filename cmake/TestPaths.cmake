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
