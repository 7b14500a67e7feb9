# Script assemblies compiled with the runtime's C# compiler at build time.
#
# orrery_script_assembly(<output.dll> SOURCES <.cs ...> [REFERENCES <.dll ...>])
#   compiles a library with debug symbols (<output.dll>.mdb beside it), so
#   that script exceptions show source files and lines. Warnings are errors.
# orrery_engine_script_library(<folder>)
#   the engine's own script library (src/script/managed/) into <folder>.
# orrery_script_data_folder(<target> <data folder> [ASSEMBLIES <name.dll> <sources...> ...])
#   a data folder for tests and benchmarks: Runtime/ linked to the installed
#   runtime, Scripts/ with the engine library and, for each NAME.dll given,
#   that assembly compiled from the .cs files that follow it (referencing the
#   engine library); <target> builds it all.
find_program(ORRERY_MCS mcs REQUIRED)
file(GLOB ORRERY_ENGINE_SCRIPT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/script/managed/*.cs)
set(ORRERY_ENGINE_ASSEMBLY_NAME OrreryEngine.dll)

function(orrery_script_assembly output)
  cmake_parse_arguments(ARG "" "" "SOURCES;REFERENCES" ${ARGN})
  set(references)
  foreach(reference ${ARG_REFERENCES})
    list(APPEND references -r:${reference})
  endforeach()
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output} ${output}.mdb
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${ORRERY_MCS} -nologo -debug -target:library -warnaserror+ -out:${output} ${references} ${ARG_SOURCES}
    DEPENDS ${ARG_SOURCES} ${ARG_REFERENCES}
    COMMENT "Compiling script assembly ${output}"
    VERBATIM)
endfunction()

function(orrery_engine_script_library folder)
  # The generated halves of the partial classes come with the hand-written
  # sources (cmake/OrreryBindings.cmake).
  get_property(generated GLOBAL PROPERTY ORRERY_GENERATED_SCRIPT_SOURCES)
  orrery_script_assembly(${folder}/${ORRERY_ENGINE_ASSEMBLY_NAME} SOURCES ${ORRERY_ENGINE_SCRIPT_SOURCES} ${generated})
endfunction()

function(orrery_script_data_folder target folder)
  cmake_parse_arguments(ARG "" "" "ASSEMBLIES" ${ARGN})
  set(scripts ${folder}/Scripts)
  orrery_engine_script_library(${scripts})
  set(outputs ${scripts}/${ORRERY_ENGINE_ASSEMBLY_NAME} ${folder}/Runtime/libmonosgen-2.0.so.1)
  set(current "")
  set(sources "")
  foreach(item ${ARG_ASSEMBLIES} END_OF_LIST)
    if(item MATCHES "\\.dll$" OR item STREQUAL "END_OF_LIST")
      if(current)
        orrery_script_assembly(${scripts}/${current} SOURCES ${sources}
                               REFERENCES ${scripts}/${ORRERY_ENGINE_ASSEMBLY_NAME})
        list(APPEND outputs ${scripts}/${current})
      endif()
      set(current ${item})
      set(sources "")
    else()
      list(APPEND sources ${item})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${folder}/Runtime/libmonosgen-2.0.so.1
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/make-runtime-folder.sh --link ${folder}
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make-runtime-folder.sh
    VERBATIM)
  add_custom_target(${target} DEPENDS ${outputs})
endfunction()
