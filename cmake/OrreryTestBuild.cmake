# Precompiled headers for the test programs.
#
# GoogleTest's header alone costs about three seconds of compiler time in
# every one of the ~620 test sources, most of a small test file's cost; one
# precompiled copy per test program is parsed once and loaded by every
# source of the program. Only system headers go in it, so that a change to
# one of our own headers rebuilds no more than it did before.
#
# ccache caches compilations that use a precompiled header only when it is
# told to trust the header's macros and time stamps: the test programs get a
# launcher that says so, when the build's launcher is ccache. Other targets
# keep the launcher they were configured with.

set(ORRERY_TEST_PRECOMPILED_HEADERS)
foreach(header gtest/gtest.h algorithm cmath cstdint cstring functional limits memory string vector)
  # C sources of a test program (if any) get none of them.
  list(APPEND ORRERY_TEST_PRECOMPILED_HEADERS "$<$<COMPILE_LANGUAGE:CXX>:<${header}>>")
endforeach()

option(ORRERY_TEST_PCH "Precompile GoogleTest and common standard headers for the test programs" ON)

function(orrery_cheapen_test_build target)
  if(NOT ORRERY_TEST_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${ORRERY_TEST_PRECOMPILED_HEADERS})
  # Tracking where each optimised local variable lives for the debugger is
  # a sixth of GCC's time on a test source with its many expanded
  # assertions; the tests keep their line tables and frames, so a failure's
  # stack still names its file and line.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-var-tracking-assignments)
  endif()
  foreach(lang C CXX)
    set(launcher "${CMAKE_${lang}_COMPILER_LAUNCHER}")
    list(LENGTH launcher count)
    if(count EQUAL 1 AND launcher MATCHES "(^|/)ccache$")
      set_property(TARGET ${target} PROPERTY ${lang}_COMPILER_LAUNCHER
                   env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${launcher})
    endif()
  endforeach()
endfunction()

# Every executable below <folder> that links GoogleTest gets the headers.
function(orrery_cheapen_test_build_below folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(kind ${target} TYPE)
    if(NOT kind STREQUAL "EXECUTABLE")
      continue()
    endif()
    get_target_property(libs ${target} LINK_LIBRARIES)
    if(libs MATCHES "GTest::")
      orrery_cheapen_test_build(${target})
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS folders)
    orrery_cheapen_test_build_below(${child})
  endforeach()
endfunction()
