# Run by CTest (see TestSuites.cmake): lists the executable's tests and
# writes its KIVO_TEST_SHARDS shards, or with KIVO_TEST_BY_SUITE a test per
# suite (a few for a suite of more than KIVO_TEST_SUITE_SIZE tests, one for a
# suite of KIVO_TEST_TOGETHER); the suites of KIVO_TEST_EACH_OF get a test
# per test and are left out of the shards.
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
set(_apart "")
# CTest starts the tests of higher COST first; in a new build folder it has
# no times of earlier runs to go by. Long tests first, so that the run does
# not end waiting on one of them: the LONG suites, then the shards, then the
# program's suites by their number of tests.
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

# The suites in order, and each suite's tests (but the disabled ones).
set(_suites "")
set(_suite "")
foreach(_line IN LISTS _lines)
  # Parameterised suites and tests carry "  # GetParam() = ..." after the name.
  string(REGEX REPLACE "  *#.*$" "" _line "${_line}")
  if(_line STREQUAL "")
    continue()
  endif()
  if(_line MATCHES "^  +(.+)$")
    set(_test "${CMAKE_MATCH_1}")
    if(NOT _test MATCHES "^DISABLED_")
      list(APPEND "_tests_of_${_suite}" "${_test}")
    endif()
  elseif(_line MATCHES "^([^ ]+\\.)$")
    set(_suite "${CMAKE_MATCH_1}")
    list(APPEND _suites "${_suite}")
    set("_tests_of_${_suite}" "")
  endif()
endforeach()

foreach(_suite IN LISTS _suites)
  string(REGEX REPLACE "\\.$" "" _name "${_suite}")
  # A parameterised suite is listed as <instance>/<suite>.
  string(REGEX REPLACE "^.*/" "" _plain "${_name}")
  set(_tests "${_tests_of_${_suite}}")
  list(LENGTH _tests _count)
  if(_count EQUAL 0)
    continue()
  endif()
  set(_cost ${_count})
  list(FIND KIVO_TEST_LONG "${_plain}" _found)
  if(NOT _found EQUAL -1)
    set(_cost ${_long_cost})
  endif()
  list(FIND KIVO_TEST_EACH_OF "${_name}" _found)
  if(NOT _found EQUAL -1)
    string(APPEND _apart ":${_suite}*")
    foreach(_test IN LISTS _tests)
      _kivo_add("${_suite}${_test}" "${_suite}${_test}" ${_cost})
    endforeach()
    continue()
  endif()
  if(NOT KIVO_TEST_BY_SUITE)
    continue()
  endif()
  list(FIND KIVO_TEST_TOGETHER "${_plain}" _found)
  if(NOT _found EQUAL -1)
    _kivo_add("${_name}" "${_suite}*" ${_long_cost})
    continue()
  endif()
  math(EXPR _pieces "(${_count} + ${KIVO_TEST_SUITE_SIZE} - 1) / ${KIVO_TEST_SUITE_SIZE}")
  if(_pieces EQUAL 1)
    _kivo_add("${_name}" "${_suite}*" ${_cost})
  else()
    if(_cost LESS _long_cost)
      math(EXPR _cost "(${_count} + ${_pieces} - 1) / ${_pieces}")
    endif()
    math(EXPR _last "${_pieces} - 1")
    foreach(_index RANGE ${_last})
      math(EXPR _number "${_index} + 1")
      _kivo_add("${_name}/${_number}-of-${_pieces}" "${_suite}*" ${_cost} /usr/bin/env
                GTEST_TOTAL_SHARDS=${_pieces} GTEST_SHARD_INDEX=${_index})
    endforeach()
  endif()
endforeach()

# The shards: GoogleTest deals the tests out among them in turn, so each
# shard has a share of every suite.
if(NOT KIVO_TEST_BY_SUITE)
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
