# orrery_add_library(<name> <folder>): one static library per subsystem
# folder, built from every source file below it.
function(orrery_add_library name folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${folder}/*.cpp" "${folder}/*.c")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# orrery_add_test_program(<name> <folder> LIBS ... [LABELS ...] [PER_TEST] [EXCLUDE <regex>]):
# one test program per subsystem folder; its test suites become CTest
# entries that ctest runs in parallel (cmake/OrreryTestBuild.cmake), or
# every test its own entry and process with PER_TEST (tests that start the
# script runtime or end their process).
function(orrery_add_test_program name folder)
  cmake_parse_arguments(ARG "PER_TEST" "EXCLUDE" "LIBS;LABELS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  # win32/ rooms hold Winelib tests, which run under Wine in a program of
  # their own (cmake/OrreryWinelib.cmake).
  list(FILTER sources EXCLUDE REGEX "/win32/")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  if(ARG_PER_TEST)
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${ARG_LABELS}"
                 ENVIRONMENT "SDL_VIDEODRIVER=offscreen;SDL_AUDIODRIVER=dummy")
  else()
    orrery_add_gtest_entries(${name} LABELS ${ARG_LABELS})
  endif()
endfunction()

# orrery_add_subsystem(<name> DEPS <libs...> [EXCLUDE <regex>]): the library
# orrery_<name> from src/<name>/, made only once the folder holds sources.
# Dependencies that do not exist yet are skipped, so subsystems can arrive in
# any order. Every library made is appended to ORRERY_SUBSYSTEM_LIBRARIES.
function(orrery_add_subsystem name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DEPS" ${ARGN})
  set(folder ${PROJECT_SOURCE_DIR}/src/${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp" "${folder}/*.c")
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  # win32/ rooms hold Winelib units, compiled by Wine's driver into a
  # library of their own (cmake/OrreryWinelib.cmake).
  list(FILTER sources EXCLUDE REGEX "/win32/")
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" target_suffix ${name})
  set(target orrery_${target_suffix})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  foreach(dep ${ARG_DEPS})
    if(TARGET ${dep})
      target_link_libraries(${target} PUBLIC ${dep})
    endif()
  endforeach()
  set(ORRERY_SUBSYSTEM_LIBRARIES ${ORRERY_SUBSYSTEM_LIBRARIES} ${target} PARENT_SCOPE)
endfunction()
