# Most of a cold build's time goes to debug information and to linking the
# test executables, each of which links most of the program statically.

# Line tables only (-g1): backtraces, sanitizer reports and a debugger's
# stepping still name file and line, but variables and types are not
# described. -DKIVO_FULL_DEBUG_INFO=ON for the full information (-g).
option(KIVO_FULL_DEBUG_INFO "Full debug information (-g) instead of line tables only (-g1)" OFF)
if(NOT KIVO_FULL_DEBUG_INFO)
  add_compile_options("$<$<CONFIG:RelWithDebInfo,Debug>:-g1>")
endif()

# LLVM's linker (Debian's lld) where the compiler can use it: it links the
# test executables several times faster than the default one.
option(KIVO_LLD "Link with lld where it is installed" ON)
if(KIVO_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" KIVO_HAVE_LLD)
  if(KIVO_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
