# The script bindings, both sides made from the binding tables
# (src/bindings/*.bindings, docs/binding-tables.md) by
# src/bindings/generator/generate_bindings.py at build time:
#   ${ORRERY_BINDINGS_NATIVE_OUT}: <Module>Bindings.cpp, BindingModuleList.cpp, BindingNames.txt
#   ${ORRERY_BINDINGS_SCRIPT_OUT}: <Module>.cs, compiled into the engine script library.
# orrery_generate_bindings(<library target> <table> ...) runs the generator
# over the tables in the given order (the fixed registration order) and adds
# the native side to the library; the script side is found by
# orrery_engine_script_library through the global property
# ORRERY_GENERATED_SCRIPT_SOURCES.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# Kept for the test programs' folders, where the imported target is not seen.
set(ORRERY_PYTHON ${Python3_EXECUTABLE} CACHE INTERNAL "")
set(ORRERY_BINDINGS_GENERATOR ${PROJECT_SOURCE_DIR}/src/bindings/generator/generate_bindings.py CACHE INTERNAL "")
set(ORRERY_BINDINGS_NATIVE_OUT ${PROJECT_BINARY_DIR}/generated/bindings)
set(ORRERY_BINDINGS_SCRIPT_OUT ${PROJECT_BINARY_DIR}/generated/bindings/managed)

function(orrery_generate_bindings library)
  set(tables ${ARGN})
  set(native_outputs ${ORRERY_BINDINGS_NATIVE_OUT}/BindingModuleList.cpp)
  set(script_outputs)
  foreach(table ${tables})
    get_filename_component(name ${table} NAME_WE)
    file(STRINGS ${table} module_line REGEX "^module +[A-Za-z_][A-Za-z0-9_]*" LIMIT_COUNT 1)
    string(REGEX REPLACE "^module +" "" module "${module_line}")
    if(NOT module STREQUAL name)
      message(FATAL_ERROR "${table}: the module must be named like its file (${name})")
    endif()
    list(APPEND native_outputs ${ORRERY_BINDINGS_NATIVE_OUT}/${module}Bindings.cpp)
    list(APPEND script_outputs ${ORRERY_BINDINGS_SCRIPT_OUT}/${module}.cs)
  endforeach()
  add_custom_command(
    OUTPUT ${native_outputs} ${script_outputs} ${ORRERY_BINDINGS_NATIVE_OUT}/BindingNames.txt
    COMMAND ${ORRERY_PYTHON} ${ORRERY_BINDINGS_GENERATOR} --native-out ${ORRERY_BINDINGS_NATIVE_OUT}
            --script-out ${ORRERY_BINDINGS_SCRIPT_OUT} ${tables}
    DEPENDS ${ORRERY_BINDINGS_GENERATOR} ${tables}
    COMMENT "Generating the script bindings from their tables"
    VERBATIM)
  add_custom_target(orrery_binding_sources DEPENDS ${native_outputs} ${script_outputs})
  target_sources(${library} PRIVATE ${native_outputs})
  add_dependencies(${library} orrery_binding_sources)
  set_property(GLOBAL PROPERTY ORRERY_GENERATED_SCRIPT_SOURCES ${script_outputs})
  set_property(GLOBAL PROPERTY ORRERY_BINDING_TABLES ${tables})
endfunction()

# orrery_generate_test_bindings(<prefix> <table> ...): binding tables of a
# test program, generated into its build folder with every module's
# declarations known and no module list (the test registers them itself
# with RegisterBindingTable). Sets <prefix>_NATIVE and <prefix>_SCRIPT.
function(orrery_generate_test_bindings prefix)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated-bindings)
  get_property(shared GLOBAL PROPERTY ORRERY_BINDING_TABLES)
  set(declarations)
  foreach(table ${shared})
    list(APPEND declarations --declarations ${table})
  endforeach()
  set(native)
  set(script)
  foreach(table ${ARGN})
    get_filename_component(name ${table} NAME_WE)
    list(APPEND native ${out}/${name}Bindings.cpp)
    list(APPEND script ${out}/${name}.cs)
  endforeach()
  add_custom_command(
    OUTPUT ${native} ${script}
    COMMAND ${ORRERY_PYTHON} ${ORRERY_BINDINGS_GENERATOR} --native-out ${out} --script-out ${out}
            ${declarations} --no-module-list ${ARGN}
    DEPENDS ${ORRERY_BINDINGS_GENERATOR} ${ARGN} ${shared}
    COMMENT "Generating the test bindings ${ARGN}"
    VERBATIM)
  set(${prefix}_NATIVE ${native} PARENT_SCOPE)
  set(${prefix}_SCRIPT ${script} PARENT_SCOPE)
endfunction()
