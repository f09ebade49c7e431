# CTest runs a GoogleTest executable in a few processes (shards), not a
# process per test or per suite: each process loads most of Qt and makes the
# fixtures' servers, which for the many short tests cost more than the tests
# themselves (at one process per suite, the larger executables took two
# fifths more processor time than in one process). An executable with much
# to run gets SHARDS processes, which CTest runs side by side. Executables
# whose tests each make the whole program (BY_SUITE) run a process per suite,
# so that a suite's fixtures (its Kamailio) serve all its tests; a suite of
# more than SUITE_SIZE tests is dealt out among a few processes, but for the
# TOGETHER suites, whose tests share one program and run whole in one
# process. One suite or test runs by hand as
# `build/tests/<executable> --gtest_filter=<Suite>.*`.
#
# The tests are listed when CTest starts (as gtest_discover_tests'
# PRE_TEST mode does), from the executable itself, so a suite added to a
# source file needs no change here.
#
# kivo_discover_test_suites(<target> [BY_SUITE] [SUITE_SIZE <n>] [TIMEOUT <seconds>]
#                           [SHARDS <n>] [EACH_TEST_OF <suite>...] [LONG <suite>...]
#                           [TOGETHER <suite>...] [PROPERTIES <test properties>...])
# EACH_TEST_OF names suites whose tests each need a process of their own
# (process-wide state they set up once, such as the logger's); LONG the
# suites of BY_SUITE whose tests take long, which CTest starts first;
# TOGETHER the suites of BY_SUITE that run whole in one process.
set(KIVO_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/TestSuitesDiscover.cmake")

function(kivo_discover_test_suites target)
  cmake_parse_arguments(ARG "BY_SUITE" "TIMEOUT;SHARDS;SUITE_SIZE" "PROPERTIES;EACH_TEST_OF;LONG;TOGETHER" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  if(NOT ARG_SUITE_SIZE)
    set(ARG_SUITE_SIZE 12)
  endif()
  set(_base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(_include "${_base}_include.cmake")
  set(_tests "${_base}_suites.cmake")
  set(_by_suite OFF)
  if(ARG_BY_SUITE)
    set(_by_suite ON)
  endif()
  # Each property name and value as a bracket argument of set_tests_properties.
  set(_properties "")
  foreach(_word IN LISTS ARG_PROPERTIES)
    string(APPEND _properties " [==[${_word}]==]")
  endforeach()
  file(GENERATE OUTPUT "${_include}" CONTENT
"if(EXISTS \"$<TARGET_FILE:${target}>\")
  if(NOT EXISTS \"${_tests}\" OR
     NOT \"${_tests}\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR
     NOT \"${_tests}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT \"${_tests}\" IS_NEWER_THAN \"${KIVO_TEST_SUITES_SCRIPT}\")
    set(KIVO_TEST_EXECUTABLE \"$<TARGET_FILE:${target}>\")
    set(KIVO_TEST_OUTPUT \"${_tests}\")
    set(KIVO_TEST_BY_SUITE ${_by_suite})
    set(KIVO_TEST_SUITE_SIZE ${ARG_SUITE_SIZE})
    set(KIVO_TEST_EACH_OF \"${ARG_EACH_TEST_OF}\")
    set(KIVO_TEST_SHARDS ${ARG_SHARDS})
    set(KIVO_TEST_LONG \"${ARG_LONG}\")
    set(KIVO_TEST_TOGETHER \"${ARG_TOGETHER}\")
    set(KIVO_TEST_TIMEOUT ${ARG_TIMEOUT})
    set(KIVO_TEST_PROPERTIES [===[${_properties}]===])
    include(\"${KIVO_TEST_SUITES_SCRIPT}\")
  endif()
  include(\"${_tests}\")
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include}")
endfunction()
