# The Direct3D devices are Winelib code: compiled by Wine's C++ driver into
# ELF programs (name.exe.so) that call both Direct3D and the C library, and
# run under Wine's loader with a prefix of the build folder's own and an X
# server of the runner's own. Without Wine's tools the Winelib targets are
# left out (said once here), one skipped CTest entry says why, and the rest
# of the build does not change.
#
# ORRERY_WINE_SEARCH_PATHS names the folders searched for the tools; a build
# that points it at an empty folder behaves as a machine without Wine (a
# test configures such a build).

set(ORRERY_WINE_SEARCH_PATHS "/usr/bin;/usr/lib/wine" CACHE STRING
    "Folders searched for wineg++, wine64, wineserver and Xvfb")
set(ORRERY_WINE_INCLUDE_PATHS "/usr/include/wine/wine/windows" CACHE STRING
    "Folders searched for Wine's Direct3D headers")
option(ORRERY_WINELIB "Build and run the Direct3D test programs under Wine when its tools are installed" ON)

set(ORRERY_HAVE_WINELIB OFF)
set(ORRERY_WINELIB_MISSING "")
if(NOT ORRERY_WINELIB)
  set(ORRERY_WINELIB_MISSING "switched off (ORRERY_WINELIB=OFF)")
elseif(NOT ORRERY_SANITIZE STREQUAL "")
  # Wine's loader maps the program itself and reserves the low address
  # space the sanitizers' shadow memory needs; the plain Direct3D code runs
  # in the ordinary test programs of this build instead.
  set(ORRERY_WINELIB_MISSING "not built in the sanitizer builds")
else()
  find_program(ORRERY_WINEGXX NAMES wineg++-stable wineg++ PATHS ${ORRERY_WINE_SEARCH_PATHS} NO_DEFAULT_PATH NO_CACHE)
  find_program(ORRERY_WINE64 NAMES wine64 PATHS ${ORRERY_WINE_SEARCH_PATHS} NO_DEFAULT_PATH NO_CACHE)
  find_program(ORRERY_WINESERVER NAMES wineserver64 wineserver PATHS ${ORRERY_WINE_SEARCH_PATHS} NO_DEFAULT_PATH NO_CACHE)
  find_program(ORRERY_XVFB NAMES Xvfb PATHS ${ORRERY_WINE_SEARCH_PATHS} NO_DEFAULT_PATH NO_CACHE)
  find_path(ORRERY_WINE_D3D9_INCLUDE NAMES d3d9.h PATHS ${ORRERY_WINE_INCLUDE_PATHS} NO_DEFAULT_PATH NO_CACHE)
  foreach(what ORRERY_WINEGXX ORRERY_WINE64 ORRERY_WINESERVER ORRERY_XVFB ORRERY_WINE_D3D9_INCLUDE)
    if(NOT ${what})
      string(REPLACE "ORRERY_" "" shown ${what})
      list(APPEND ORRERY_WINELIB_MISSING ${shown})
    endif()
  endforeach()
  if(ORRERY_WINELIB_MISSING)
    string(REPLACE ";" ", " ORRERY_WINELIB_MISSING "${ORRERY_WINELIB_MISSING}")
    set(ORRERY_WINELIB_MISSING "not found: ${ORRERY_WINELIB_MISSING} (scripts/install-deps.sh installs Wine)")
  else()
    set(ORRERY_HAVE_WINELIB ON)
  endif()
endif()
if(ORRERY_HAVE_WINELIB)
  message(STATUS "Direct3D under Wine: ${ORRERY_WINEGXX}, ${ORRERY_WINE64}")
else()
  message(STATUS "Direct3D under Wine: ${ORRERY_WINELIB_MISSING}; the Winelib programs are left out")
endif()

