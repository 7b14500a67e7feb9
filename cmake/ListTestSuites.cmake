# cmake -D PROGRAM=<test program> -D OUTPUT=<file> -D LABELS=<a,b>
#       [-D RUNNER=<script> -D FIXTURE=<name>] -P ListTestSuites.cmake
#
# Writes the CTest entries of a GoogleTest program, one per test suite: each
# entry runs the suite's tests in one process of the program. With RUNNER
# the program is listed and run through that script (the Winelib programs
# run under Wine), and every entry requires the fixture and holds the
# resource of the same name: the runner's runs take turns on one Wine prefix,
# and an entry CTest started only to wait for that turn would spend its time
# limit (and a CTest slot) waiting.
set(command "${PROGRAM}")
set(runner_text "")
if(RUNNER)
  set(command "${RUNNER}" "${PROGRAM}")
  set(runner_text "[==[${RUNNER}]==] ")
endif()
execute_process(COMMAND ${command} --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}): ${errors}")
endif()
string(REPLACE ";" "," labels_text "${LABELS}")
string(REPLACE "," ";" labels "${labels_text}")
# Lines are split on newlines only: a parameter's printed value may hold a
# semicolon, which CMake would take for a list separator.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(count 0)
foreach(line IN LISTS lines)
  # A suite's line is its name and a dot, perhaps followed by its type
  # parameter; the lines of its tests are indented.
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.(  #.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "(^|/)DISABLED_")
      continue()
    endif()
    string(APPEND script "add_test([==[${suite}]==] ${runner_text}[==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
                         "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${labels}]==]"
                         " ENVIRONMENT [==[SDL_VIDEODRIVER=offscreen;SDL_AUDIODRIVER=dummy]==])\n")
    if(FIXTURE)
      string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES FIXTURES_REQUIRED [==[${FIXTURE}]==]"
                           " RESOURCE_LOCK [==[${FIXTURE}]==])\n")
    endif()
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} lists no test suites")
endif()
file(WRITE "${OUTPUT}.new" "${script}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
