# CTest runs a GoogleTest executable in a few processes (shards), not a
# process per test or per suite: each process loads most of Qt and makes the
# fixtures' servers, which for the many short tests cost more than the tests
# themselves (at one process per suite, the larger executables took two
# fifths more processor time than in one process). An executable with much
# to run gets SHARDS processes, which CTest runs side by side. Executables
# whose tests each make the whole program (EACH_TEST) keep one process per
# test, but for their TOGETHER suites, whose tests share one program and run
# whole in one process. One suite or test runs by hand as
# `build/tests/<executable> --gtest_filter=<Suite>.*`.
#
# The tests are listed when CTest starts (as gtest_discover_tests'
# PRE_TEST mode does), from the executable itself, so a suite added to a
# source file needs no change here.
#
# kivo_discover_test_suites(<target> [EACH_TEST] [TIMEOUT <seconds>] [SHARDS <n>]
#                           [EACH_TEST_OF <suite>...] [LONG <suite>...]
#                           [TOGETHER <suite>...] [PROPERTIES <test properties>...])
# EACH_TEST_OF names suites whose tests each need a process of their own
# (process-wide state they set up once, such as the logger's); LONG the
# suites of EACH_TEST whose tests take long, which CTest starts first;
# TOGETHER the suites of EACH_TEST that run whole in one process, a CTest
# test each (named as the suite), started first as the LONG ones are.
set(KIVO_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/TestSuitesDiscover.cmake")

function(kivo_discover_test_suites target)
  cmake_parse_arguments(ARG "EACH_TEST" "TIMEOUT;SHARDS" "PROPERTIES;EACH_TEST_OF;LONG;TOGETHER" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  set(_base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(_include "${_base}_include.cmake")
  set(_tests "${_base}_suites.cmake")
  set(_each OFF)
  if(ARG_EACH_TEST)
    set(_each ON)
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
    set(KIVO_TEST_EACH ${_each})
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