# Compiler and linker launchers: CMake hands them its own compiler command,
# the driver swaps the compiler for Wine's.
set(ORRERY_WINELIB_DRIVER ${PROJECT_BINARY_DIR}/winelib/winelib-driver.sh)
set(ORRERY_WINE_RUNNER ${PROJECT_BINARY_DIR}/winelib/run-under-wine.sh)
set(ORRERY_WINE_PREFIX ${PROJECT_BINARY_DIR}/winelib/prefix)
if(ORRERY_HAVE_WINELIB)
  set(ORRERY_WINELIB_CCACHE "")
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
    set(ORRERY_WINELIB_CCACHE "${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/winelib/winelib-driver.sh.in ${ORRERY_WINELIB_DRIVER} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/winelib/run-under-wine.sh.in ${ORRERY_WINE_RUNNER} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

# Libraries a Winelib program links are built position-independent (the
# program is a shared object); the rest of the build is not touched.
function(orrery_winelib_position_independent target)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(done ${target} ORRERY_WINELIB_PIC_DONE)
  if(done)
    return()
  endif()
  set_target_properties(${target} PROPERTIES ORRERY_WINELIB_PIC_DONE ON)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "STATIC_LIBRARY" OR kind STREQUAL "OBJECT_LIBRARY")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  get_target_property(deps ${target} LINK_LIBRARIES)
  if(deps)
    foreach(dep IN LISTS deps)
      if(dep MATCHES "^orrery_")
        orrery_winelib_position_independent(${dep})
      endif()
    endforeach()
  endif()
endfunction()

# orrery_add_winelib_library(<name> SOURCES ... [LIBS ...]): a static
# library whose units include Wine's headers, compiled by Wine's driver.
function(orrery_add_winelib_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ORRERY_HAVE_WINELIB OR NOT ARG_SOURCES)
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_COMPILER_LAUNCHER ${ORRERY_WINELIB_DRIVER})
  foreach(lib IN LISTS ARG_LIBS)
    orrery_winelib_position_independent(${lib})
  endforeach()
endfunction()

