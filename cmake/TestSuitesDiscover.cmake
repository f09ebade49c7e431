# Run by CTest (see TestSuites.cmake): lists the executable's tests and
# writes one CTest test per suite, or per test with KIVO_TEST_EACH.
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
macro(_kivo_add name filter)
  string(APPEND _script
    "add_test([==[${name}]==] \"${KIVO_TEST_EXECUTABLE}\" [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${KIVO_TEST_TIMEOUT} ${KIVO_TEST_PROPERTIES})\n")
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
      _kivo_add("${_suite}${_test}" "${_suite}${_test}")
    endif()
  elseif(_line MATCHES "^([^ ]+\\.)$")
    set(_suite "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "\\.$" "" _name "${_suite}")
    set(_each ${KIVO_TEST_EACH})
    list(FIND KIVO_TEST_EACH_OF "${_name}" _found)
    if(NOT _found EQUAL -1)
      set(_each ON)
    endif()
    if(NOT _each AND NOT _suite MATCHES "^DISABLED_")
      _kivo_add("${_name}" "${_suite}*")
    endif()
  endif()
endforeach()
file(WRITE "${KIVO_TEST_OUTPUT}" "${_script}")
