# A fresh CI machine has two cores and an empty cache; every later build is
# mostly cache hits, and so is a clone in another folder: paths are made
# relative to the source folder (CCACHE_BASEDIR) and the working folder is
# left out of the hash (CCACHE_NOHASHDIR), so a hit made in another clone
# names that clone's folder in its debug information. With GCC the sloppiness
# settings let ccache serve its precompiled headers.
#
# The depend mode keys a compilation on the headers the compiler itself lists
# (-MD), as the hits in another clone already were: on a miss ccache no longer
# runs the preprocessor first, which cost a cold build about a tenth more.
#
# clang's precompiled headers and the cache do not mix: a precompiled header
# names the clone it was made in, and a later clone that takes it from the
# cache but compiles one of its sources anew fails once that clone is gone.
# With ccache, a clang build does without them.
#
# Without precompiled headers the cache keeps its check that no header
# changed while it was compiled: in the depend mode it hashes the headers
# after the compiler ran, so a header saved in the middle of a compilation
# would file the old object under the new text, and every later build of
# that text, in any clone, would link the old code.
find_program(KIVO_CCACHE ccache)
if(KIVO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(_kivo_ccache_sloppiness "time_macros")
  else()
    set(_kivo_ccache_sloppiness "pch_defines,time_macros,include_file_mtime,include_file_ctime")
  endif()
  set(_kivo_ccache_launcher
      ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=${_kivo_ccache_sloppiness}"
      "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
      "CCACHE_NOHASHDIR=1"
      "CCACHE_DEPEND=1"
      ${KIVO_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_kivo_ccache_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_kivo_ccache_launcher})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(CMAKE_DISABLE_PRECOMPILE_HEADERS ON)
  endif()
endif()
