# cmake -D SOURCE=<project> -D SCRATCH=<empty folder> -P ConfigureWithoutWine.cmake
#
# Configures the project in a scratch folder as on a machine without Wine
# (the tools' search folders point at an empty folder) and checks what such
# a machine gets: one message naming what is missing, no Winelib target, no
# position-independent objects, and one CTest entry that ctest reports as
# skipped while the run passes. The scratch folder is removed afterwards.
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/no-tools")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${SCRATCH}/build" -G Ninja
          -DORRERY_WINE_SEARCH_PATHS=${SCRATCH}/no-tools -DORRERY_WINE_INCLUDE_PATHS=${SCRATCH}/no-tools
          -DORRERY_BUILD_BENCH=OFF
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 240)
set(failures "")
if(NOT result EQUAL 0)
  string(APPEND failures "configuring failed (${result}): ${errors}\n")
endif()
# The message holds a semicolon, which a CMake list would split on.
string(REPLACE ";" "," output "${output}")
string(REGEX MATCHALL "Direct3D under Wine: not found: [^\n]*" said "${output}")
list(LENGTH said count)
if(NOT count EQUAL 1)
  string(APPEND failures "expected one message naming the missing Wine tools, saw ${count}:\n${output}\n")
elseif(NOT said MATCHES "WINEGXX" OR NOT said MATCHES "WINE64" OR NOT said MATCHES "XVFB")
  string(APPEND failures "the message does not name every missing tool: ${said}\n")
endif()
if(EXISTS "${SCRATCH}/build/build.ninja")
  file(READ "${SCRATCH}/build/build.ninja" ninja)
  foreach(target orrery_winelib_tests orrery_core_win32 winelib-driver)
    string(FIND "${ninja}" "${target}" at)
    if(NOT at EQUAL -1)
      string(APPEND failures "the build without Wine still has ${target}\n")
    endif()
  endforeach()
  string(REGEX MATCHALL "src/[a-z_/]+/CMakeFiles/[^\n]*-fPIC" pic "${ninja}")
  if(pic)
    string(APPEND failures "the build without Wine compiles the libraries position-independent\n")
  endif()
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir "${SCRATCH}/build" -R "^WinelibNotAvailable$"
                  OUTPUT_VARIABLE run RESULT_VARIABLE run_result TIMEOUT 60)
  if(NOT run_result EQUAL 0 OR NOT run MATCHES "WinelibNotAvailable[ .]*\\*\\*\\*Skipped")
    string(APPEND failures "the Winelib entry is not reported as skipped (ctest ${run_result}):\n${run}\n")
  endif()
endif()
file(REMOVE_RECURSE "${SCRATCH}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "a build without Wine leaves the Winelib programs out and skips their entry")
