# A fresh CI machine has two cores and an empty cache; every later build is
# mostly cache hits. The sloppiness settings let ccache serve precompiled headers.
# Paths are made relative to the source folder; that alone does not let clones in
# other folders share the cache, since the precompiled headers differ per build folder.
find_program(KIVO_CCACHE ccache)
if(KIVO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(_kivo_ccache_launcher
      ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
      ${KIVO_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_kivo_ccache_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_kivo_ccache_launcher})
endif()
