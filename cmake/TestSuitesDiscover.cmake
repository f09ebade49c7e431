# Run by CTest (see TestSuites.cmake): lists the executable's tests and
# writes its KIVO_TEST_SHARDS shards, or one CTest test per test with
# KIVO_TEST_EACH; the suites of KIVO_TEST_EACH_OF get a test per test and
# are left out of the shards, those of KIVO_TEST_TOGETHER one test for the
# whole suite.
execute_process(COMMAND "${KIVO_TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}"
  TIMEOUT 60
  RESULT_VARIABLE _result
  OUTPUT_VARIABLE _output
  ERROR_VARIABLE _error)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${KIVO_TEST_EXECUTABLE} failed (${_result}):\n${_output}\n${_error}")
endif()

# Brackets in names would end CMake's bracket arguments below.
string(REPLACE "[" "<" _output "${_output}")
string(REPLACE "]" ">" _output "${_output}")
string(REPLACE ";" "\\;" _output "${_output}")
string(REPLACE "\n" ";" _lines "${_output}")

set(_script "")
set(_suite "")
set(_each ${KIVO_TEST_EACH})
set(_apart "")
# CTest starts the tests of higher COST first; in a new build folder it has
# no times of earlier runs to go by. Long tests first, so that the run does
# not end waiting on one of them: the LONG suites' tests, then the shards,
# then the many short tests of the program.
set(_long_cost 100)
set(_shard_cost 50)
# Any further arguments come before the executable: a shard's environment.
macro(_kivo_add name filter cost)
  set(_before "")
  foreach(_word ${ARGN})
    string(APPEND _before "[==[${_word}]==] ")
  endforeach()
  string(APPEND _script
    "add_test([==[${name}]==] ${_before}\"${KIVO_TEST_EXECUTABLE}\" [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${KIVO_TEST_TIMEOUT} COST ${cost}"
    " ${KIVO_TEST_PROPERTIES})\n")
endmacro()
foreach(_line IN LISTS _lines)
  # Parameterised suites and tests carry "  # GetParam() = ..." after the name.
  string(REGEX REPLACE "  *#.*$" "" _line "${_line}")
  if(_line STREQUAL "")
    continue()
  endif()
  if(_line MATCHES "^  +(.+)$")
    set(_test "${CMAKE_MATCH_1}")
    if(_each AND NOT _test MATCHES "^DISABLED_")
      _kivo_add("${_suite}${_test}" "${_suite}${_test}" ${_cost})
    endif()
  elseif(_line MATCHES "^([^ ]+\\.)$")
    set(_suite "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "\\.$" "" _name "${_suite}")
    set(_each ${KIVO_TEST_EACH})
    set(_cost 0)
    # A parameterised suite is listed as <instance>/<suite>.
    string(REGEX REPLACE "^.*/" "" _plain "${_name}")
    list(FIND KIVO_TEST_LONG "${_plain}" _found)
    if(NOT _found EQUAL -1)
      set(_cost ${_long_cost})
    endif()
    list(FIND KIVO_TEST_TOGETHER "${_plain}" _found)
    if(_each AND NOT _found EQUAL -1)
      set(_each OFF)
      _kivo_add("${_name}" "${_suite}*" ${_long_cost})
    endif()
    list(FIND KIVO_TEST_EACH_OF "${_name}" _found)
    if(NOT _found EQUAL -1)
      set(_each ON)
      string(APPEND _apart ":${_suite}*")
    endif()
  endif()
endforeach()

# The shards: GoogleTest deals the tests out among them in turn, so each
# shard has a share of every suite.
if(NOT KIVO_TEST_EACH)
  get_filename_component(_target "${KIVO_TEST_EXECUTABLE}" NAME)
  set(_filter "*")
  if(_apart)
    string(SUBSTRING "${_apart}" 1 -1 _apart)
    set(_filter "-${_apart}")
  endif()
  if(KIVO_TEST_SHARDS GREATER 1)
    math(EXPR _last "${KIVO_TEST_SHARDS} - 1")
    foreach(_index RANGE ${_last})
      math(EXPR _number "${_index} + 1")
      set(_name "${_target}/${_number}-of-${KIVO_TEST_SHARDS}")
      # Through env: the tests' ENVIRONMENT property is the caller's.
      _kivo_add("${_name}" "${_filter}" ${_shard_cost} /usr/bin/env GTEST_TOTAL_SHARDS=${KIVO_TEST_SHARDS}
                GTEST_SHARD_INDEX=${_index})
    endforeach()
  else()
    _kivo_add("${_target}" "${_filter}" ${_shard_cost})
  endif()
endif()
file(WRITE "${KIVO_TEST_OUTPUT}" "${_script}")
