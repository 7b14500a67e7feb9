# Precompiled headers for the test programs.
#
# GoogleTest's header alone costs about three seconds of compiler time in
# every one of the ~620 test sources, most of a small test file's cost; one
# precompiled copy per test program is parsed once and loaded by every
# source of the program. Only system headers go in it, so that a change to
# one of our own headers rebuilds no more than it did before.
#
# The test programs compile through cmake/TestCompile.sh, which tells
# ccache (when it is the build's launcher) to trust the precompiled header's
# macros and time stamps, without which it caches no compilation that uses
# one, and which checks that every precompiled header it makes loads before
# it puts it in place (a header that does not load sends every compilation
# that uses it into unbounded memory use). Other targets keep the launcher
# they were configured with.

set(ORRERY_TEST_PRECOMPILED_HEADERS)
foreach(header gtest/gtest.h algorithm cmath cstdint cstring functional limits memory string vector)
  # C sources of a test program (if any) get none of them.
  list(APPEND ORRERY_TEST_PRECOMPILED_HEADERS "$<$<COMPILE_LANGUAGE:CXX>:<${header}>>")
endforeach()

option(ORRERY_TEST_PCH "Precompile GoogleTest and common standard headers for the test programs" ON)
# Unity builds of the test programs: a handful of test sources compiled as
# one unit parse our own headers and instantiate GoogleTest's assertion
# templates once instead of once per source.
option(ORRERY_TEST_UNITY "Compile the test programs' sources in batches, several sources to one compilation" ON)
set(ORRERY_TEST_UNITY_BATCH 8 CACHE STRING "Test sources per compilation in the unity build of the test programs")
set(ORRERY_TEST_COMPILE ${CMAKE_CURRENT_LIST_DIR}/TestCompile.sh)

function(orrery_cheapen_test_build target)
  if(ORRERY_TEST_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                          UNITY_BUILD_BATCH_SIZE ${ORRERY_TEST_UNITY_BATCH})
    # GCC warns of a class with a base in an anonymous namespace when the
    # class is defined in an included file, because a header seen by two
    # units would give it two meanings; an included test source is seen by
    # its batch alone.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  if(ORRERY_TEST_PCH)
    target_precompile_headers(${target} PRIVATE ${ORRERY_TEST_PRECOMPILED_HEADERS})
  endif()
  # Tracking where each optimised local variable lives for the debugger is
  # a sixth of GCC's time on a test source with its many expanded
  # assertions; the tests keep their line tables and frames, so a failure's
  # stack still names its file and line.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-var-tracking-assignments)
  endif()
  # In the optimised builds the test sources themselves (not the code they
  # test, which keeps the build's own flags) are compiled at -O1 with line
  # tables only: about a third less compiler time on a test source, which is
  # most of a fresh build's cost; a failure's stack still names file and
  # line, and the Debug (sanitizer) builds keep full debugging information.
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1 -g1>)
  endif()
  if(NOT ORRERY_TEST_PCH)
    return()
  endif()
  foreach(lang C CXX)
    set(launcher "${CMAKE_${lang}_COMPILER_LAUNCHER}")
    list(LENGTH launcher count)
    if(count EQUAL 0 OR (count EQUAL 1 AND launcher MATCHES "(^|/)ccache$"))
      set_property(TARGET ${target} PROPERTY ${lang}_COMPILER_LAUNCHER bash ${ORRERY_TEST_COMPILE} ${launcher})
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

# orrery_add_gtest_entries(<program> LABELS ...): the CTest entries of a
# test program. Starting a test program costs about a tenth of a second
# (its libraries, its registries), as much as most of its tests take
# themselves, so the programs whose tests share a process safely get one
# entry per test suite, which runs the suite's tests in one process; a
# failure's output still names the failing test. The sanitizer builds keep
# one entry per test, which their name filters (test.sh --tsan) select.
option(ORRERY_TESTS_BY_SUITE "One CTest entry per test suite instead of per test in the ordinary build" ON)
set(ORRERY_LIST_TEST_SUITES ${CMAKE_CURRENT_LIST_DIR}/ListTestSuites.cmake)
function(orrery_add_gtest_entries program)
  cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
  if(NOT ORRERY_TESTS_BY_SUITE OR NOT ORRERY_SANITIZE STREQUAL "")
    gtest_discover_tests(${program}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${ARG_LABELS}"
                 ENVIRONMENT "SDL_VIDEODRIVER=offscreen;SDL_AUDIODRIVER=dummy")
    return()
  endif()
  set(entries "${CMAKE_CURRENT_BINARY_DIR}/${program}_suites.cmake")
  string(REPLACE ";" "," labels "${ARG_LABELS}")
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "PROGRAM=$<TARGET_FILE:${program}>" -D "OUTPUT=${entries}" -D "LABELS=${labels}"
            -P ${ORRERY_LIST_TEST_SUITES}
    BYPRODUCTS ${entries}
    VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${program}_suites_include.cmake")
  file(WRITE ${include_file}
       "if(EXISTS [==[${entries}]==])\n"
       "  include([==[${entries}]==])\n"
       "else()\n"
       "  add_test(${program}_NOT_BUILT ${program}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
