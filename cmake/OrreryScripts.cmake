# Script assemblies compiled with the runtime's C# compiler at build time.
#
# orrery_script_assembly(<output.dll> SOURCES <.cs ...> [REFERENCES <.dll ...>])
#   compiles a library with debug symbols (<output.dll>.mdb beside it), so
#   that script exceptions show source files and lines. Warnings are errors.
# orrery_engine_script_library(<folder>)
#   the engine's own script library (src/script/managed/) into <folder>.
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
  orrery_script_assembly(${folder}/${ORRERY_ENGINE_ASSEMBLY_NAME} SOURCES ${ORRERY_ENGINE_SCRIPT_SOURCES})
endfunction()
