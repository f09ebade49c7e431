# A fresh CI machine has two cores and an empty cache; every later build is
# mostly cache hits, and so is a clone in another folder: paths are made
# relative to the source folder (CCACHE_BASEDIR) and the working folder is
# left out of the hash (CCACHE_NOHASHDIR), so a hit made in another clone
# names that clone's folder in its debug information. The sloppiness settings
# let ccache serve GCC's precompiled headers.
#
# The depend mode keys a compilation on the headers the compiler itself lists
# (-MD), as the hits in another clone already were: on a miss ccache no longer
# runs the preprocessor first, which cost a cold build about a tenth more.
#
# clang's precompiled headers and the cache do not mix: a precompiled header
# names the clone it was made in, and a later clone that takes it from the
# cache but compiles one of its sources anew fails once that clone is gone.
# With ccache, a clang build does without them.
find_program(KIVO_CCACHE ccache)
if(KIVO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(_kivo_ccache_launcher
      ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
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