# orrery_add_winelib_test_program(<name> SOURCES ... WINELIB_SOURCES ...
#                                 LIBS ... [WINE_LIBS ...] [LABELS ...]):
# a GoogleTest program linked by Wine's driver into a Winelib program. Its
# GoogleTest units (SOURCES) are compiled by the ordinary compiler,
# position-independent: GoogleTest's headers would take Windows' paths under
# Wine's _WIN32, and the library they go with is the Linux one. The units
# that call Win32 or Direct3D (WINELIB_SOURCES) are compiled by Wine's
# driver and reached through plain functions. The suites are listed and run
# through the runner, one CTest entry per suite, all of them after the
# fixture that makes the build folder's prefix.
function(orrery_add_winelib_test_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;WINELIB_SOURCES;LIBS;LABELS;WINE_LIBS" ${ARGN})
  if(NOT ORRERY_HAVE_WINELIB)
    return()
  endif()
  set(support ${name}_calls)
  orrery_add_winelib_library(${support} SOURCES ${ARG_WINELIB_SOURCES} LIBS ${ARG_LIBS})
  target_include_directories(${support} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # The program's own main installs the Win32 thread system before
  # GoogleTest starts.
  target_link_libraries(${name} PRIVATE ${support} ${ARG_LIBS} GTest::gtest GTest::gmock ${ARG_WINE_LIBS})
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${name}.exe SUFFIX ".so"
    POSITION_INDEPENDENT_CODE ON
    CXX_LINKER_LAUNCHER ${ORRERY_WINELIB_DRIVER})
  # The program is a shared object: its own units too are compiled as for
  # one (CMake gives an executable's units -fPIE, which this overrides).
  target_compile_options(${name} PRIVATE -fPIC)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -fno-var-tracking-assignments)
  endif()
  foreach(lib IN LISTS ARG_LIBS)
    orrery_winelib_position_independent(${lib})
  endforeach()
  set(entries "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  string(REPLACE ";" "," labels "${ARG_LABELS}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "PROGRAM=$<TARGET_FILE:${name}>" -D "OUTPUT=${entries}" -D "LABELS=${labels}"
            -D "RUNNER=${ORRERY_WINE_RUNNER}" -D "FIXTURE=wine_prefix"
            -P ${ORRERY_LIST_TEST_SUITES}
    BYPRODUCTS ${entries}
    VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  file(WRITE ${include_file}
       "if(EXISTS [==[${entries}]==])\n"
       "  include([==[${entries}]==])\n"
       "else()\n"
       "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# The CTest entries every build gets: with Wine, the fixture that makes the
# prefix once (every Winelib entry requires it); without, one entry that is
# reported as skipped and names what is missing.
function(orrery_add_winelib_bed_tests)
  # Every build checks what a machine without Wine gets.
  add_test(NAME WinelibLeftOutWithoutWine
           COMMAND ${CMAKE_COMMAND} -D SOURCE=${PROJECT_SOURCE_DIR}
                   -D SCRATCH=${PROJECT_BINARY_DIR}/winelib-scratch-configure
                   -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/winelib/ConfigureWithoutWine.cmake)
  set_tests_properties(WinelibLeftOutWithoutWine PROPERTIES LABELS winelib TIMEOUT 300)
  if(ORRERY_HAVE_WINELIB)
    add_test(NAME WinelibPrefix COMMAND ${ORRERY_WINE_RUNNER} --make-prefix)
    set_tests_properties(WinelibPrefix PROPERTIES FIXTURES_SETUP wine_prefix RESOURCE_LOCK wine_prefix
                         LABELS winelib TIMEOUT 120)
  else()
    add_test(NAME WinelibNotAvailable
             COMMAND ${CMAKE_COMMAND} -E echo "Direct3D under Wine: ${ORRERY_WINELIB_MISSING}")
    # An echo that succeeds is turned into a skip by its text.
    set_tests_properties(WinelibNotAvailable PROPERTIES LABELS winelib
                         SKIP_REGULAR_EXPRESSION "Direct3D under Wine: ")
  endif()
endfunction()

# orrery_add_winelib_benchmark(<name> SOURCES ... WINELIB_SOURCES ... LIBS ...
#                              [WINE_LIBS ...]): a Google Benchmark program
# linked by Wine's driver into a Winelib program, built as the test
# programs are (its benchmark units by the ordinary compiler, the units that
# call Win32 or Direct3D by Wine's driver); run it through the runner:
#   build/winelib/run-under-wine.sh build/bench/<name>.exe.so
function(orrery_add_winelib_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;WINELIB_SOURCES;LIBS;WINE_LIBS" ${ARGN})
  if(NOT ORRERY_HAVE_WINELIB)
    return()
  endif()
  set(support ${name}_calls)
  orrery_add_winelib_library(${support} SOURCES ${ARG_WINELIB_SOURCES} LIBS ${ARG_LIBS})
  target_include_directories(${support} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${support} ${ARG_LIBS} benchmark::benchmark ${ARG_WINE_LIBS})
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${name}.exe SUFFIX ".so"
    POSITION_INDEPENDENT_CODE ON
    CXX_LINKER_LAUNCHER ${ORRERY_WINELIB_DRIVER})
  target_compile_options(${name} PRIVATE -fPIC)
  foreach(lib IN LISTS ARG_LIBS)
    orrery_winelib_position_independent(${lib})
  endforeach()
endfunction()

# orrery_add_winelib_program(<name> SOURCES ... [LIBS ...] [WINE_LIBS ...]):
# a plain Winelib program (a tool), every unit compiled by Wine's driver;
# run it through the runner.
function(orrery_add_winelib_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;WINE_LIBS;INCLUDES" ${ARGN})
  if(NOT ORRERY_HAVE_WINELIB)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${ARG_INCLUDES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${ARG_WINE_LIBS})
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${name}.exe SUFFIX ".so"
    POSITION_INDEPENDENT_CODE ON
    CXX_COMPILER_LAUNCHER ${ORRERY_WINELIB_DRIVER}
    CXX_LINKER_LAUNCHER ${ORRERY_WINELIB_DRIVER})
  target_compile_options(${name} PRIVATE -fPIC)
  foreach(lib IN LISTS ARG_LIBS)
    orrery_winelib_position_independent(${lib})
  endforeach()
endfunction()
