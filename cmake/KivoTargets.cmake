# Shared settings for our own targets. Third-party code never goes through these.

set(KIVO_SOURCE_ROOT "${PROJECT_SOURCE_DIR}")

include(${CMAKE_CURRENT_LIST_DIR}/Unity.cmake)

function(kivo_target_defaults target)
  kivo_unity(${target})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_compile_definitions(${target} PRIVATE
    QT_DEPRECATED_WARNINGS)
  if(KIVO_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
  if(KIVO_FUZZ)
    # Coverage for libFuzzer in every library a fuzz program links.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
  if(KIVO_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread)
    target_link_options(${target} PUBLIC -fsanitize=thread)
  endif()
endfunction()

# A static library per source folder. Sources are collected from the folder
# (and its sub-folders unless NO_RECURSE) so adding a class needs no list edit.
function(kivo_add_library target)
  cmake_parse_arguments(ARG "NO_RECURSE" "" "EXCLUDE" ${ARGN})
  if(ARG_NO_RECURSE)
    file(GLOB _sources CONFIGURE_DEPENDS *.cpp *.h *.qrc)
  else()
    file(GLOB_RECURSE _sources CONFIGURE_DEPENDS *.cpp *.h *.qrc)
  endif()
  foreach(_ex IN LISTS ARG_EXCLUDE)
    list(FILTER _sources EXCLUDE REGEX "${_ex}")
  endforeach()
  add_library(${target} STATIC ${_sources})
  set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON)
  kivo_target_defaults(${target})
endfunction()
