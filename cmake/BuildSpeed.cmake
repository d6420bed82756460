# Build time. CI builds several configurations from scratch without a compiler cache, and most of
# a cold build is the compiler reading Qt's headers again for every source and the linker
# writing some sixty test programs. So: the Qt headers are precompiled once per kind of target
# and shared by the targets of that kind, lld links where it is installed, and a compiler cache
# is used where there is one.

# A compiler cache, told that precompiled headers and the build's time macros are safe to cache.
find_program(CCACHE_PROGRAM ccache)
find_program(VELBROOK_ENV_PROGRAM env)
if(CCACHE_PROGRAM AND VELBROOK_ENV_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VELBROOK_ENV_PROGRAM}
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
endif()

include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VELBROOK_HAVE_LLD)
if(VELBROOK_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

option(VELBROOK_PCH "Precompile the Qt headers" ON)

# velbrook_precompile(<target> CORE|WIDGETS [FROM <donor>])
# Gives the target the precompiled headers of its kind (cmake/pch/), or those of the donor, a
# target compiled with the same flags: gcc then loads one file for all of them (and, should the
# flags ever differ, warns and reads the headers instead). Clang refuses a precompiled header
# whose macros differ; precompiling for a target of one or two sources costs more than it saves,
# so with clang a target with a donor goes without.
function(velbrook_precompile target kind)
  cmake_parse_arguments(P "" "FROM" "" ${ARGN})
  if(NOT VELBROOK_PCH)
    return()
  endif()
  if(P_FROM)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_precompile_headers(${target} REUSE_FROM ${P_FROM})
    endif()
  elseif(kind STREQUAL "CORE")
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/VelbrookCore.h)
  else()
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/VelbrookWidgets.h)
  endif()
endfunction()
