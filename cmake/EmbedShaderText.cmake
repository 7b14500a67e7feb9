# cmake -DINPUT=file -DOUTPUT=header -DNAME=constant -P EmbedShaderText.cmake
# Writes a shader definition as one C++ string constant, its include lines
# expanded as the content tool expands them (tools/content/ContentTextFiles.h):
# a line `#include "name" OPTION ...` becomes the named file (relative to the
# including file's folder), in which a line `#options` becomes one
# `#define OPTION` line per option word. Includes nest at most 8 deep. The
# content tool's `#when` lines are not expanded here: the texts embedded
# this way have none.
cmake_minimum_required(VERSION 3.25)

function(expand_included_text path options depth result)
  if(depth GREATER 8)
    message(FATAL_ERROR "${path}: includes nest too deeply")
  endif()
  get_filename_component(folder ${path} DIRECTORY)
  file(READ ${path} text)
  set(defines "")
  foreach(option IN LISTS options)
    if(NOT option STREQUAL "")
      string(APPEND defines "#define ${option}\n")
    endif()
  endforeach()
  string(REPLACE "#options\n" "${defines}" text "${text}")
  while(TRUE)
    string(REGEX MATCH "#include \"([^\"]+)\"([ A-Za-z0-9_]*)\n" line "${text}")
    if(line STREQUAL "")
      break()
    endif()
    set(name ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" words)
    string(REPLACE " " ";" words "${words}")
    if(name MATCHES "^/" OR name MATCHES "\\.\\.")
      message(FATAL_ERROR "${path}: include names stay inside their folder: ${name}")
    endif()
    math(EXPR inner "${depth} + 1")
    expand_included_text(${folder}/${name} "${options};${words}" ${inner} included)
    string(REPLACE "${line}" "${included}" text "${text}")
  endwhile()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

expand_included_text(${INPUT} "" 0 text)
string(FIND "${text}" ")orrery_text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp "// Generated from ${INPUT}; do not edit.\n#pragma once\n\ninline constexpr const char ${NAME}[] = R\"orrery_text(${text})orrery_text\";\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
